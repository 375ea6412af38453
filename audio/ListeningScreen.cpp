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
    caption = loadImageResource(instance, IMG_CAPTION_LISTENING);
    prompt = loadImageResource(instance, IMG_LISTEN_PROMPT);
    strip = loadImageResource(instance, IMG_WAVE_STRIP);
    titleBar = loadImageResource(instance, IMG_PRODUCT_BANNER);
    badge = loadImageResource(instance, IMG_LOGO_BADGE);
    cancelLabel = loadImageResource(instance, IMG_CANCEL_LABEL);
}

void ListeningScreen::activate()
{
    phase = LISTEN_PROMPT;
    // A cancel made while the prompt showed finished no recording; it must
    // not make this pass's recording count as cancelled.
    cancelled = false;
    window.setTimer(TIMER_LISTEN_START, PROMPT_MS);
}

void ListeningScreen::deactivate()
{
    window.killTimer(TIMER_LISTEN_START);
    window.killTimer(TIMER_LISTEN_ANIMATE);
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
        phase = LISTEN_RECORDING;
        window.killTimer(TIMER_LISTEN_START);
        window.setTimer(TIMER_LISTEN_ANIMATE, ANIMATE_MS);
        playSound(*appState.device, instance, SND_LISTENING, SND_RESOURCE | SND_ASYNC);
        startRecording();
    } else if (timerId == TIMER_LISTEN_ANIMATE) {
        stripOffset += STRIP_STEP;
        if (stripOffset > (strip ? strip->width() : 0))
            stripOffset = 0;
    }
    window.redraw(RDW_INVALIDATE | RDW_INTERNALPAINT);
}

void ListeningScreen::cancelRecording()
{
    logMessage("ListeningScreen::cancelRecording: cancelling recording\r\n");
    cancelled = true;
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
    appState.recorder->allowStart();
    appState.device->startWorker(
        [recorder = appState.recorder](const std::stop_token&) { recordingThreadProc(recorder); });
}

void ListeningScreen::onRecordingFinished()
{
    phase = LISTEN_DONE;
    if (cancelled)
        switchScreen(popScreen());
    else
        switchScreen(SCREEN_ANALYZING);
    cancelled = false;
}

void ListeningScreen::paint(PaintStruct& paint, const Rect& r)
{
    DeviceContext& back = appState.backBuffer;
    Rect c = appState.mainWindow->clientRect();
    fillBackground(back, c);
    int32_t titleHeight = titleBar ? titleBar->height() : 0;
    if (titleBar)
        blitImage(back, *titleBar, c.right / 2 - titleBar->width() / 2, 0);
    if (phase == LISTEN_PROMPT && prompt)
        blitImage(back, *prompt, c.right / 2 - prompt->width() / 2,
                  titleHeight + ((c.bottom - titleHeight) / 2 - prompt->height() / 2));
    else if (phase == LISTEN_RECORDING)
        paintRecording(back, c, titleHeight);
    paint.dc.bitBlt(0, 0, r.right - r.left, r.bottom - r.top, back, 0, 0);
}

void ListeningScreen::paintRecording(DeviceContext& back, const Rect& c, int32_t titleHeight)
{
    int32_t top = c.top + titleHeight;
    int32_t third = (c.bottom - top) / 3;
    if (caption)
        blitImage(back, *caption, c.right / 2 - caption->width() / 2, top + (third / 2 - caption->height() / 2));
    if (strip) {
        // Two copies side by side scroll to the left and wrap.
        int32_t y = top + third + (third / 2 - strip->height() / 2);
        blitImage(back, *strip, -stripOffset, y);
        blitImage(back, *strip, strip->width() - stripOffset, y);
    }
    if (badge)
        blitImage(back, *badge, c.right - badge->width(), c.bottom - badge->height());
    if (cancelLabel)
        blitImage(back, *cancelLabel, c.left + 20, c.bottom - cancelLabel->height());
}
