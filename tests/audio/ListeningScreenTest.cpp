#include "audio/ListeningScreen.h"
#include "app/ScreenTable.h"
#include "audio/AudioRecorder.h"
#include "exchange/AnalyzingScreen.h"
#include "platform/Images.h"
#include "resources/Programs.h"
#include "resources/ResourceIds.h"
#include "shell/Navigation.h"
#include "support/AppFixture.h"

using namespace platform;
using testing_support::AppFixture;
using testing_support::findDifference;

namespace {

// Real time, not the device's clock: it bounds each wait for the worker, so a worker that never
// acts fails the test instead of hanging it.
constexpr auto WORKER_LIMIT = std::chrono::seconds(10);

// Stands in for the analyzing and results screens and counts its entries.
class StandInScreen : public MelodexScreen {
public:
    using MelodexScreen::MelodexScreen;
    void activate() override { ++activations; }
    int activations = 0;
};

ScreenFactory withStandIns(ScreenId id)
{
    if (id == SCREEN_ANALYZING || id == SCREEN_RESULTS)
        return [](const Module& instance, Window& window) -> std::unique_ptr<MelodexScreen> {
            return std::make_unique<StandInScreen>(instance, window);
        };
    // Every other id keeps the program's own screen, so the menu, listening and error screens are
    // real.
    return screenFactory(id);
}

class ListeningScreenTest : public AppFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(start());
        // Leaves the device's clock at 3000 when the menu is up; times asserted later count from
        // there.
        advance(3000);
        ASSERT_EQ(screen(), SCREEN_MAIN_MENU);
        appState.screenTable = withStandIns;
    }
    // The cast is unchecked and the entry is dereferenced, so call this only after the listening
    // screen has been entered.
    ListeningScreen& listening() { return *static_cast<ListeningScreen*>(appState.screens[SCREEN_LISTENING].get()); }
    int activationsOf(ScreenId id)
    {
        // The cast holds only for the two ids that withStandIns replaces, and only while that
        // table is set. A screen not opened yet has a null entry and counts as zero activations.
        auto* standIn = static_cast<StandInScreen*>(appState.screens[id].get());
        return standIn ? standIn->activations : 0;
    }
    // ID song! in the main menu.
    void enterFromMenu()
    {
        press(VK_RETURN);
        ASSERT_EQ(screen(), SCREEN_LISTENING);
    }
    // The rest of the prompt's three seconds, then the worker's start of the device.
    void reachRecording(uint64_t promptLeftMs = 3000)
    {
        // Read before the clock moves, because the worker may start the device during the advance.
        // Comparing with the earlier count lets one test record several times.
        int starts = device.capture->counts().starts;
        advance(promptLeftMs);
        // The phase has changed by the time the advance returns, but the device is started by the
        // worker. Without the wait that follows, a test could move the clock on before the
        // recording had begun.
        ASSERT_EQ(listening().currentPhase(), LISTEN_RECORDING);
        ASSERT_TRUE(device.capture->waitUntil([&](const auto& c) { return c.starts == starts + 1; }, WORKER_LIMIT));
    }
    void expectPicture(int32_t id, int32_t x, int32_t y)
    {
        auto picture = loadImageResource(melodexModule(), id);
        ASSERT_TRUE(picture);
        EXPECT_EQ(findDifference(frame(), *picture, x, y), std::nullopt) << id;
    }
    size_t count(const std::string& text)
    {
        std::string all = log();
        size_t n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
            ++n;
        return n;
    }
};

TEST_F(ListeningScreenTest, ThePromptShowsForThreeSecondsThenTheCuePlaysAndRecordingBegins)
{
    enterFromMenu();
    expectPicture(IMG_PRODUCT_BANNER, 120 - 160, 0);
    // The prompt is centred below the 46-pixel title: 274 / 2 - 150 / 2 = 62, so its top is at
    // 108.
    expectPicture(IMG_LISTEN_PROMPT, 0, 46 + ((320 - 46) / 2 - 150 / 2));

    advance(2999);
    EXPECT_EQ(listening().currentPhase(), LISTEN_PROMPT);
    EXPECT_TRUE(device.sound->played().empty());
    EXPECT_EQ(device.capture->counts().opens, 0);

    reachRecording(1);
    auto played = device.sound->played();
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(played[0].soundId, SND_LISTENING);
    // 3000 from SetUp, then 2999 and 1 here.
    EXPECT_EQ(played[0].atMs, 6000u) << "at the end of the prompt";

    // Title, caption in the first third below it, strip in the middle third,
    // badge bottom right, Cancel bottom left.
    pump();
    // Integer division gives 91, which puts the caption's top at 46 + (45 - 22) = 69 and the
    // strip's at 46 + 91 + (45 - 31) = 151.
    int32_t third = (320 - 46) / 3;
    expectPicture(IMG_PRODUCT_BANNER, 120 - 160, 0);
    expectPicture(IMG_CAPTION_LISTENING, 120 - 172 / 2, 46 + (third / 2 - 45 / 2));
    expectPicture(IMG_WAVE_STRIP, 0, 46 + third + (third / 2 - 63 / 2));
    expectPicture(IMG_LOGO_BADGE, 240 - 73, 320 - 51);
    expectPicture(IMG_CANCEL_LABEL, 20, 320 - 23);
}

TEST_F(ListeningScreenTest, TheStripScrollsFifteenPixelsEveryTenthOfASecondAndWraps)
{
    enterFromMenu();
    reachRecording();
    std::vector<int32_t> offsets, expected;
    for (int32_t step = 1; step <= 23; ++step) {
        advance(100);
        offsets.push_back(listening().currentStripOffset());
        expected.push_back(step <= 21 ? step * 15 : (step - 22) * 15);
    }
    EXPECT_EQ(offsets, expected); // 15 ... 315, then 0 (330 > 320), then 15
    // The strip is drawn twice, shifted left by the offset.
    int32_t third = (320 - 46) / 3;
    // The loop ends on step 23 with offset 15. Ending on step 22 would leave the strip at 0 and
    // show no shift.
    expectPicture(IMG_WAVE_STRIP, -15, 46 + third + (third / 2 - 63 / 2));
}

TEST_F(ListeningScreenTest, EscapeAndTheLeftSoftKeyCancelInEitherPhaseOtherKeysDoNothing)
{
    for (uint32_t key : { VK_ESCAPE, VK_F1 }) {
        for (bool recording : { false, true }) {
            SCOPED_TRACE(::testing::Message() << "key " << key << (recording ? " recording" : " prompt"));
            enterFromMenu();
            if (recording)
                reachRecording();
            for (uint32_t other : { VK_F2, VK_RETURN, VK_UP, VK_DOWN, VK_LEFT, VK_RIGHT })
                press(other);
            EXPECT_EQ(screen(), SCREEN_LISTENING);
            // Marks the end of the log so that only lines added by this pass's cancel are
            // examined; earlier passes wrote the same ones.
            size_t before = log().size();
            int closes = device.capture->counts().closes;
            press(key);
            EXPECT_EQ(screen(), SCREEN_MAIN_MENU);
            std::string added = log().substr(before);
            // Searching backwards from position 0 makes this a starts-with test: the screen's line
            // must come before any from the recorder.
            EXPECT_EQ(added.rfind("ListeningScreen::cancelRecording: cancelling recording\r\n", 0), 0u) << added;
            if (recording) {
                EXPECT_NE(added.find("AudioRecorder::cancelRecording: closing\r\n"), std::string::npos);
                EXPECT_EQ(device.capture->counts().closes, closes + 1);
            } else if (appState.recorder) {
                // The recorder may still be null when a pass is cancelled in its prompt, and then
                // there is no such line to expect.
                EXPECT_NE(added.find("AudioRecorder::cancelRecording: no recording in progress!\r\n"),
                          std::string::npos);
            }
            // The returned buffer's MM_WIM_DATA changes no screen.
            advance(15000);
            EXPECT_EQ(screen(), SCREEN_MAIN_MENU);
            // The 15000 ms exceed a whole pass, 3000 of prompt and 11000 of recording, so anything
            // the cancel left running would have shown itself.
            EXPECT_EQ(activationsOf(SCREEN_ANALYZING), 0);
        }
    }
    // Two passes were cancelled while recording, two before.
    EXPECT_EQ(device.sound->played().size(), 2u);
    EXPECT_EQ(device.capture->counts().starts, 2);
}

TEST_F(ListeningScreenTest, ACompletedRecordingLeadsToTheAnalyzingScreenOnce)
{
    enterFromMenu();
    reachRecording();
    // One millisecond short of the eleven-second recording, so the next advance pins its end
    // exactly.
    advance(10999);
    EXPECT_EQ(screen(), SCREEN_LISTENING);
    advance(1);
    EXPECT_EQ(screen(), SCREEN_ANALYZING);
    advance(30000);
    EXPECT_EQ(activationsOf(SCREEN_ANALYZING), 1);
    EXPECT_EQ(count("Melodex: got MM_WIM_DATA message\r\n"), 1u);
    EXPECT_EQ(appState.recorder->state(), RECORDING_IDLE);
}

TEST_F(ListeningScreenTest, TheProgramsAnalyzingScreenTakesOverTheFinishedPass)
{
    // Has to be set before the analyzing screen is first opened, since the screen is made from the
    // table in force then.
    appState.screenTable = screenFactory; // the program as it is
    enterFromMenu();
    reachRecording();
    advance(11000);
    ASSERT_NE(dynamic_cast<AnalyzingScreen*>(appState.screens[SCREEN_ANALYZING].get()), nullptr);
    // No service listens here: the upload fails on its worker at whatever
    // moment the machine allows, and its news brings the error screen. Wait
    // for that news rather than race it.
    while (screen() == SCREEN_ANALYZING)
        ASSERT_TRUE(device.waitForPosted(WORKER_LIMIT));
    EXPECT_EQ(screen(), SCREEN_ERROR);
    EXPECT_NE(log().find("HTTPHandler::setupConnection: Couldn't establish the connection!"), std::string::npos)
        << "the analyzing screen sent the pass";
}

TEST_F(ListeningScreenTest, APassOpenedFromResultsComesBackThereAfterACancelDuringRecording)
{
    switchScreen(SCREEN_RESULTS);
    switchScreen(SCREEN_LISTENING);
    pushScreen(SCREEN_RESULTS);
    reachRecording();
    press(VK_ESCAPE);
    // The key goes to the main menu; the buffer handed back then brings results.
    EXPECT_EQ(screen(), SCREEN_RESULTS);
    // One activation from the switch at the top and one from the return; pushing the screen does
    // not activate it.
    EXPECT_EQ(activationsOf(SCREEN_RESULTS), 2);
    EXPECT_EQ(count("Melodex: got MM_WIM_DATA message\r\n"), 1u);
}

TEST_F(ListeningScreenTest, ACancelDuringThePromptDoesNotSwallowTheNextRecording)
{
    enterFromMenu();
    advance(1000);
    press(VK_ESCAPE);
    ASSERT_EQ(screen(), SCREEN_MAIN_MENU);
    enterFromMenu();
    reachRecording();
    advance(11000);
    // A cancellation still standing from the first pass would have stopped this recording from
    // starting or finishing.
    EXPECT_EQ(screen(), SCREEN_ANALYZING);
}

TEST_F(ListeningScreenTest, ACancelWhileTheWorkerIsStartingLeavesNoRecordingRunning)
{
    device.capture->holdOpens(true);
    // Lets the open go on every way out, including an ASSERT that returns early; otherwise the
    // worker would stay held in it.
    struct Release {
        platform::HeadlessCapture* capture;
        ~Release() { capture->holdOpens(false); }
    } release { device.capture };

    enterFromMenu();
    advance(3000); // the worker is now on its way into the device's open
    press(VK_ESCAPE);
    ASSERT_EQ(screen(), SCREEN_MAIN_MENU);
    // Released only after the cancel has been handled, so the worker comes out of the open to find
    // its pass already cancelled. It must then close the device without starting it.
    device.capture->holdOpens(false);
    ASSERT_TRUE(device.capture->waitUntil([](const auto& c) { return c.closes == 1; }, WORKER_LIMIT));
    EXPECT_EQ(device.capture->counts().starts, 0);
    advance(15000);
    EXPECT_EQ(count("AudioRecorder::recordAudio: cancelled before recording began\r\n"), 1u);
    EXPECT_EQ(count("Melodex: got MM_WIM_DATA message\r\n"), 0u);
    EXPECT_EQ(screen(), SCREEN_MAIN_MENU);
}

TEST_F(ListeningScreenTest, ARecordingThatCannotStartShowsTheRecordingErrorScreen)
{
    // Set before the pass begins, because the worker opens the device as soon as the prompt ends.
    device.capture->setOpenFailure(MMSYSERR_NODRIVER);
    enterFromMenu();
    advance(3000);
    // The worker's request may already have been delivered while time passed.
    while (screen() != SCREEN_RECORD_ERROR && device.waitForPosted(WORKER_LIMIT))
        ;
    // The loop also ends when a wait runs out with no message posted, and this check then reports
    // it.
    EXPECT_EQ(screen(), SCREEN_RECORD_ERROR);
    EXPECT_EQ(count("AudioRecorder::handleRecordError: no driver!\r\n"), 1u);
    EXPECT_EQ(appState.recorder->state(), RECORDING_IDLE);
}

} // namespace
