/*
 * Shows progress as a single terminal line, redrawn from its start after each finished item; the
 * count rises even when nothing is drawn.
 */
#include "base/ProgressBar.h"

#include <unistd.h>

namespace idserver {

namespace {
constexpr int BAR_WIDTH = 30;
constexpr size_t LABEL_WIDTH = 36;
} // namespace

ProgressBar::ProgressBar(size_t total, FILE* stream)
    : m_total(total)
    , m_stream(stream)
    , m_enabled(isatty(fileno(stream)) != 0)
{
}

ProgressBar::~ProgressBar()
{
    // Ends the redrawn line, so that later output starts on its own.
    if (m_enabled && m_done > 0)
        std::fputc('\n', m_stream);
}

void ProgressBar::advance(const std::string& label)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_done;
    if (m_enabled)
        draw(label);
}

void ProgressBar::draw(const std::string& label)
{
    int filled = m_total ? int(m_done * BAR_WIDTH / m_total) : BAR_WIDTH;
    std::string bar(size_t(filled), '#');
    bar.append(size_t(BAR_WIDTH - filled), '-');
    // A label of 50 characters loses its first 17 and gains three dots, which fills the 36 columns
    // exactly.
    std::string shown = label.size() > LABEL_WIDTH ? "..." + label.substr(label.size() - LABEL_WIDTH + 3) : label;
    std::fprintf(m_stream, "\r[%s] %zu/%zu %-*s", bar.c_str(), m_done, m_total, int(LABEL_WIDTH), shown.c_str());
    std::fflush(m_stream);
}

} // namespace idserver
