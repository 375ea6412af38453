/*
 * Runs one listening pass as a sequence of phases driven by two timers. activate shows the prompt
 * and sets the start timer; when that fires, onTimer starts the animation, the cue and the
 * recording worker. The end arrives as a window message through onRecordingFinished, which picks
 * the next screen by m_cancelled. The recorder lives in appState and outlasts the pass, while
 * deactivate stops the timers and withdraws its permission to start.
 */
#include "ListeningScreen.h"

#include "AudioRecorder.h"
#include "platform/Images.h"
#include "platform/Sound.h"
#include "resources/ResourceIds.h"
#include "shell/AppState.h"
#include "shell/Helpers.h"
#include "shell/Navigation.h"

using namespace platform;

ListeningScreen::ListeningScreen(const Module& instance, Window& window)
    : MelodexScreen(instance, window)
{
    m_caption = loadImageResource(instance, IMG_CAPTION_LISTENING);
    m_prompt = loadImageResource(instance, IMG_LISTEN_PROMPT);
    m_strip = loadImageResource(instance, IMG_WAVE_STRIP);
    m_titleBar = loadImageResource(instance, IMG_PRODUCT_BANNER);
    m_badge = loadImageResource(instance, IMG_LOGO_BADGE);
    m_cancelLabel = loadImageResource(instance, IMG_CANCEL_LABEL);
}

void ListeningScreen::activate()
{
    m_phase = LISTEN_PROMPT;
    // A cancel made while the prompt showed finished no recording; it must
    // not make this pass's recording count as cancelled.
    m_cancelled = false;
    m_window.setTimer(TIMER_LISTEN_START, PROMPT_MS);
}

// Both timers are stopped whatever the phase, so leaving during the prompt means no recording
// begins. The recorder exists only once a first pass got beyond the prompt.
void ListeningScreen::deactivate()
{
    m_window.killTimer(TIMER_LISTEN_START);
    m_window.killTimer(TIMER_LISTEN_ANIMATE);
    if (appState.recorder)
        appState.recorder->reset();
}

int32_t ListeningScreen::onKey(uint32_t key, intptr_t)
{
    if (key == VK_ESCAPE || key == VK_F1)
        cancelRecording();
    return 0;
}

void ListeningScreen::onTimer(uintptr_t timerId, intptr_t)
{
    if (timerId == TIMER_LISTEN_START) {
        m_phase = LISTEN_RECORDING;
        // Window timers repeat, so without this another recording would be started every three
        // seconds.
        m_window.killTimer(TIMER_LISTEN_START);
        m_window.setTimer(TIMER_LISTEN_ANIMATE, ANIMATE_MS);
        // Played asynchronously: the call returns at once and the recording does not wait for the
        // cue to end.
        playSound(*appState.device, m_instance, SND_LISTENING, SND_RESOURCE | SND_ASYNC);
        startRecording();
    } else if (timerId == TIMER_LISTEN_ANIMATE) {
        // 15 pixels every 100 ms. With a strip 240 wide the offset runs 0, 15, up to 240, and 255
        // goes back to 0; without a strip it stays 0.
        m_stripOffset += STRIP_STEP;
        if (m_stripOffset > (m_strip ? m_strip->width() : 0))
            m_stripOffset = 0;
    }
    m_window.redraw(RDW_INVALIDATE | RDW_INTERNALPAINT);
}

void ListeningScreen::cancelRecording()
{
    logMessage("ListeningScreen::cancelRecording: cancelling recording\r\n");
    // Set before the recorder is stopped, because stopping returns the buffer and the message for
    // it leads to onRecordingFinished, which reads this flag.
    m_cancelled = true;
    if (appState.recorder)
        appState.recorder->cancelRecording();
    switchScreen(SCREEN_MAIN_MENU);
}

// The recorder is made here, on the main thread, rather than by the worker,
// so that the pointer is never written by one thread while another reads it.
void ListeningScreen::startRecording()
{
    if (!appState.recorder)
        appState.recorder = std::make_shared<AudioRecorder>(*appState.mainWindow);
    // Must come before the worker starts, or recordAudio could find no permission and end as
    // cancelled.
    appState.recorder->allowStart();
    // The worker holds its own shared pointer, which keeps the recorder alive until the thread is
    // done.
    appState.device->startWorker(
        [recorder = appState.recorder](const std::stop_token&) { recordingThreadProc(recorder); });
}

// Ends the pass for a full recording and for a cancelled one, since both return the buffer. The
// flag is used once and then cleared.
void ListeningScreen::onRecordingFinished()
{
    m_phase = LISTEN_DONE;
    if (m_cancelled)
        switchScreen(popScreen());
    else
        switchScreen(SCREEN_ANALYZING);
    m_cancelled = false;
}

void ListeningScreen::paint(PaintStruct& paint, const Rect& r)
{
    DeviceContext& back = appState.backBuffer;
    Rect c = appState.mainWindow->clientRect();
    fillBackground(back, c);
    int32_t titleHeight = m_titleBar ? m_titleBar->height() : 0;
    if (m_titleBar)
        blitImage(back, *m_titleBar, c.right / 2 - m_titleBar->width() / 2, 0);
    // In the done phase neither branch applies, and only the background and title bar are drawn.
    if (m_phase == LISTEN_PROMPT && m_prompt)
        blitImage(back, *m_prompt, c.right / 2 - m_prompt->width() / 2,
                  titleHeight + ((c.bottom - titleHeight) / 2 - m_prompt->height() / 2));
    else if (m_phase == LISTEN_RECORDING)
        paintRecording(back, c, titleHeight);
    paint.dc.bitBlt(0, 0, r.right - r.left, r.bottom - r.top, back, 0, 0);
}

void ListeningScreen::paintRecording(DeviceContext& back, const Rect& c, int32_t titleHeight)
{
    int32_t top = c.top + titleHeight;
    // The space below the title is split in three: the caption is centred in the first part, the
    // strip in the second. With a bottom of 320 and a title of 50, each part is 90 high and the
    // centres lie at 95 and 185.
    int32_t third = (c.bottom - top) / 3;
    if (m_caption)
        blitImage(back, *m_caption, c.right / 2 - m_caption->width() / 2, top + (third / 2 - m_caption->height() / 2));
    if (m_strip) {
        // Two copies side by side scroll to the left and wrap.
        int32_t y = top + third + (third / 2 - m_strip->height() / 2);
        blitImage(back, *m_strip, -m_stripOffset, y);
        blitImage(back, *m_strip, m_strip->width() - m_stripOffset, y);
    }
    if (m_badge)
        blitImage(back, *m_badge, c.right - m_badge->width(), c.bottom - m_badge->height());
    if (m_cancelLabel)
        blitImage(back, *m_cancelLabel, c.left + 20, c.bottom - m_cancelLabel->height());
}
