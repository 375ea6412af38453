/*
 * Counts finished items under a mutex and, when the stream is a terminal, redraws one line with a
 * bar, the counts and a label.
 */
#include "ProgressBar.h"

#include <unistd.h>

namespace idserver {

namespace {
constexpr int BAR_WIDTH = 30;
constexpr size_t LABEL_WIDTH = 36;
} // namespace

ProgressBar::ProgressBar(size_t total, FILE* stream)
    : total_(total)
    , stream_(stream)
    , enabled_(isatty(fileno(stream)) != 0)
{
}

ProgressBar::~ProgressBar()
{
    if (enabled_ && done_ > 0)
        std::fputc('\n', stream_);
}

void ProgressBar::advance(const std::string& label)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++done_;
    if (enabled_)
        draw(label);
}

void ProgressBar::draw(const std::string& label)
{
    // With 5 of 20 done this gives 7 marks and 23 dashes; a total of zero shows a full bar.
    int filled = total_ ? int(done_ * BAR_WIDTH / total_) : BAR_WIDTH;
    std::string bar(size_t(filled), '#');
    bar.append(size_t(BAR_WIDTH - filled), '-');
    // A long label keeps its last 33 characters behind the dots, 36 in all.
    std::string shown = label.size() > LABEL_WIDTH ? "..." + label.substr(label.size() - LABEL_WIDTH + 3) : label;
    std::fprintf(stream_, "\r[%s] %zu/%zu %-*s", bar.c_str(), done_, total_, int(LABEL_WIDTH), shown.c_str());
    std::fflush(stream_);
}

} // namespace idserver
