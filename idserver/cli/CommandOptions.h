#pragma once

#include <map>
#include <string>
#include <vector>

namespace idserver {

// Exit statuses every command shares.
constexpr int EXIT_NO_MATCH = 1;
constexpr int EXIT_SOME_SKIPPED = 1;
constexpr int EXIT_FAILURE_CODE = 2;

// A command's arguments: options of the form "--name value" (or "--help"
// alone) and the remaining positional arguments, and the checks of the
// values that several commands take alike. A value that is refused is named
// in one line on standard error.
class CommandOptions {
public:
    // Reads args[1..]; `valued` are the options this command takes. False
    // (after one line) for an unknown option or one without its value.
    static bool parse(const std::vector<std::string>& args, const std::vector<std::string>& valued,
                      CommandOptions& out);
    // Prints `text` (on standard output for a help asked for, standard
    // error otherwise) and returns `code`.
    static int usage(const char* text, int code);

    bool help() const { return m_help; }
    const std::vector<std::string>& positional() const { return m_positional; }
    bool has(const std::string& name) const { return m_options.count(name) > 0; }
    std::string get(const std::string& name, const std::string& fallback) const;

    // A whole number option within [min, max], or `fallback` when it is not
    // given; anything else is refused.
    bool number(const char* command, const char* name, long min, long max, long fallback, long& value) const;
    // --threads 1..256, one per processor when it is not given.
    bool threads(const char* command, int& threads) const;

private:
    std::map<std::string, std::string> m_options;
    std::vector<std::string> m_positional;
    bool m_help = false;
};

} // namespace idserver
