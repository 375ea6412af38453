/*
 * Carries a recording from upload to results, splitting each pass between the main thread and
 * workers. activate starts the upload worker; a post that succeeds makes its handler send WM_USER,
 * onUserMessage parses the reply, and finishPass saves the record and shows the results. When the
 * reply gives a picture address, a second worker fetches it in between. Workers use their own copy
 * of Upload or AlbumArtFetch and post failures and finished fetches with the pass number, so the
 * main thread can drop stale ones. Cancelling sets the shared flag first and closes the handler
 * second.
 */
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

// The cast is unchecked, so this slot must hold an AnalyzingScreen or nothing; an empty slot gives
// null, which both message handlers test.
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
    m_awaitingArt.reset();
    playSound(*appState.device, m_instance, SND_ANALYZING, SND_RESOURCE | SND_ASYNC);
    m_window.setTimer(TIMER_ANALYZE_TIMEOUT, TIMEOUT_MS);

    // Passing the window is what makes a successful post announce its reply; uploadRecording
    // itself reports only failures.
    m_transport = std::make_shared<HTTPHandler>(&m_window);
    Upload upload;
    upload.pass = m_pass;
    upload.transport = m_transport;
    upload.cancelled = m_cancelled;
    // An owner id that cannot be converted becomes empty, and the request then ends in
    // "&ownerIdentifier=".
    upload.ownerId = toNarrow(appState.ownerId.c_str()).value_or("");
    upload.window = &m_window;
    if (std::shared_ptr<AudioRecorder> recorder = appState.recorder) {
        upload.image = recorder->image();
        // image is only a view, so the worker's copy of the recorder pointer keeps the bytes alive
        // until post returns, even if appState drops its recorder. With no recorder the body is
        // empty.
        upload.keepAlive = recorder;
    }
    // The lambda holds its own copy of upload, so the worker survives deactivate resetting
    // m_transport. If stop was requested before the callback is built, the callback runs at once,
    // and open then finds the handler closed.
    appState.device->startWorker([upload](const std::stop_token& stop) {
        // A device that goes away releases a worker blocked in the network.
        std::stop_callback release(stop, [&upload] { upload.transport->close(); });
        uploadRecording(upload);
    });
    m_window.setTimer(TIMER_ANALYZE_ANIMATE, ANIMATE_MS);
}

void AnalyzingScreen::deactivate()
{
    // The flag goes up before close: closing makes the worker's request fail, and the worker must
    // already see the flag to stay silent.
    if (m_cancelled)
        *m_cancelled = true;
    if (m_transport) {
        m_transport->close();
        m_transport.reset();
    }
    m_awaitingArt.reset();
    m_window.killTimer(TIMER_ANALYZE_ANIMATE);
    m_window.killTimer(TIMER_ANALYZE_TIMEOUT);
    m_window.killTimer(TIMER_ALBUM_ART);
}

void AnalyzingScreen::uploadRecording(const Upload& upload)
{
    std::string url;
    bool fits = IdentificationRequest::formatUrl(IDENTIFICATION_URL, upload.ownerId, url);
    // A cancelled upload also fails, because its handler was closed, so the flag decides whether
    // the failure is news. The flag may still rise after this test; onUploadFailed tests it again
    // on the main thread.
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

// Needs an earlier activate, which creates the flag. The worker keeps its own reference to the
// handler, so resetting m_transport here does not free it under a running request.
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
    // The switch comes first because the text is meant for the screen that is current afterwards.
    switchScreen(SCREEN_ERROR);
    if (MelodexScreen* screen = currentScreen())
        screen->setMessage(ERROR_TEXT);
}

void AnalyzingScreen::onUploadFailed(uint64_t failedPass)
{
    AnalyzingScreen* screen = analyzingScreen();
    // The pass number rejects news from an earlier entry: a failure posted in pass 3 and handled
    // in pass 4 is dropped. The flag rejects news from the current pass after a cancel or timeout.
    if (!screen || failedPass != screen->m_pass || !screen->m_cancelled || *screen->m_cancelled)
        return;
    screen->reportUploadError();
}

void AnalyzingScreen::onAlbumArtFetched(uint64_t fetchedPass)
{
    AnalyzingScreen* screen = analyzingScreen();
    if (!screen || fetchedPass != screen->m_pass || !screen->m_awaitingArt || !screen->m_cancelled
        || *screen->m_cancelled)
        return;
    screen->m_window.killTimer(TIMER_ALBUM_ART);
    // Moving the record out leaves m_awaitingArt empty, so a second message for this pass is
    // refused by the test above.
    std::shared_ptr<TagRecord> record = std::move(screen->m_awaitingArt);
    // The worker is done with the handler: it told us so as its last step.
    // Only a picture that arrived is saved; a failed fetch leaves none.
    if (screen->m_transport && screen->m_transport->hasReply() && screen->m_transport->responseLength() > 0) {
        record->albumArtData = screen->m_transport->responseBuffer();
        record->albumArtLength = screen->m_transport->responseLength();
    }
    screen->finishPass(std::move(record));
}

int32_t AnalyzingScreen::onKey(uint32_t key, intptr_t)
{
    if (key == VK_ESCAPE || key == VK_F1) {
        // A song already identified stays in the history, without its picture.
        std::shared_ptr<TagRecord> identified = std::move(m_awaitingArt);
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
        m_offset += STRIP_STEP;
        // Width itself is allowed, since the second copy then starts at 0. With a width of 320 the
        // offset runs 0, 15, up to 315; the next step gives 330 and wraps to 0, so a round takes
        // 22 ticks, or 2.2 seconds.
        if (m_offset > (m_strip ? m_strip->width() : 320))
            m_offset = 0;
    } else if (timerId == TIMER_ANALYZE_TIMEOUT) {
        cancelUpload();
        reportUploadError();
    } else if (timerId == TIMER_ALBUM_ART) {
        m_window.killTimer(TIMER_ALBUM_ART);
        logMessage("AnalyzingScreen::onTimer: the album art did not arrive in time\r\n");
        // Closing releases the worker; what it reports afterwards is ignored.
        if (m_transport) {
            m_transport->close();
            m_transport.reset();
        }
        // The record goes on without a picture. Moving it out empties m_awaitingArt, which is how
        // a later WM_ALBUM_ART_FETCHED is recognised as too late.
        finishPass(std::move(m_awaitingArt));
    }
    m_window.redraw(RDW_INVALIDATE | RDW_INTERNALPAINT);
}

void AnalyzingScreen::onUserMessage()
{
    // A reply of this pass only: a late WM_USER of a cancelled pass finds a
    // handler that holds no reply.
    if (!m_transport || !m_transport->hasReply() || m_awaitingArt)
        return;
    // parseReply reads the body through m_transport, so the handler may be released only after it
    // returns.
    std::shared_ptr<TagRecord> record = parseReply();
    m_transport.reset();
    // The answer is in; from here only the picture is awaited, for its own time.
    m_window.killTimer(TIMER_ANALYZE_TIMEOUT);
    // The text "null" means there is no picture to fetch. An empty address does start a fetch, but
    // setupConnection refuses it, so the pass finishes without a picture.
    if (record && record->albumArt != "null")
        startAlbumArtFetch(std::move(record));
    else
        finishPass(std::move(record));
}

void AnalyzingScreen::finishPass(std::shared_ptr<TagRecord> record)
{
    TagStoreResult saved = TAG_OK;
    if (record) {
        // Saving must come before the switch: albumArtData may point into the handler's buffer,
        // and deactivate lets that handler go.
        saved = TagStore::onDevice(*appState.device).saveTag(*record);
        // The picture's bytes belong to the handler, which goes with this
        // screen; from here on the tag's file is the copy that counts.
        record->albumArtData = nullptr;
        record->albumArtLength = 0;
    }
    switchScreen(SCREEN_RESULTS);
    if (MelodexScreen* screen = currentScreen()) {
        // Worked out before the move below, after which record is empty and the test would be
        // false.
        const bool notKept = record && saved != TAG_OK;
        screen->setRecord(std::move(record));
        if (notKept)
            screen->setMessage(notKeptMessage(saved));
    }
}

std::u16string_view AnalyzingScreen::notKeptMessage(TagStoreResult result)
{
    switch (result) {
    case TAG_OK:
        return u"";
    // The tag itself is kept in this case, yet finishPass still shows the text because the result
    // is not TAG_OK.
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
    ReplyParser parser({ m_transport->responseBuffer(), m_transport->responseLength() });
    ReplyElements elements;
    bool found = parser.parse(elements);
    if (elements.fullSongFound)
        logMessage("**** GOT FULLSONG *********\r\n");
    if (!found)
        return nullptr;
    auto record = std::make_shared<TagRecord>();
    record->tagNumber = tagNumber;
    // Text that cannot be converted becomes empty instead of losing the whole record.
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
    m_transport = std::make_shared<HTTPHandler>(nullptr);
    AlbumArtFetch fetch;
    fetch.pass = m_pass;
    fetch.transport = m_transport;
    fetch.cancelled = m_cancelled;
    // The address is copied before the record moves into m_awaitingArt, so the worker never
    // touches the record. It shares the upload's cancel flag, so one cancel covers both stages.
    fetch.url = record->albumArt;
    fetch.window = &m_window;
    m_awaitingArt = std::move(record);
    appState.device->startWorker([fetch](const std::stop_token& stop) {
        std::stop_callback release(stop, [&fetch] { fetch.transport->close(); });
        fetchAlbumArt(fetch);
    });
    m_window.setTimer(TIMER_ALBUM_ART, ALBUM_ART_TIME_LIMIT_MS);
}

void AnalyzingScreen::fetchAlbumArt(const AlbumArtFetch& fetch)
{
    if (*fetch.cancelled)
        return;
    // The result is not passed on: the message goes out either way, and onAlbumArtFetched looks at
    // hasReply and the length to tell whether a picture came.
    if (fetch.transport->open() == HTTP_OK)
        fetch.transport->get(fetch.url);
    if (!*fetch.cancelled)
        fetch.window->postMessage(WM_ALBUM_ART_FETCHED, uintptr_t(fetch.pass), 0);
}

void AnalyzingScreen::paint(PaintStruct& paint, const Rect& r)
{
    DeviceContext& back = appState.backBuffer;
    fillBackground(back, r);
    int32_t top = r.top + (m_titleBar ? m_titleBar->height() : 0);
    // The area below the title bar is cut into thirds: caption in the first, strip in the second.
    // With top 20 and bottom 320 a third is 100, so a caption 40 high is drawn at 20 + (50 - 20) =
    // 50.
    int32_t third = (r.bottom - top) / 3;
    if (m_titleBar)
        blitImage(back, *m_titleBar, r.right / 2 - m_titleBar->width() / 2, 0);
    if (m_caption)
        blitImage(back, *m_caption, r.right / 2 - m_caption->width() / 2, top + (third / 2 - m_caption->height() / 2));
    if (m_strip) {
        int32_t y = top + third + (third / 2 - m_strip->height() / 2);
        // Two copies side by side hide the seam: at offset 15 and width 320 they start at -15 and
        // 305.
        blitImage(back, *m_strip, -m_offset, y);
        blitImage(back, *m_strip, m_strip->width() - m_offset, y);
    }
    if (m_badge)
        blitImage(back, *m_badge, r.right - m_badge->width(), r.bottom - m_badge->height());
    if (m_cancelLabel)
        blitImage(back, *m_cancelLabel, r.left + 20, r.bottom - m_cancelLabel->height());
    paint.dc.bitBlt(0, 0, r.right - r.left, r.bottom - r.top, back, 0, 0);
}
