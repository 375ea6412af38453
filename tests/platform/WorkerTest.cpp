/*
 * Checks callbacks scheduled on the device's clock and worker threads that report by posting
 * messages to a window. The clock is manual and moves only through advanceClock, so due times can
 * be tested to the millisecond. Worker threads run in real time, so those tests wait for a posted
 * message or a counter. The fixture's window notes each WM_WORK_DONE in done, and the last test
 * takes the device down under a running worker.
 */
#include "support/TestDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

using namespace platform;
using testing_support::TemporaryFolder;
using testing_support::TestDevice;

namespace {

constexpr uint32_t WM_WORK_DONE = WM_USER + 7;

struct WorkerTest : ::testing::Test {
    WorkerTest()
    {
        window = device->createWindow(u"TEST", u"Test",
                                      [this](Window& w, uint32_t message, uintptr_t wParam, intptr_t lParam) {
                                          if (message == WM_WORK_DONE)
                                              done.push_back(wParam);
                                          return w.defWindowProc(message, wParam, lParam);
                                      });
    }
    // Declared before device, whose initialiser needs its path.
    TemporaryFolder root;
    TestDevice device { root.path() };
    Window* window = nullptr;
    std::vector<uintptr_t> done;
};

TEST_F(WorkerTest, ScheduledCallbacksRunAtTheirDueTimeOnTheManualClockAndNeverBefore)
{
    std::vector<std::pair<int, uint64_t>> ran; // which callback, at what time
    // which is copied because note has long returned when the callback runs.
    auto note = [&](int which) { return [&, which] { ran.push_back({ which, device.clock().nowMs() }); }; };
    device->schedule(11000, note(1));
    device->schedule(300, note(2));
    device->schedule(300, note(3)); // due together: in the order scheduled
    Device::ScheduleId cancelled = device->schedule(500, note(4));

    device.advanceClock(299);
    EXPECT_TRUE(ran.empty());
    EXPECT_TRUE(device->cancelScheduled(cancelled));
    EXPECT_FALSE(device->cancelScheduled(cancelled));
    device.advanceClock(1);
    // The clock is now at 299 + 1 + 10699 = 10999, one millisecond before the first callback is
    // due.
    device.advanceClock(10699);
    std::vector<std::pair<int, uint64_t>> expected = { { 2, 300 }, { 3, 300 } };
    EXPECT_EQ(ran, expected);
    // The clock goes on to 15999, yet the callback must see 11000: a long advance stops at each
    // due time on the way.
    device.advanceClock(5000);
    expected.push_back({ 1, 11000 });
    EXPECT_EQ(ran, expected);
}

TEST_F(WorkerTest, ACallbackMayPostAndScheduleAgain)
{
    device->schedule(100, [&] {
        window->postMessage(WM_WORK_DONE, 1);
        device->schedule(100, [&] { window->postMessage(WM_WORK_DONE, 2); });
    });
    // The first callback runs at 100, and the delay of the second counts from there and not from
    // 150. It is due at 200, which the next 50 reach.
    device.advanceClock(150);
    EXPECT_EQ(done, std::vector<uintptr_t> { 1 });
    device.advanceClock(50);
    EXPECT_EQ(done, (std::vector<uintptr_t> { 1, 2 }));
}

TEST_F(WorkerTest, ATestWaitsForWhatAWorkerPostsInsteadOfSleeping)
{
    device->startWorker([this](std::stop_token) { window->postMessage(WM_WORK_DONE, 42); });
    ASSERT_TRUE(device.waitForPosted(std::chrono::seconds(10)));
    // waitForPosted also delivers the message, since done is filled without a further call.
    EXPECT_EQ(done, std::vector<uintptr_t> { 42 });
}

TEST_F(WorkerTest, ManyWorkersComeAndGo)
{
    std::atomic<int> finished { 0 };
    for (int i = 0; i < 50; ++i)
        device->startWorker([&](std::stop_token) { ++finished; });
    // Waiting for all 50 also makes sure that no worker still has to touch the local counter when
    // the test returns.
    while (done.empty() && finished < 50)
        std::this_thread::yield();
    device->startWorker([this](std::stop_token) { window->postMessage(WM_WORK_DONE, 50); });
    ASSERT_TRUE(device.waitForPosted(std::chrono::seconds(10)));
    EXPECT_EQ(finished, 50);
}

// A worker that is still running when the device goes away is asked to stop
// and waited for; what it posts on its way out lands in a device that still
// stands, and what it shares with the program it holds by shared ownership.
TEST(WorkerTeardownTest, AWorkerPostingWhileTheDeviceGoesAwayTouchesNothingGone)
{
    // Repeated because the worker may be at a different point each time the device goes away.
    for (int round = 0; round < 20; ++round) {
        TemporaryFolder root;
        auto device = std::make_unique<TestDevice>(root.path());
        Window* window = (*device)->createWindow(u"TEST", u"Test",
                                                 [](Window&, uint32_t, uintptr_t, intptr_t) { return intptr_t(0); });
        auto shared = std::make_shared<std::atomic<int>>(0);
        std::atomic<bool> started { false };
        (*device)->startWorker([window, shared, &started](std::stop_token token) {
            window->postMessage(WM_WORK_DONE, uintptr_t(++*shared));
            started = true;
            while (!token.stop_requested())
                window->postMessage(WM_WORK_DONE, uintptr_t(++*shared));
            // Posted after the stop request, so the window must outlive the worker while the
            // device is being destroyed.
            window->postMessage(WM_WORK_DONE, 0);
        });
        // Makes sure the worker has posted at least once, so shared is above 0 below.
        while (!started)
            std::this_thread::yield();
        device.reset();
        EXPECT_GT(shared->load(), 0);
        EXPECT_EQ(shared.use_count(), 1); // the worker and its copy are gone
    }
}

} // namespace
