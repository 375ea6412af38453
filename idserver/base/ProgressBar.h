#pragma once

#include <cstdio>
#include <mutex>
#include <string>

namespace idserver {

// A one-line progress bar, redrawn in place on a terminal; silent when the
// output is not a terminal (a log file or a pipe gets only the summary).
class ProgressBar {
public:
    ProgressBar(size_t total, FILE* stream = stderr);
    ~ProgressBar();
    // Called from any thread when one more item is done.
    void advance(const std::string& label);

private:
    void draw(const std::string& label);
    size_t m_total;
    size_t m_done = 0;
    FILE* m_stream;
    bool m_enabled;
    std::mutex m_mutex;
};

} // namespace idserver
