/*
 * Maps a screen id to the function that builds that screen. Nothing is constructed here: the
 * caller gets a function pointer and calls it with the module and window.
 */
#include "ScreenTable.h"

#include "MainMenuScreen.h"
#include "SplashScreen.h"
#include "audio/ListeningScreen.h"
#include "exchange/AnalyzingScreen.h"
#include "history/ManageScreen.h"
#include "info/ErrorScreen.h"
#include "info/HelpScreen.h"
#include "results/ResultsScreen.h"
#include "results/SMSScreen.h"

namespace {

// Each instantiation has the one signature ScreenFactory needs, whatever the screen's class, so
// its address can be returned directly.
template<typename Screen>
std::unique_ptr<MelodexScreen> make(const platform::Module& instance, platform::Window& window)
{
    return std::make_unique<Screen>(instance, window);
}

} // namespace

// The screens the program has; an id missing here names no screen.
ScreenFactory screenFactory(ScreenId id)
{
    switch (id) {
    case SCREEN_SPLASH:
        return make<SplashScreen>;
    case SCREEN_MAIN_MENU:
        return make<MainMenuScreen>;
    case SCREEN_RESULTS:
        return make<ResultsScreen>;
    case SCREEN_SMS:
        return make<SMSScreen>;
    case SCREEN_MANAGE:
        return make<ManageScreen>;
    case SCREEN_HELP:
        return make<HelpScreen>;
    case SCREEN_LISTENING:
        return make<ListeningScreen>;
    case SCREEN_ANALYZING:
        return make<AnalyzingScreen>;
    // Both ids share a class, and the factory is not told which of them was asked for.
    case SCREEN_ERROR:
    case SCREEN_RECORD_ERROR:
        return make<ErrorScreen>;
    default:
        return nullptr;
    }
}
