#pragma once

#include "platform/Bitmap.h"
#include "shell/MelodexScreen.h"

#include <memory>

enum ListeningPhase : int32_t {
    LISTEN_PROMPT = 0,
    LISTEN_RECORDING = 1,
    LISTEN_DONE = 2,
};

// Shows how to hold the phone for three seconds, then plays a cue, records
// eleven seconds on a worker thread and scrolls a sound wave meanwhile. A
// finished recording leads to the analyzing screen; a cancel back to the menu.
class ListeningScreen : public MelodexScreen {
public:
    static constexpr uintptr_t TIMER_LISTEN_START = 100;
    static constexpr uintptr_t TIMER_LISTEN_ANIMATE = 101;
    static constexpr uint32_t PROMPT_MS = 3000;
    static constexpr uint32_t ANIMATE_MS = 100;
    static constexpr int32_t STRIP_STEP = 15;

    ListeningScreen(const platform::Module&, platform::Window&);

    void paint(platform::PaintStruct&, const platform::Rect& clientRect) override;
    int32_t onKey(uint32_t key, intptr_t keyData) override;
    void onTimer(uintptr_t timerId, intptr_t timerData) override;
    void activate() override;
    void deactivate() override;

    void cancelRecording();
    void startRecording();
    // MM_WIM_DATA, after the recorder has handled it; whether or not this screen is current.
    void onRecordingFinished();

    ListeningPhase currentPhase() const { return m_phase; }
    int32_t currentStripOffset() const { return m_stripOffset; }

private:
    void paintRecording(platform::DeviceContext& back, const platform::Rect& r, int32_t titleHeight);

    bool m_cancelled = false;
    std::unique_ptr<platform::Bitmap> m_caption;
    std::unique_ptr<platform::Bitmap> m_prompt;
    std::unique_ptr<platform::Bitmap> m_strip;
    std::unique_ptr<platform::Bitmap> m_titleBar;
    std::unique_ptr<platform::Bitmap> m_badge;
    std::unique_ptr<platform::Bitmap> m_cancelLabel;
    ListeningPhase m_phase = LISTEN_PROMPT;
    int32_t m_stripOffset = 0;
};
