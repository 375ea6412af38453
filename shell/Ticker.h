#pragma once

#include "platform/Window.h"

#include <cstdint>

// A line of text wider than its box that scrolls by itself: it rests for
// PAUSE_MS, then moves STEP_PIXELS every STEP_MS until it has shown its far
// end, rests again and goes back the other way. The screen draws the text
// moved left by offset() and tells the ticker, on every paint, how much wider
// than its box the text is; the ticker keeps the time on two window timers of
// the screen's choosing.
class Ticker {
public:
    static constexpr uint32_t PAUSE_MS = 2000;
    static constexpr uint32_t STEP_MS = 300;
    static constexpr int32_t STEP_PIXELS = 5;

    Ticker(platform::Window& window, uintptr_t pauseTimer, uintptr_t stepTimer)
        : m_window(window)
        , m_pauseTimer(pauseTimer)
        , m_stepTimer(stepTimer)
    {
    }

    // Rests at the start, then runs. Whatever ran before stops.
    void start();
    // No timers, back at the start; the direction of the next run is kept.
    void stop();
    // One of this ticker's timers went off: true when it was one (the
    // screen then draws again).
    bool onTimer(uintptr_t timerId);

    void setOverflow(int32_t pixels) { m_overflow = pixels; }
    int32_t overflow() const { return m_overflow; }
    int32_t offset() const { return m_offset; }

private:
    platform::Window& m_window;
    uintptr_t m_pauseTimer;
    uintptr_t m_stepTimer;
    bool m_forward = true;
    int32_t m_offset = 0;
    int32_t m_overflow = 0;
};
