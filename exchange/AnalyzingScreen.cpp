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
    , m_caption(loadImageResource(instance, IMG_CAPTION_ANALYZING))
    , m_strip(loadImageResource(instance, IMG_EQUALISER_STRIP))
    , m_titleBar(loadImageResource(instance, IMG_PRODUCT_BANNER))
    , m_badge(loadImageResource(instance, IMG_LOGO_BADGE))
    , m_cancelLabel(loadImageResource(instance, IMG_CANCEL_LABEL))
{
}

void AnalyzingScreen::activate()
{
    // Every entry is a pass of its own: a worker of an earlier pass keeps its
    // own flag and handler, and its late news is recognised as old.
    m_cancelled = std::make_shared<std::atomic<bool>>(false);
    ++m_pass;
    playSound(*appState.device, m_instance, SND_ANALYZING, SND_RESOURCE | SND_ASYNC);
    m_window.setTimer(TIMER_ANALYZE_TIMEOUT, TIMEOUT_MS);

    m_transport = std::make_shared<HTTPHandler>(&m_window);
    Upload upload;
    upload.pass = m_pass;
    upload.transport = m_transport;
    upload.cancelled = m_cancelled;
    upload.ownerId = toNarrow(appState.ownerId.c_str()).value_or("");
    upload.window = &m_window;
    if (std::shared_ptr<AudioRecorder> recorder = appState.recorder) {
        upload.image = recorder->image();
        upload.keepAlive = recorder;
    }
    appState.device->startWorker([upload](const std::stop_token& stop) {
        // A device that goes away releases a worker blocked in the network.
        std::stop_callback release(stop, [&upload] { upload.transport->close(); });
        uploadRecording(upload);
    });
    m_window.setTimer(TIMER_ANALYZE_ANIMATE, ANIMATE_MS);
}

void AnalyzingScreen::deactivate()
{
    if (m_cancelled)
        *m_cancelled = true;
    if (m_transport) {
        m_transport->close();
        m_transport.reset();
    }
    m_window.killTimer(TIMER_ANALYZE_ANIMATE);
    m_window.killTimer(TIMER_ANALYZE_TIMEOUT);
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
    *m_cancelled = true;
    if (m_transport) {
        m_transport->close();
        m_transport.reset();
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
    if (!screen || failedPass != screen->m_pass || !screen->m_cancelled || *screen->m_cancelled)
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
        m_offset += STRIP_STEP;
        if (m_offset > (m_strip ? m_strip->width() : 320))
            m_offset = 0;
    } else if (timerId == TIMER_ANALYZE_TIMEOUT) {
        cancelUpload();
        reportUploadError();
    }
    m_window.redraw(RDW_INVALIDATE | RDW_INTERNALPAINT);
}

void AnalyzingScreen::onUserMessage()
{
    // A reply of this pass only: a late WM_USER of a cancelled pass finds a
    // handler that holds no reply.
    if (!m_transport || !m_transport->hasReply())
        return;
    std::shared_ptr<TagRecord> record = parseReply();
    m_transport.reset();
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
    ReplyParser parser({ m_transport->responseBuffer(), m_transport->responseLength() });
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
    m_transport = std::make_shared<HTTPHandler>(&m_window);
    m_transport->open();
    // Only a picture that arrived is saved: a failed fetch leaves none.
    if (m_transport->get(record.albumArt) == HTTP_OK && m_transport->responseLength() > 0) {
        record.albumArtData = m_transport->responseBuffer();
        record.albumArtLength = m_transport->responseLength();
    }
}

void AnalyzingScreen::paint(PaintStruct& paint, const Rect& r)
{
    DeviceContext& back = appState.backBuffer;
    fillBackground(back, r);
    int32_t top = r.top + (m_titleBar ? m_titleBar->height() : 0);
    int32_t third = (r.bottom - top) / 3;
    if (m_titleBar)
        blitImage(back, *m_titleBar, r.right / 2 - m_titleBar->width() / 2, 0);
    if (m_caption)
        blitImage(back, *m_caption, r.right / 2 - m_caption->width() / 2, top + (third / 2 - m_caption->height() / 2));
    if (m_strip) {
        int32_t y = top + third + (third / 2 - m_strip->height() / 2);
        blitImage(back, *m_strip, -m_offset, y);
        blitImage(back, *m_strip, m_strip->width() - m_offset, y);
    }
    if (m_badge)
        blitImage(back, *m_badge, r.right - m_badge->width(), r.bottom - m_badge->height());
    if (m_cancelLabel)
        blitImage(back, *m_cancelLabel, r.left + 20, r.bottom - m_cancelLabel->height());
    paint.dc.bitBlt(0, 0, r.right - r.left, r.bottom - r.top, back, 0, 0);
}
