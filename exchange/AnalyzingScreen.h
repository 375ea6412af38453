#pragma once

#include "HTTPHandler.h"
#include "platform/Bitmap.h"
#include "platform/Messages.h"
#include "shell/MelodexScreen.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <string>

struct TagRecord;

// The upload worker's request for the error screen: wParam is the pass it
// belongs to. One of the program's own messages, apart from WM_USER, which
// reports a reply.
constexpr uint32_t WM_UPLOAD_FAILED = platform::WM_APP + 2;

// Sends the recording to the identification service and waits for its
// answer, with an animation; the answer becomes a tag in the history and is
// handed to the results screen. Escape or the left soft key cancels, and three
// minutes without an answer show the error screen.
class AnalyzingScreen : public MelodexScreen {
public:
    static constexpr uintptr_t TIMER_ANALYZE_ANIMATE = 200;
    static constexpr uintptr_t TIMER_ANALYZE_TIMEOUT = 201;
    static constexpr uint32_t ANIMATE_MS = 100;
    static constexpr uint32_t TIMEOUT_MS = 180000;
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

    std::shared_ptr<TagRecord> parseReply();
    void fetchAlbumArt(TagRecord&);

    int32_t stripOffset() const { return m_offset; }
    // Counts the entries: each one is a pass of its own.
    uint64_t passNumber() const { return m_pass; }

private:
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
};
