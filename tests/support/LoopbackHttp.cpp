/*
 * Exchanges raw HTTP text with a server on 127.0.0.1. postRecording builds a request and hands it
 * to rawExchange, which opens a connection through connectFrom, sends the text, collects the
 * answer and closes the socket. A connection that fails gives an empty answer, and that leaves the
 * reply at status 0.
 */
#include "LoopbackHttp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace testing_support {

int connectFrom(const char* from, uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    // The source port stays 0, so bind fixes only the address and the kernel picks a port.
    sockaddr_in source {};
    source.sin_family = AF_INET;
    inet_pton(AF_INET, from, &source.sin_addr);
    sockaddr_in target {};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &target.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0
        || connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string rawExchange(uint16_t port, const std::string& text, const char* from)
{
    int fd = connectFrom(from, port);
    if (fd < 0)
        return "";
    timeval wait { 20, 0 };
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    // send may take just part of the text, so go on from there. MSG_NOSIGNAL turns a closed
    // connection into an error instead of a SIGPIPE.
    for (size_t sent = 0; sent < text.size();) {
        ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += size_t(n);
    }
    std::string answer;
    char buffer[4096];
    ssize_t got;
    while ((got = recv(fd, buffer, sizeof buffer, 0)) > 0)
        answer.append(buffer, size_t(got));
    close(fd);
    return answer;
}

RawReply postRecording(uint16_t port, const std::string& recording, const std::string& owner, const char* from)
{
    // The server must close the connection to end the read in rawExchange, which would otherwise
    // wait for its time-out.
    std::string answer = rawExchange(port,
                                     "POST /servlet/QuarnelId?id=1003&ownerIdentifier=" + owner
                                         + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: "
                                         + std::to_string(recording.size()) + "\r\n\r\n" + recording,
                                     from);
    RawReply reply;
    // In "HTTP/1.1 200 OK" the status digits are at offsets 9 to 11.
    if (answer.rfind("HTTP/1.1 ", 0) == 0 && answer.size() > 12)
        reply.status = std::atoi(answer.substr(9, 3).c_str());
    size_t body = answer.find("\r\n\r\n");
    if (body != std::string::npos)
        reply.body = answer.substr(body + 4);
    return reply;
}

} // namespace testing_support
