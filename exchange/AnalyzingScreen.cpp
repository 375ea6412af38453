#include "AnalyzingScreen.h"

#include "IdentificationRequest.h"
#include "ReplyParser.h"
#include "audio/AudioRecorder.h"
#include "history/TagRecord.h"
#include "history/TagStore.h"
#include "platform/Images.h"
#include "platform/Sound.h"
#include "resources/ResourceIds.h"
#include "shell/AppState.h"
#include "shell/Helpers.h"
#include "shell/Navigation.h"

using namespace platform;

namespace {

const char IDENTIFICATION_URL[] = MELODEX_IDENTIFICATION_URL;

AnalyzingScreen* analyzingScreen()
{
    return static_cast<AnalyzingScreen*>(appState.screens[SCREEN_ANALYZING].get());
}

} // namespace

AnalyzingScreen::AnalyzingScreen(const Module& instance, Window& window)
    : MelodexScreen(instance, window)
    , caption(loadImageResource(instance, IMG_CAPTION_ANALYZING))
    , strip(loadImageResource(instance, IMG_EQUALISER_STRIP))
    , titleBar(loadImageResource(instance, IMG_PRODUCT_BANNER))
    , badge(loadImageResource(instance, IMG_LOGO_BADGE))
    , cancelLabel(loadImageResource(instance, IMG_CANCEL_LABEL))
{
}

void AnalyzingScreen::activate()
{
    // Every entry is a pass of its own: a worker of an earlier pass keeps its
    // own flag and handler, and its late news is recognised as old.
    cancelled = std::make_shared<std::atomic<bool>>(false);
    ++pass;
    playSound(*appState.device, instance, SND_ANALYZING, SND_RESOURCE | SND_ASYNC);
    window.setTimer(TIMER_ANALYZE_TIMEOUT, TIMEOUT_MS);

    transport = std::make_shared<HTTPHandler>(&window);
    Upload upload;
    upload.pass = pass;
    upload.transport = transport;
    upload.cancelled = cancelled;
    upload.ownerId = toNarrow(appState.ownerId.c_str()).value_or("");
    upload.window = &window;
    if (std::shared_ptr<AudioRecorder> recorder = appState.recorder) {
        upload.image = recorder->image();
        upload.keepAlive = recorder;
    }
    appState.device->startWorker([upload](std::stop_token stop) {
        // A device that goes away releases a worker blocked in the network.
        std::stop_callback release(stop, [&upload] { upload.transport->close(); });
        uploadRecording(upload);
    });
    window.setTimer(TIMER_ANALYZE_ANIMATE, ANIMATE_MS);
}

void AnalyzingScreen::deactivate()
{
    if (cancelled)
        *cancelled = true;
    if (transport) {
        transport->close();
        transport.reset();
    }
    window.killTimer(TIMER_ANALYZE_ANIMATE);
    window.killTimer(TIMER_ANALYZE_TIMEOUT);
}

void AnalyzingScreen::uploadRecording(const Upload& upload)
{
    std::string url;
    bool fits = IdentificationRequest::formatUrl(IDENTIFICATION_URL, upload.ownerId, url);
    auto fail = [&upload] {
        if (!*upload.cancelled)
            upload.window->postMessage(WM_UPLOAD_FAILED, uintptr_t(upload.pass), 0);
    };
    if (!fits) {
        logMessage("AnalyzingScreen::uploadRecording: the request's address is too long; nothing sent\r\n");
        fail();
        return;
    }
    if (*upload.cancelled)
        return;
    if (upload.transport->open() != HTTP_OK) {
        fail();
        return;
    }
    if (*upload.cancelled)
        return;
    if (upload.transport->post(url, upload.image) != HTTP_OK)
        fail();
}

void AnalyzingScreen::cancelUpload()
{
    *cancelled = true;
    if (transport) {
        transport->close();
        transport.reset();
    }
}

void AnalyzingScreen::reportUploadError()
{
    switchScreen(SCREEN_ERROR);
    if (MelodexScreen* screen = currentScreen())
        screen->setMessage(ERROR_TEXT);
}

void AnalyzingScreen::onUploadFailed(uint64_t failedPass)
{
    AnalyzingScreen* screen = analyzingScreen();
    if (!screen || failedPass != screen->pass || !screen->cancelled || *screen->cancelled)
        return;
    screen->reportUploadError();
}

int32_t AnalyzingScreen::onKey(uint32_t key, intptr_t)
{
    if (key == VK_ESCAPE || key == VK_F1) {
        cancelUpload();
        switchScreen(popScreen());
    }
    return 0;
}

void AnalyzingScreen::onTimer(uintptr_t timerId, intptr_t)
{
    if (timerId == TIMER_ANALYZE_ANIMATE) {
        offset += STRIP_STEP;
        if (offset > (strip ? strip->width() : 320))
            offset = 0;
    } else if (timerId == TIMER_ANALYZE_TIMEOUT) {
        cancelUpload();
        reportUploadError();
    }
    window.redraw(RDW_INVALIDATE | RDW_INTERNALPAINT);
}

void AnalyzingScreen::onUserMessage()
{
    // A reply of this pass only: a late WM_USER of a cancelled pass finds a
    // handler that holds no reply.
    if (!transport || !transport->hasReply())
        return;
    std::shared_ptr<TagRecord> record = parseReply();
    transport.reset();
    if (record && record->albumArt != "null")
        fetchAlbumArt(*record);
    if (record)
        TagStore::onDevice(*appState.device).saveTag(*record);
    switchScreen(SCREEN_RESULTS);
    if (MelodexScreen* screen = currentScreen())
        screen->setRecord(record);
}

std::shared_ptr<TagRecord> AnalyzingScreen::parseReply()
{
    // Every reply takes a number, also one that names no song.
    int32_t tagNumber = TagStore::onDevice(*appState.device).nextTagNumber();
    ReplyParser parser({ transport->responseBuffer(), transport->responseLength() });
    ReplyElements elements;
    bool found = parser.parse(elements);
    if (elements.fullSongFound)
        logMessage("**** GOT FULLSONG *********\r\n");
    if (!found)
        return nullptr;
    auto record = std::make_shared<TagRecord>();
    record->tagNumber = tagNumber;
    record->album = toWide(elements.album.c_str()).value_or(u"");
    record->artist = toWide(elements.artist.c_str()).value_or(u"");
    record->trackTitle = toWide(elements.trackTitle.c_str()).value_or(u"");
    record->albumArt = std::move(elements.albumArt);
    record->wallpaper = std::move(elements.wallpaper);
    record->ringer = std::move(elements.ringer);
    record->smsMessage = std::move(elements.smsMessage);
    record->recommend = std::move(elements.recommend);
    record->fullSong = std::move(elements.fullSong);
    return record;
}

// Runs on the main thread, which it holds until the picture is in.
void AnalyzingScreen::fetchAlbumArt(TagRecord& record)
{
    transport = std::make_shared<HTTPHandler>(&window);
    transport->open();
    // Only a picture that arrived is saved: a failed fetch leaves none.
    if (transport->get(record.albumArt) == HTTP_OK && transport->responseLength() > 0) {
        record.albumArtData = transport->responseBuffer();
        record.albumArtLength = transport->responseLength();
    }
}

void AnalyzingScreen::paint(PaintStruct& paint, const Rect& r)
{
    DeviceContext& back = appState.backBuffer;
    fillBackground(back, r);
    int32_t top = r.top + (titleBar ? titleBar->height() : 0);
    int32_t third = (r.bottom - top) / 3;
    if (titleBar)
        blitImage(back, *titleBar, r.right / 2 - titleBar->width() / 2, 0);
    if (caption)
        blitImage(back, *caption, r.right / 2 - caption->width() / 2, top + (third / 2 - caption->height() / 2));
    if (strip) {
        int32_t y = top + third + (third / 2 - strip->height() / 2);
        blitImage(back, *strip, -offset, y);
        blitImage(back, *strip, strip->width() - offset, y);
    }
    if (badge)
        blitImage(back, *badge, r.right - badge->width(), r.bottom - badge->height());
    if (cancelLabel)
        blitImage(back, *cancelLabel, r.left + 20, r.bottom - cancelLabel->height());
    paint.dc.bitBlt(0, 0, r.right - r.left, r.bottom - r.top, back, 0, 0);
}
