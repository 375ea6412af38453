#include "platform/spool/SpoolSms.h"

#include "platform/Text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform {

namespace {

// Writes all of content to fd; false on any failure.
bool writeAll(int fd, std::string_view content)
{
    while (!content.empty()) {
        ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        content.remove_prefix(size_t(n));
    }
    return true;
}

class SpoolChannel final : public SmsChannel {
public:
    explicit SpoolChannel(std::filesystem::path outgoing)
        : m_outgoing(std::move(outgoing))
    {
    }

    SmsResult send(const SmsAddress& destination, std::u16string_view text) override
    {
        if (!isInternationalNumber(destination.address))
            return SMS_E_INVALIDDATA;
        std::string content = SpoolSms::messageFile(destination.address, text);
        std::string temporary = (m_outgoing / ".melodex-XXXXXX").string();
        int fd = ::mkstemp(temporary.data());
        if (fd < 0)
            return SMS_E_SPOOL;
        // The daemon runs as a user of its own: it must be able to read the
        // message (mkstemp makes the file the writer's alone).
        bool written = ::fchmod(fd, 0644) == 0 && writeAll(fd, content) && ::fsync(fd) == 0;
        written = ::close(fd) == 0 && written;
        // The finished file appears under its final name in one step; link()
        // never replaces a message that is still waiting under that name.
        std::string suffix = temporary.substr(temporary.size() - 6);
        bool placed = false;
        for (int attempt = 0; written && !placed && attempt < 100; ++attempt) {
            std::string name = "melodex-" + suffix + (attempt ? "-" + std::to_string(attempt) : "");
            placed = ::link(temporary.c_str(), (m_outgoing / name).c_str()) == 0;
            if (!placed && errno != EEXIST)
                break;
        }
        ::unlink(temporary.c_str());
        return placed ? SMS_OK : SMS_E_SPOOL;
    }

private:
    std::filesystem::path m_outgoing;
};

} // namespace

SmsResult SpoolSms::open(std::unique_ptr<SmsChannel>& channel)
{
    channel.reset();
    std::error_code error;
    if (!std::filesystem::is_directory(m_outgoing, error))
        return SMS_E_UNAVAILABLE;
    channel = std::make_unique<SpoolChannel>(m_outgoing);
    return SMS_OK;
}

std::string SpoolSms::messageFile(std::u16string_view internationalNumber, std::u16string_view text)
{
    // SmsSendMessage lets only "+" and digits through, so the number cannot
    // add a header line of its own.
    if (internationalNumber.starts_with(u'+'))
        internationalNumber.remove_prefix(1);
    std::string body = utf16ToUtf8(text);
    bool ascii = std::all_of(body.begin(), body.end(), [](char c) { return (unsigned char)c < 0x80; });
    std::string file = "To: " + utf16ToUtf8(internationalNumber) + "\n";
    if (!ascii)
        file += "Alphabet: UTF-8\n";
    return file + "\n" + body;
}

} // namespace platform
