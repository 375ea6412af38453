/*
 * Gives the tests their input signals, a client's view of a server, and child processes to run the
 * service's program in. The signal helpers return new samples and leave their input as it was. An
 * HTTP exchange gathers body and headers through two libcurl callbacks. A child is started with
 * both outputs on pipes, whose text collects in its RunningProgram as the wait functions read.
 * finishProgram() comes last, since it drains the pipes and collects the exit status.
 */
#include "TestSupport.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <random>

#include "fingerprint/FingerprintSettings.h"

namespace testing_support {

// A tiny four-channel tracker module made here: one looped square-wave
// instrument playing a seeded melody over 8 patterns.
std::vector<uint8_t> trackerModule(const std::string& title, uint32_t seed)
{
    // Title, 31 instrument headers of 30 bytes, two bytes for the song length and its neighbour,
    // 128 orders and a 4-byte tag make 1084 bytes, so the orders start at 952 and the tag at 1080.
    std::vector<uint8_t> mod(20 + 31 * 30 + 2 + 128 + 4, 0);
    std::copy(title.begin(), title.begin() + long(std::min<size_t>(title.size(), 20)), mod.begin());
    uint8_t* instrument = &mod[20];
    std::memcpy(instrument, "square", 6);
    const int sampleWords = 16;
    instrument[22] = 0;
    instrument[23] = sampleWords; // length in words, big-endian
    instrument[25] = 64;          // volume
    instrument[29] = sampleWords; // loop over the whole sample
    const int patterns = 8;
    mod[950] = patterns; // orders in the song
    mod[951] = 127;
    for (int i = 0; i < patterns; ++i)
        mod[952 + i] = uint8_t(i);
    std::memcpy(&mod[1080], "M.K.", 4);
    const uint16_t periods[] = { 428, 381, 339, 320, 285, 254, 226, 214, 190, 170, 160, 143 };
    uint32_t state = seed;
    for (int p = 0; p < patterns; ++p) {
        for (int row = 0; row < 64; ++row) {
            for (int channel = 0; channel < 4; ++channel) {
                uint8_t cell[4] = { 0, 0, 0, 0 };
                // The state moves on for empty cells too and wraps modulo 2^32, so a seed gives
                // the same melody on every run.
                state = state * 1664525u + 1013904223u;
                // Channel 0 plays on even rows, channel 1 on rows 2, 5, 8, channel 2 on 2, 6, 10
                // and channel 3 on 2, 7, 12.
                if ((row + channel) % (channel + 2) == 0) {
                    // The top byte is used because the low bits of such a generator repeat
                    // quickly. Halving the period raises the other channels an octave: 428 becomes
                    // 214.
                    uint16_t period = periods[(state >> 24) % 12] >> (channel == 0 ? 0 : 1);
                    cell[0] = uint8_t(period >> 8);
                    cell[1] = uint8_t(period & 0xFF);
                    cell[2] = 0x10; // instrument 1
                }
                mod.insert(mod.end(), cell, cell + 4);
            }
        }
    }
    // One wave of 32 signed bytes, 16 at 100 and 16 at -100; looped, it sounds as a steady square
    // tone.
    for (int i = 0; i < sampleWords * 2; ++i)
        mod.push_back(uint8_t(i < sampleWords ? 100 : -100));
    return mod;
}

std::vector<float> withNoise(const std::vector<float>& signal, double snrDb, uint32_t seed)
{
    double power = 0;
    for (float v : signal)
        power += double(v) * v;
    // The max keeps an empty signal from dividing by zero.
    power /= double(std::max<size_t>(1, signal.size()));
    // The noise power is the signal's divided by 10^(snrDb/10): a power of 0.5 at 10 dB gives a
    // variance of 0.05 and a sigma of about 0.22.
    double sigma = std::sqrt(power / std::pow(10.0, snrDb / 10.0));
    std::mt19937 random(seed);
    std::normal_distribution<double> gauss(0.0, sigma);
    std::vector<float> out(signal);
    for (float& v : out)
        v += float(gauss(random));
    return out;
}

std::vector<float> excerpt(const std::vector<float>& samples, double start, double seconds)
{
    // Both ends are held to the samples there are, so a start past the end gives an empty excerpt
    // and a late one a short excerpt. At 8 kHz, 11 s from second 4 are samples 32000 to 119999.
    size_t from = std::min(samples.size(), size_t(start * idserver::SAMPLE_RATE));
    size_t to = std::min(samples.size(), from + size_t(seconds * idserver::SAMPLE_RATE));
    return std::vector<float>(samples.begin() + long(from), samples.begin() + long(to));
}

std::vector<float> bandLimited(const std::vector<float>& samples)
{
    const double dt = 1.0 / idserver::SAMPLE_RATE;
    const double rcHigh = 1.0 / (2 * M_PI * 300), rcLow = 1.0 / (2 * M_PI * 3400);
    const double aHigh = rcHigh / (rcHigh + dt), aLow = dt / (rcLow + dt);
    std::vector<float> out(samples.size());
    double high = 0, low = 0, previous = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        // The high-pass follows changes of the input, so previous must still hold the last sample
        // here. A constant level fades by a factor of about 0.81 a sample at 8 kHz.
        high = aHigh * (high + samples[i] - previous);
        previous = samples[i];
        low += aLow * (high - low);
        out[i] = float(low);
    }
    return out;
}

std::map<std::string, std::string> parseReplyLikeClient(const std::string& body)
{
    std::map<std::string, std::string> values;
    size_t zero = body.find('\0');
    // The zero and the three bytes after it must be there; a body cut off sooner gives an empty
    // map.
    if (zero == std::string::npos || zero + 4 > body.size())
        return values;
    std::string text = body.substr(zero + 4);
    text = text.substr(0, text.find('\0'));
    for (const char* name : { "ALBUM", "ARTIST", "TRACK_TITLE", "ALBUM_ART", "WALLPAPER", "RINGER", "SMS_MESSAGE",
                              "RECOMMEND", "FULL_SONG" }) {
        // The closing bracket is part of the search, so ALBUM is not found inside ALBUM_ART.
        std::string open = std::string("<") + name + ">", close = std::string("</") + name + ">";
        size_t o = text.find(open), c = text.find(close);
        if (o == std::string::npos || c == std::string::npos || c < o + open.size())
            continue;
        values[name] = text.substr(o + open.size(), c - o - open.size());
    }
    return values;
}

namespace {
// libcurl hands the body over in pieces that do not end in a zero byte. Returning a count other
// than the piece's size would make it abort the transfer.
size_t collectBody(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// Gets one header line a call. Lines without a colon, such as the status line, are passed over,
// and a header sent twice keeps its last value.
size_t collectHeader(char* data, size_t size, size_t count, void* target)
{
    std::string line(data, size * count);
    size_t colon = line.find(':');
    if (colon == std::string::npos)
        return size * count;
    std::string name = line.substr(0, colon);
    for (char& c : name)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    size_t start = line.find_first_not_of(' ', colon + 1);
    // For a header without a value this lands on the colon, before start, and the value becomes
    // empty.
    size_t end = line.find_last_not_of("\r\n");
    (*static_cast<std::map<std::string, std::string>*>(target))[name]
        = start == std::string::npos || end < start ? "" : line.substr(start, end - start + 1);
    return size * count;
}
} // namespace

HttpReply httpRequest(const std::string& method, const std::string& url, const std::string& body,
                      const std::vector<std::string>& extraHeaders)
{
    HttpReply reply;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    // Without this, libcurl would wait for the body that an answer to HEAD may announce but never
    // sends.
    if (method == "HEAD")
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collectHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    // The server under test is on loopback, never behind the machine's proxy.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
    // No "Expect: 100-continue": the body goes with the headers, as the phone sends it.
    curl_slist* headers = curl_slist_append(nullptr, "Expect:");
    for (const std::string& line : extraHeaders)
        headers = curl_slist_append(headers, line.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (method == "POST" || method == "PUT") {
        // libcurl does not copy the body, so it must outlive the transfer. Its size is given
        // because a recording holds zero bytes. Other methods send no body.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    }
    if (curl_easy_perform(curl) == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return reply;
}

// The process id keeps test programs running side by side apart. Asking twice for one name in a
// process empties the first folder, and the caller removes the folder when done.
std::string temporaryFolder(const std::string& name)
{
    std::filesystem::path path
        = std::filesystem::temp_directory_path() / ("idserver-test-" + name + "-" + std::to_string(getpid()));
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    return path.string();
}

} // namespace testing_support

namespace testing_support {

namespace {
// Appends what is available on `fd` to `text`; false at the end of the stream.
bool readSome(int fd, std::string& text)
{
    char buffer[4096];
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0)
        text.append(buffer, size_t(got));
    // An interrupted read is not the end; any other error counts as the end, so the caller closes
    // the descriptor.
    return got > 0 || (got < 0 && errno == EINTR);
}

// Reads from whichever of the program's outputs has something, blocking.
void pumpOutputs(RunningProgram& p)
{
    // poll() passes over a descriptor of -1, which marks an output already closed. With both
    // closed it would wait for ever, so callers check first.
    pollfd fds[2] = { { p.out, POLLIN, 0 }, { p.err, POLLIN, 0 } };
    if (poll(fds, 2, -1) <= 0)
        return;
    // A hang-up leads to a read too, so what is left in the pipe comes out before the end is seen.
    if (p.out >= 0 && fds[0].revents && !readSome(p.out, p.outText)) {
        close(p.out);
        p.out = -1;
    }
    if (p.err >= 0 && fds[1].revents && !readSome(p.err, p.errText)) {
        close(p.err);
        p.err = -1;
    }
}
} // namespace

RunningProgram startProgram(const std::vector<std::string>& args, const ProgramOptions& options)
{
    std::string program = options.user != 0 && !programFor(options.user).empty() ? programFor(options.user)
                                                                                 : std::string(IDSERVER_PROGRAM);
    std::vector<std::string> all = { program };
    all.insert(all.end(), args.begin(), args.end());
    return startCommand(all, options);
}

RunningProgram startCommand(const std::vector<std::string>& command, const ProgramOptions& options)
{
    int out[2], err[2];
    RunningProgram program;
    // O_CLOEXEC keeps these pipe ends out of other programs started meanwhile; a stray write end
    // there would keep the reader from seeing the end. The copies that dup2() makes on 1 and 2 do
    // not carry the flag.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        return program;
    std::vector<std::string> all = command;
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = options.environment;
    pid_t pid = fork();
    if (pid == 0) {
        // A child outlives no test, even one stopped by its time-out.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(out[1], 1);
        dup2(err[1], 2);
        if (!options.input.empty()) {
            int in = open(options.input.c_str(), O_RDONLY);
            if (in < 0 || dup2(in, 0) < 0)
                _exit(126);
        }
        signal(SIGXFSZ, SIG_IGN); // a write past the limit fails with EFBIG instead
        if (options.fileSizeLimit >= 0) {
            rlimit limit { rlim_t(options.fileSizeLimit), rlim_t(options.fileSizeLimit) };
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        // The group goes first, because after setuid() the child no longer has the right to change
        // it.
        if (options.user != 0 && (setgid(options.user) != 0 || setuid(options.user) != 0))
            _exit(126);
        for (std::string& e : environment)
            putenv(e.data());
        execvp(argv[0], argv.data());
        // Reached only when execvp() failed. _exit() skips the parent's exit handlers and static
        // destructors, one of which removes the copied program.
        _exit(127);
    }
    // The parent's write ends must go, or its reads would never come to an end after the child has
    // ended.
    close(out[1]);
    close(err[1]);
    program.pid = pid;
    program.out = out[0];
    program.err = err[0];
    return program;
}

// Searches everything read so far, so a text split over two reads is found and one seen earlier
// returns at once. There is no time limit: a quiet program that keeps its error output open blocks
// the test.
bool waitForError(RunningProgram& program, const std::string& text)
{
    while (program.errText.find(text) == std::string::npos) {
        if (program.err < 0)
            return false;
        pumpOutputs(program);
    }
    return true;
}

bool waitForOutput(RunningProgram& program, const std::string& text)
{
    while (program.outText.find(text) == std::string::npos) {
        if (program.out < 0)
            return false;
        pumpOutputs(program);
    }
    return true;
}

ProgramResult finishProgram(RunningProgram& program)
{
    // Both pipes are emptied before the wait, as a child blocked on a full pipe would never end.
    while (program.out >= 0 || program.err >= 0)
        pumpOutputs(program);
    ProgramResult result;
    int status = 0;
    if (waitpid(program.pid, &status, 0) == program.pid) {
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    result.out = program.outText;
    result.err = program.errText;
    return result;
}

ProgramResult runProgram(const std::vector<std::string>& args, const ProgramOptions& options)
{
    RunningProgram program = startProgram(args, options);
    return finishProgram(program);
}

uid_t otherUser()
{
    return geteuid() == 0 ? 65534 : 0;
}

bool userMayAccess(uid_t user, const std::string& path, int mode)
{
    if (user == 0)
        return true;
    pid_t pid = fork();
    if (pid == 0) {
        if (setgid(user) != 0 || setuid(user) != 0)
            _exit(2);
        // Exit 1 means no access and 2 no change of user; the parent takes both as false. access()
        // asks for the real user, which setuid() called by root changes as well.
        _exit(access(path.c_str(), mode) == 0 ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

namespace {
// The copy's folder, removed when the test program ends.
struct ProgramCopy {
    std::filesystem::path folder;
    std::string program;
    ~ProgramCopy()
    {
        if (!folder.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    }
};
} // namespace

const std::string& programFor(uid_t user)
{
    static const std::string build = IDSERVER_PROGRAM;
    static const std::string none;
    if (userMayAccess(user, build, X_OK))
        return build;
    static ProgramCopy copy;
    if (copy.program.empty()) {
        std::error_code error;
        copy.folder = std::filesystem::temp_directory_path(error) / ("idserver-test-bin-" + std::to_string(getpid()));
        std::filesystem::remove_all(copy.folder, error);
        std::filesystem::create_directories(copy.folder, error);
        std::filesystem::path program = copy.folder / std::filesystem::path(build).filename();
        if (!error)
            std::filesystem::copy_file(build, program, error);
        // The test's umask may have taken rights from other users, so they are set outright.
        chmod(copy.folder.c_str(), 0755);
        chmod(program.c_str(), 0755);
        // Set even when copying failed, so the copy is tried once, and the check below then
        // answers with the empty string.
        copy.program = program.string();
    }
    return userMayAccess(user, copy.program, X_OK) ? copy.program : none;
}

std::string whyUserCannotRunHere(uid_t user, const std::string& folder)
{
    if (programFor(user).empty())
        return "user " + std::to_string(user) + " can reach neither " + IDSERVER_PROGRAM + " nor a copy of it under "
            + std::filesystem::temp_directory_path().string();
    if (!userMayAccess(user, folder, R_OK | X_OK))
        return "user " + std::to_string(user) + " cannot reach the test's folder " + folder
            + " (set TMPDIR to a folder every user may read)";
    return "";
}

} // namespace testing_support
