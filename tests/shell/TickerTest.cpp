// The scrolling line alone, on a window of the test's and the driven clock:
// when it rests, how far each step goes, where it turns and what a new start
// keeps.
#include "shell/Ticker.h"
#include "support/TestDevice.h"

#include <gtest/gtest.h>

using namespace platform;
using testing_support::TemporaryFolder;
using testing_support::TestDevice;

namespace {

constexpr uintptr_t PAUSE_TIMER = 11;
constexpr uintptr_t STEP_TIMER = 12;

class TickerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = device->createWindow(u"TEST", u"Ticker", [this](Window& w, uint32_t message, uintptr_t id, intptr_t) {
            if (message == WM_TIMER) {
                ticker->onTimer(id);
            } else if (message == WM_PAINT) {
                PaintStruct paint = w.beginPaint();
                w.endPaint(paint);
            }
            return intptr_t(0);
        });
        ticker = std::make_unique<Ticker>(*window, PAUSE_TIMER, STEP_TIMER);
        device.dispatchPending();
    }
    // The offset after each of `count` periods of `ms`.
    std::vector<int32_t> offsetsOver(int count, uint64_t ms)
    {
        std::vector<int32_t> offsets;
        for (int i = 0; i < count; ++i) {
            device.advanceClock(ms);
            offsets.push_back(ticker->offset());
        }
        return offsets;
    }
    TemporaryFolder root;
    TestDevice device { root.path() };
    Window* window = nullptr;
    std::unique_ptr<Ticker> ticker;
};

TEST_F(TickerTest, RestsTwoSecondsThenStepsFivePixelsEveryThreeTenthsAndTurnsPastEitherEnd)
{
    ticker->setOverflow(12);
    ticker->start();
    device.advanceClock(1999);
    EXPECT_EQ(ticker->offset(), 0) << "resting";
    EXPECT_FALSE(window->hasTimer(STEP_TIMER));
    device.advanceClock(1);
    EXPECT_TRUE(window->hasTimer(STEP_TIMER));
    EXPECT_FALSE(window->hasTimer(PAUSE_TIMER));
    // Out to one step past the end (12 pixels wider: 5, 10, 15), rest, back
    // to one step before the start.
    EXPECT_EQ(offsetsOver(3, 300), (std::vector<int32_t> { 5, 10, 15 }));
    EXPECT_TRUE(window->hasTimer(PAUSE_TIMER)) << "rests at the far end";
    EXPECT_EQ(offsetsOver(6, 300), (std::vector<int32_t> { 15, 15, 15, 15, 15, 15 })) << "for two seconds";
    device.advanceClock(200);
    EXPECT_EQ(offsetsOver(4, 300), (std::vector<int32_t> { 10, 5, 0, -5 }));
    EXPECT_TRUE(window->hasTimer(PAUSE_TIMER)) << "rests at the start";
    device.advanceClock(2000);
    EXPECT_EQ(offsetsOver(1, 300), (std::vector<int32_t> { 0 })) << "and sets out again";
}

TEST_F(TickerTest, StopGoesBackToTheStartAndKeepsTheDirection)
{
    ticker->setOverflow(3);
    ticker->start();
    device.advanceClock(2000 + 300);
    EXPECT_EQ(ticker->offset(), 5) << "past the end at once";
    ticker->stop();
    EXPECT_EQ(ticker->offset(), 0);
    EXPECT_FALSE(window->hasTimer(PAUSE_TIMER));
    EXPECT_FALSE(window->hasTimer(STEP_TIMER));
    device.advanceClock(5000);
    EXPECT_EQ(ticker->offset(), 0) << "nothing runs while stopped";
    // The run had turned: the next one goes back first.
    ticker->start();
    device.advanceClock(2000 + 300);
    EXPECT_EQ(ticker->offset(), -5);
    EXPECT_FALSE(ticker->onTimer(99)) << "another timer is not the ticker's";
}

} // namespace
