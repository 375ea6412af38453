/*
 * Checks the order and timing in which a Device delivers messages to a window procedure. The
 * fixture creates one window whose procedure records message and wParam, and tests compare that
 * record after dispatching. Time is driven by hand: advanceClock moves the clock and delivers what
 * falls due, while clock().advance only moves it. Creating the window leaves a paint pending, so
 * tests that compare the whole record dispatch and clear it first.
 */
#include "support/TestDevice.h"

#include <gtest/gtest.h>

#include <thread>

using namespace platform;
using testing_support::TemporaryFolder;
using testing_support::TestDevice;

namespace {

// A window whose procedure records every message it is sent.
struct RecordingWindow {
    explicit RecordingWindow(Device& device)
    {
        // The procedure captures this, so a RecordingWindow must stay at its address for as long
        // as the window can receive messages.
        window = device.createWindow(u"TEST", u"Test", [this](Window& w, uint32_t message, uintptr_t wParam, intptr_t) {
            received.push_back({ message, wParam });
            if (message == WM_PAINT) {
                // Carrying out the paint empties the update rectangle, which a test below checks
                // with getUpdateRect.
                PaintStruct paint = w.beginPaint();
                w.endPaint(paint);
            }
            return intptr_t(0);
        });
        // Drops what was sent during createWindow itself; the pending paint still comes later.
        received.clear();
    }
    std::vector<std::pair<uint32_t, uintptr_t>> received;
    Window* window = nullptr;
};

class MessageQueueTest : public ::testing::Test {
protected:
    // The order of these members matters: each is initialised from the one before it, and they are
    // destroyed in reverse.
    TemporaryFolder root;
    TestDevice device { root.path() };
    RecordingWindow recorder { *device };
    Window& window = *recorder.window;
};

TEST_F(MessageQueueTest, PostedMessagesComeInOrderAndPaintOnlyWhenTheQueueIsEmpty)
{
    device.dispatchPending(); // the paint that creating the window asked for
    recorder.received.clear();

    // The redraw is asked for first and still expected last, behind both posted messages.
    window.redraw();
    window.postMessage(WM_USER, 1);
    window.postMessage(WM_USER, 2);
    device.dispatchPending();

    std::vector<std::pair<uint32_t, uintptr_t>> expected = { { WM_USER, 1 }, { WM_USER, 2 }, { WM_PAINT, 0 } };
    EXPECT_EQ(recorder.received, expected);
    EXPECT_FALSE(window.getUpdateRect());
}

TEST_F(MessageQueueTest, AHiddenWindowIsNotPaintedUntilShownAgain)
{
    device.dispatchPending();
    recorder.received.clear();
    window.showWindow(SW_HIDE);
    // A redraw asked for while hidden is not delivered; showing the window then brings exactly one
    // WM_PAINT.
    window.redraw();
    device.dispatchPending();
    EXPECT_TRUE(recorder.received.empty());

    window.showWindow(SW_SHOWNORMAL);
    device.dispatchPending();
    ASSERT_EQ(recorder.received.size(), 1u);
    EXPECT_EQ(recorder.received[0].first, uint32_t(WM_PAINT));
}

TEST_F(MessageQueueTest, MessagesPostedFromOtherThreadsAllArrive)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 250; ++i)
                window.postMessage(WM_USER, uintptr_t(i));
        });
    // Joining first guarantees that all 4 x 250 messages are posted before the single dispatch.
    for (auto& thread : threads)
        thread.join();
    device.dispatchPending();
    // The paint from creating the window is in the record too, so count WM_USER alone.
    size_t users
        = std::count_if(recorder.received.begin(), recorder.received.end(), [](auto& m) { return m.first == WM_USER; });
    EXPECT_EQ(users, 1000u);
}

TEST_F(MessageQueueTest, TimersFireOnTheDrivenClockWithoutPilingUp)
{
    device.dispatchPending();
    recorder.received.clear();
    window.setTimer(7, 100);

    device.advanceClock(99);
    EXPECT_TRUE(recorder.received.empty());
    device.advanceClock(1);
    ASSERT_EQ(recorder.received.size(), 1u);
    EXPECT_EQ(recorder.received[0], std::make_pair(uint32_t(WM_TIMER), uintptr_t(7)));

    // Left undelivered for ten periods, the timer still has one message waiting.
    recorder.received.clear();
    // Moves the clock without delivering, so ten periods of 100 pass before the queue is looked
    // at.
    device.clock().advance(1000);
    device.dispatchPending();
    EXPECT_EQ(recorder.received.size(), 1u);
}

TEST_F(MessageQueueTest, SettingATimerAgainRearmsItAndKillingItStopsIt)
{
    window.setTimer(1, 100);
    device.advanceClock(60);
    window.setTimer(1, 100); // now due at 160
    recorder.received.clear();
    // The clock reaches 159 here. Without the second setTimer the timer would have fired at 100.
    device.advanceClock(99);
    EXPECT_TRUE(recorder.received.empty());
    device.advanceClock(1);
    EXPECT_EQ(recorder.received.size(), 1u);

    EXPECT_TRUE(window.killTimer(1));
    // The timer is already gone, so the second call reports that there was nothing to stop.
    EXPECT_FALSE(window.killTimer(1));
    recorder.received.clear();
    device.advanceClock(1000);
    EXPECT_TRUE(recorder.received.empty());
}

TEST_F(MessageQueueTest, AZeroTimerFiresEveryTenMilliseconds)
{
    device.dispatchPending();
    recorder.received.clear();
    window.setTimer(2, 0);
    device.advanceClock(100);
    // A period of 0 is raised to 10, and 100 / 10 gives ten messages. As a timer has at most one
    // message waiting, advanceClock has to deliver at each due time on the way.
    EXPECT_EQ(recorder.received.size(), 10u);
}

TEST_F(MessageQueueTest, QuitComesAfterPostedMessagesWithItsExitCode)
{
    window.postMessage(WM_USER, 1);
    device->postQuitMessage(3);
    window.postMessage(WM_USER, 2);

    Message message;
    std::vector<uint32_t> order;
    while (device->getMessage(message))
        order.push_back(uint32_t(message.wParam));
    // Quit waits for the message posted after it, but not for the paint still pending from the
    // window's creation, which would have added a 0.
    EXPECT_EQ(order, (std::vector<uint32_t> { 1, 2 }));
    EXPECT_EQ(message.message, uint32_t(WM_QUIT));
    EXPECT_EQ(message.wParam, 3u);
}

TEST_F(MessageQueueTest, KeysArriveAsPressAndRelease)
{
    device.dispatchPending();
    recorder.received.clear();
    device.pressKey(VK_F1);
    device.dispatchPending();
    std::vector<std::pair<uint32_t, uintptr_t>> expected = { { WM_KEYDOWN, VK_F1 }, { WM_KEYUP, VK_F1 } };
    EXPECT_EQ(recorder.received, expected);
}

} // namespace
