#pragma once

#include "MelodexScreen.h"
#include "ScreenId.h"
#include "platform/Messages.h"

#include <memory>

// Makes screen id current: the old screen is deactivated, the new one is
// created on first use, activated, and the whole window is repainted later.
// Ids that name no screen, and the current id, change nothing.
void switchScreen(ScreenId id);
// The navigation stack: at most ten ids, never the same id twice on top.
void pushScreen(ScreenId id);
// The top id, or SCREEN_COUNT when the stack is empty.
ScreenId popScreen();

// The message with which a worker asks the main window for a screen (wParam:
// the ScreenId); workers never switch screens themselves.
constexpr uint32_t WM_APP_SHOW_SCREEN = platform::WM_APP + 1;
// Posts that request from any thread; the main window then calls switchScreen(id).
void requestScreen(ScreenId id);

// The current screen, or none before the first switch.
MelodexScreen* currentScreen();

using ScreenFactory = std::unique_ptr<MelodexScreen> (*)(const platform::Module&, platform::Window&);
// How to make the screen of id, or none when the program has no screen of that
// id. The program provides its table at start-up (AppState::screenTable).
using ScreenTable = ScreenFactory (*)(ScreenId id);
