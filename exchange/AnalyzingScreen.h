#pragma once

#include "HTTPHandler.h"
#include "history/TagStore.h"
#include "platform/Bitmap.h"
#include "platform/Messages.h"
#include "shell/MelodexScreen.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

struct TagRecord;

// The upload worker's request for the error screen: wParam is the pass it
// belongs to. One of the program's own messages, apart from WM_USER, which
// reports a reply.
constexpr uint32_t WM_UPLOAD_FAILED = platform::WM_APP + 2;
// The album-art worker's news that its fetch has ended, well or not: wParam
// is the pass it belongs to.
constexpr uint32_t WM_ALBUM_ART_FETCHED = platform::WM_APP + 3;

// Sends the recording to the identification service and waits for its
// answer, with an animation; the answer becomes a tag in the history and is
// handed to the results screen. Escape or the left soft key cancels, and three
// minutes without an answer show the error screen. The album art is fetched
// by a worker too, for ALBUM_ART_TIME_LIMIT_MS at most, while the animation
// runs and the keys work.
class AnalyzingScreen : public MelodexScreen {
public:
    static constexpr uintptr_t TIMER_ANALYZE_ANIMATE = 200;
    static constexpr uintptr_t TIMER_ANALYZE_TIMEOUT = 201;
    static constexpr uintptr_t TIMER_ALBUM_ART = 202;
    static constexpr uint32_t ANIMATE_MS = 100;
    static constexpr uint32_t TIMEOUT_MS = 180000;
    // The song is known by the time its picture is fetched, so the picture is
    // not worth a long wait: the service's pictures are 88 x 88 pixels, a few
    // kilobytes, which arrive well within this even over a slow mobile link.
    // A picture server that takes longer is left, and the default picture
    // stands in.
    static constexpr uint32_t ALBUM_ART_TIME_LIMIT_MS = 5000;
    static constexpr int32_t STRIP_STEP = 15;
    static constexpr char16_t ERROR_TEXT[] = u"Error sending recording to the server!";

    AnalyzingScreen(const platform::Module&, platform::Window&);

    void paint(platform::PaintStruct&, const platform::Rect& clientRect) override;
    int32_t onKey(uint32_t key, intptr_t keyData) override;
    void onTimer(uintptr_t timerId, intptr_t timerData) override;
    void onUserMessage() override;
    void activate() override;
    void deactivate() override;

    void cancelUpload();
    void reportUploadError();
    // WM_UPLOAD_FAILED on the main thread: reports the failure unless its pass
    // has been cancelled or left.
    static void onUploadFailed(uint64_t pass);
    // WM_ALBUM_ART_FETCHED on the main thread: the pass goes on to the results
    // with the picture, if one came, unless the pass has been cancelled or left.
    static void onAlbumArtFetched(uint64_t pass);

    // What one upload needs, owned by the worker that runs it.
    struct Upload {
        uint64_t pass = 0;
        std::shared_ptr<HTTPHandler> transport;
        std::shared_ptr<const std::atomic<bool>> cancelled;
        std::string ownerId;                   // UTF-8
        std::shared_ptr<const void> keepAlive; // whatever owns the image
        std::span<const uint8_t> image;
        platform::Window* window = nullptr;
    };
    // The upload worker's routine: builds the address, opens the transport and
    // posts the image; a failure is reported to the window unless cancelled.
    static void uploadRecording(const Upload&);

    // What one album-art fetch needs, owned by the worker that runs it.
    struct AlbumArtFetch {
        uint64_t pass = 0;
        std::shared_ptr<HTTPHandler> transport;
        std::shared_ptr<const std::atomic<bool>> cancelled;
        std::string url;
        platform::Window* window = nullptr;
    };
    // The album-art worker's routine: opens the transport and gets the
    // picture into it, then tells the window unless cancelled.
    static void fetchAlbumArt(const AlbumArtFetch&);

    std::shared_ptr<TagRecord> parseReply();
    // The words the results screen shows when a save was not kept (or not
    // whole); none for TAG_OK.
    static std::u16string_view notKeptMessage(TagStoreResult);

    int32_t stripOffset() const { return m_offset; }
    // Counts the entries: each one is a pass of its own.
    uint64_t passNumber() const { return m_pass; }

private:
    void startAlbumArtFetch(std::shared_ptr<TagRecord>);
    // Saves the record (none: the reply named no song) and hands it to the
    // results screen, saying so there when it could not be kept.
    void finishPass(std::shared_ptr<TagRecord>);

    std::unique_ptr<platform::Bitmap> m_caption;
    std::unique_ptr<platform::Bitmap> m_strip;
    std::unique_ptr<platform::Bitmap> m_titleBar;
    std::unique_ptr<platform::Bitmap> m_badge;
    std::unique_ptr<platform::Bitmap> m_cancelLabel;
    int32_t m_offset = 0;

    // Shared with the pass's worker: the main thread creates both before the
    // worker starts, sets the flag and closes the handler; the worker only
    // reads the flag and uses its own reference to the handler.
    std::shared_ptr<HTTPHandler> m_transport;
    std::shared_ptr<std::atomic<bool>> m_cancelled;
    uint64_t m_pass = 0;
    // The song of this pass while its picture is being fetched.
    std::shared_ptr<TagRecord> m_awaitingArt;
};
