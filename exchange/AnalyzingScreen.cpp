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
    awaitingArt.reset();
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
    awaitingArt.reset();
    window.killTimer(TIMER_ANALYZE_ANIMATE);
    window.killTimer(TIMER_ANALYZE_TIMEOUT);
    window.killTimer(TIMER_ALBUM_ART);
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

void AnalyzingScreen::onAlbumArtFetched(uint64_t fetchedPass)
{
    AnalyzingScreen* screen = analyzingScreen();
    if (!screen || fetchedPass != screen->pass || !screen->awaitingArt || !screen->cancelled || *screen->cancelled)
        return;
    screen->window.killTimer(TIMER_ALBUM_ART);
    std::shared_ptr<TagRecord> record = std::move(screen->awaitingArt);
    // The worker is done with the handler: it told us so as its last step.
    // Only a picture that arrived is saved; a failed fetch leaves none.
    if (screen->transport && screen->transport->hasReply() && screen->transport->responseLength() > 0) {
        record->albumArtData = screen->transport->responseBuffer();
        record->albumArtLength = screen->transport->responseLength();
    }
    screen->finishPass(std::move(record));
}

int32_t AnalyzingScreen::onKey(uint32_t key, intptr_t)
{
    if (key == VK_ESCAPE || key == VK_F1) {
        // A song already identified stays in the history, without its picture.
        std::shared_ptr<TagRecord> identified = std::move(awaitingArt);
        cancelUpload();
        if (identified)
            TagStore::onDevice(*appState.device).saveTag(*identified);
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
    } else if (timerId == TIMER_ALBUM_ART) {
        window.killTimer(TIMER_ALBUM_ART);
        logMessage("AnalyzingScreen::onTimer: the album art did not arrive in time\r\n");
        // Closing releases the worker; what it reports afterwards is ignored.
        if (transport) {
            transport->close();
            transport.reset();
        }
        finishPass(std::move(awaitingArt));
    }
    window.redraw(RDW_INVALIDATE | RDW_INTERNALPAINT);
}

void AnalyzingScreen::onUserMessage()
{
    // A reply of this pass only: a late WM_USER of a cancelled pass finds a
    // handler that holds no reply.
    if (!transport || !transport->hasReply() || awaitingArt)
        return;
    std::shared_ptr<TagRecord> record = parseReply();
    transport.reset();
    // The answer is in; from here only the picture is awaited, for its own time.
    window.killTimer(TIMER_ANALYZE_TIMEOUT);
    if (record && record->albumArt != "null")
        startAlbumArtFetch(std::move(record));
    else
        finishPass(std::move(record));
}

void AnalyzingScreen::finishPass(std::shared_ptr<TagRecord> record)
{
    TagStoreResult saved = TAG_OK;
    if (record) {
        saved = TagStore::onDevice(*appState.device).saveTag(*record);
        // The picture's bytes belong to the handler, which goes with this
        // screen; from here on the tag's file is the copy that counts.
        record->albumArtData = nullptr;
        record->albumArtLength = 0;
    }
    switchScreen(SCREEN_RESULTS);
    if (MelodexScreen* screen = currentScreen()) {
        screen->setRecord(record);
        if (record && saved != TAG_OK)
            screen->setMessage(notKeptMessage(saved));
    }
}

std::u16string_view AnalyzingScreen::notKeptMessage(TagStoreResult result)
{
    switch (result) {
    case TAG_OK:
        return u"";
    case TAG_ALBUM_ART_NOT_WRITTEN:
        return u"Saved without its picture: it could not be written.";
    case TAG_DISK_FULL:
        return u"Not saved in your history: the disk is full.";
    case TAG_FOLDER_NOT_WRITABLE:
        return u"Not saved in your history: no permission to write its folder.";
    case TAG_NO_FOLDER:
        return u"Not saved in your history: its folder cannot be made.";
    case TAG_NO_NUMBER:
        return u"Not saved in your history: it has run out of numbers.";
    case TAG_DATA_NOT_WRITTEN:
        break;
    }
    return u"Not saved in your history: its file cannot be written.";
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

void AnalyzingScreen::startAlbumArtFetch(std::shared_ptr<TagRecord> record)
{
    // Made here, as every handler is; the worker only opens and uses it.
    transport = std::make_shared<HTTPHandler>(nullptr);
    AlbumArtFetch fetch;
    fetch.pass = pass;
    fetch.transport = transport;
    fetch.cancelled = cancelled;
    fetch.url = record->albumArt;
    fetch.window = &window;
    awaitingArt = std::move(record);
    appState.device->startWorker([fetch](std::stop_token stop) {
        std::stop_callback release(stop, [&fetch] { fetch.transport->close(); });
        fetchAlbumArt(fetch);
    });
    window.setTimer(TIMER_ALBUM_ART, ALBUM_ART_TIME_LIMIT_MS);
}

void AnalyzingScreen::fetchAlbumArt(const AlbumArtFetch& fetch)
{
    if (*fetch.cancelled)
        return;
    if (fetch.transport->open() == HTTP_OK)
        fetch.transport->get(fetch.url);
    if (!*fetch.cancelled)
        fetch.window->postMessage(WM_ALBUM_ART_FETCHED, uintptr_t(fetch.pass), 0);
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
