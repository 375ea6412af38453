#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

// White noise (Gaussian, fixed seed) mixed in at `snrDb` relative to the
// signal's mean power.
std::vector<float> withNoise(const std::vector<float>& signal, double snrDb, uint32_t seed);
// `seconds` of `samples` from `start` seconds on (8 kHz).
std::vector<float> excerpt(const std::vector<float>& samples, double start, double seconds);
// A crude small-speaker / phone band: first-order high-pass at 300 Hz and
// low-pass at 3400 Hz.
std::vector<float> bandLimited(const std::vector<float>& samples);

// Reads a reply the way the phone client does: the element text starts four
// bytes after the first zero byte and runs to the next zero; each value lies
// between the first opening and the first closing tag. Elements without
// both tags are absent from the map.
std::map<std::string, std::string> parseReplyLikeClient(const std::string& body);

// One HTTP exchange with a server under test (libcurl, 20 s at most); status
// 0 when there was no answer. Header names are in lower case; extraHeaders
// are whole lines ("Range: bytes=0-9").
struct HttpReply {
    long status = 0;
    std::string body;
    std::map<std::string, std::string> headers;
};
HttpReply httpRequest(const std::string& method, const std::string& url, const std::string& body = "",
                      const std::vector<std::string>& extraHeaders = {});

// A tiny four-channel tracker module (MOD): one looped square-wave
// instrument playing a melody from `seed` over 8 patterns.
std::vector<uint8_t> trackerModule(const std::string& title, uint32_t seed);

// A fresh empty folder under the system's temporary folder.
std::string temporaryFolder(const std::string& name);

} // namespace testing_support

namespace testing_support {

// The service's program run as a child process, for what only a whole process
// shows: exit statuses, signals, other users, file-size limits.
struct ProgramOptions {
    uid_t user = 0;                       // 0: the test's own user; else switch to this user (needs root)
    long fileSizeLimit = -1;              // bytes a file may grow to (RLIMIT_FSIZE); -1: no limit
    std::vector<std::string> environment; // extra NAME=value entries
    std::string input;                    // a file given as standard input; empty: the test's own
};

struct RunningProgram {
    pid_t pid = -1;
    int out = -1;
    int err = -1;
    std::string outText, errText; // what was read so far
};

struct ProgramResult {
    int status = -1; // exit status, or -1 when ended by a signal
    int signal = 0;  // the signal that ended it, if any
    std::string out, err;
};

// Starts melodex-idserver with `args` (without the program name).
RunningProgram startProgram(const std::vector<std::string>& args, const ProgramOptions& options = {});
// Starts another program; argv[0] is looked up on the PATH.
RunningProgram startCommand(const std::vector<std::string>& argv, const ProgramOptions& options = {});
// Reads the program's standard error until `text` appears (true) or it is closed (false).
bool waitForError(RunningProgram& program, const std::string& text);
// The same on its standard output.
bool waitForOutput(RunningProgram& program, const std::string& text);
// Reads both outputs to their end and waits for the program to end.
ProgramResult finishProgram(RunningProgram& program);
ProgramResult runProgram(const std::vector<std::string>& args, const ProgramOptions& options = {});

// A user other than root for the tests that need one without write access
// (nobody), or 0 when the tests do not run as root.
uid_t otherUser();

// Whether `user` may reach `path` for `mode` (R_OK, W_OK, X_OK as access()
// takes them), asked by a child that has become that user. Always true for 0.
bool userMayAccess(uid_t user, const std::string& path, int mode);

// The service's program as `user` may run it: the build's own, or, where the
// build lies out of that user's reach (a clone in root's home, mode 700), a
// copy in a folder of its own under the temporary folder, made once and
// removed when the tests end. Empty when neither can be reached.
const std::string& programFor(uid_t user);

// Why `user` cannot run the program on `folder` from here, or empty when it can.
std::string whyUserCannotRunHere(uid_t user, const std::string& folder);

} // namespace testing_support
