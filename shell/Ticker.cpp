#include "Ticker.h"

void Ticker::start()
{
    stop();
    m_window.setTimer(m_pauseTimer, PAUSE_MS);
}

void Ticker::stop()
{
    m_window.killTimer(m_pauseTimer);
    m_window.killTimer(m_stepTimer);
    m_offset = 0;
}

bool Ticker::onTimer(uintptr_t timerId)
{
    if (timerId == m_pauseTimer) {
        m_window.killTimer(m_pauseTimer);
        m_window.setTimer(m_stepTimer, STEP_MS);
        return true;
    }
    if (timerId != m_stepTimer)
        return false;
    m_offset += m_forward ? STEP_PIXELS : -STEP_PIXELS;
    // The step past either end is still drawn; then the line rests there and
    // turns back.
    if (m_offset > m_overflow || m_offset < 0) {
        m_window.killTimer(m_stepTimer);
        m_window.setTimer(m_pauseTimer, PAUSE_MS);
        m_forward = !m_forward;
    }
    return true;
}
