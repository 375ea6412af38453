#pragma once

#include <cstdint>

// Every screen the program can show, indexing the screen table directly.
// 0 and 2 name no screen.
enum ScreenId : int32_t {
    SCREEN_SPLASH = 1,
    SCREEN_MAIN_MENU = 3,
    SCREEN_LISTENING = 4,
    SCREEN_ANALYZING = 5,
    SCREEN_RESULTS = 6,
    SCREEN_SMS = 7,
    SCREEN_MANAGE = 8,
    SCREEN_HELP = 9,
    SCREEN_ERROR = 10,
    SCREEN_RECORD_ERROR = 11,
    SCREEN_COUNT = 12, // also stands for "no screen"
};
