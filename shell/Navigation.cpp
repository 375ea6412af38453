/*
 * Moves the program between screens, which are made on first use and then kept in appState. The
 * stack only remembers ids: popScreen shows nothing itself, and its caller passes the result to
 * switchScreen, which ignores the SCREEN_COUNT of an empty stack.
 */
#include "Navigation.h"

#include "AppState.h"

MelodexScreen* currentScreen()
{
    ScreenId id = appState.currentScreen;
    if (id < 0 || id >= SCREEN_COUNT)
        return nullptr;
    return appState.screens[size_t(id)].get();
}

void switchScreen(ScreenId id)
{
    if (id < 0 || id >= SCREEN_COUNT || id == appState.currentScreen)
        return;
    auto& slot = appState.screens[size_t(id)];
    ScreenFactory factory = appState.screenTable ? appState.screenTable(id) : nullptr;
    // Checked before the old screen is deactivated, so a refused switch leaves it running.
    if (!slot && !factory)
        return;
    if (MelodexScreen* old = currentScreen())
        old->deactivate();
    if (!slot)
        slot = factory(*appState.appInstance, *appState.mainWindow);
    // Set before activate, so the new screen is already the current one while it starts.
    appState.currentScreen = id;
    slot->activate();
    appState.mainWindow->redraw(platform::RDW_INVALIDATE | platform::RDW_INTERNALPAINT);
}

void pushScreen(ScreenId id)
{
    // With navTop at 9 all ten places are taken, and a further id is dropped.
    if (appState.navTop == NAV_STACK_CAPACITY - 1)
        return;
    if (appState.navTop >= 0 && appState.navStack[size_t(appState.navTop)] == id)
        return;
    appState.navStack[size_t(++appState.navTop)] = id;
}

ScreenId popScreen()
{
    if (appState.navTop < 0)
        return SCREEN_COUNT;
    return appState.navStack[size_t(appState.navTop--)];
}

void requestScreen(ScreenId id)
{
    appState.mainWindow->postMessage(WM_APP_SHOW_SCREEN, uintptr_t(id));
}
