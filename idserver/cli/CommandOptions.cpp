/*
 * Turns a command's arguments into options, positional values and a help flag, and checks numeric
 * values. Commands call parse first, naming the options they take, and then read values through
 * get, number or threads. Since parse stores values as plain text, a bad number is found only when
 * number reads it.
 */
#include "cli/CommandOptions.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/Processors.h"

namespace idserver {

bool CommandOptions::parse(const std::vector<std::string>& args, const std::vector<std::string>& valued,
                           CommandOptions& out)
{
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            out.m_help = true;
        } else if (a.rfind("--", 0) == 0) {
            std::string name = a.substr(2);
            if (std::find(valued.begin(), valued.end(), name) == valued.end() || i + 1 >= args.size()) {
                std::fprintf(stderr, "unknown option or missing value: %s\n", a.c_str());
                return false;
            }
            // The next argument is taken as the value whatever it looks like, even if it starts
            // with "--". A repeated option keeps its last value.
            out.m_options[name] = args[++i];
        } else {
            out.m_positional.push_back(a);
        }
    }
    return true;
}

int CommandOptions::usage(const char* text, int code)
{
    std::fputs(text, code == 0 ? stdout : stderr);
    return code;
}

std::string CommandOptions::get(const std::string& name, const std::string& fallback) const
{
    auto found = m_options.find(name);
    return found == m_options.end() ? fallback : found->second;
}

bool CommandOptions::number(const char* command, const char* name, long min, long max, long fallback, long& value) const
{
    auto found = m_options.find(name);
    if (found == m_options.end()) {
        // The fallback is not checked against min and max.
        value = fallback;
        return true;
    }
    const std::string& text = found->second;
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text.c_str(), &end, 10);
    // Overflow shows only in errno, which is why it is cleared before the call; trailing text such
    // as "8x" leaves end short of the terminator.
    if (text.empty() || !end || *end != '\0' || errno != 0 || value < min || value > max) {
        std::fprintf(stderr, "%s: --%s must be a whole number from %ld to %ld, not \"%s\"\n", command, name, min, max,
                     text.c_str());
        return false;
    }
    return true;
}

namespace {
constexpr long MAX_THREADS = 256;
} // namespace

bool CommandOptions::threads(const char* command, int& threads) const
{
    long value = 0;
    // The default is held within the range that the option accepts: 300 processors give 256
    // threads.
    long fallback = long(std::max(1u, std::min(unsigned(MAX_THREADS), allowedProcessors())));
    if (!number(command, "threads", 1, MAX_THREADS, fallback, value))
        return false;
    threads = int(value);
    return true;
}

} // namespace idserver
