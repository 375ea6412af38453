#pragma once

#include <cstdint>

namespace platform {

class Window;

// A window message as the phone's window manager delivers it.
struct Message {
    Window* window = nullptr;
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
};

// Message numbers, with the phone's values.
enum MessageId : uint32_t {
    WM_CREATE = 0x0001,
    WM_DESTROY = 0x0002,
    WM_ACTIVATE = 0x0006,
    WM_PAINT = 0x000F,
    WM_CLOSE = 0x0010,
    WM_QUIT = 0x0012,
    WM_KEYDOWN = 0x0100,
    WM_KEYUP = 0x0101,
    WM_COMMAND = 0x0111,
    WM_TIMER = 0x0113,
    MM_WIM_DATA = 0x03C0,
    WM_USER = 0x0400,
    WM_APP = 0x8000, // the first of the program's own messages
};

enum ActivationState : uintptr_t {
    WA_INACTIVE = 0,
    WA_ACTIVE = 1,
};

// Virtual-key codes of the keys the phone has.
enum VirtualKey : uint32_t {
    VK_LBUTTON = 1, // keys of some phones that stand for a soft key
    VK_RBUTTON = 2,
    VK_BACK = 8,
    VK_CLEAR = 12,
    VK_RETURN = 13,
    VK_ESCAPE = 27,
    VK_LEFT = 37,
    VK_UP = 38,
    VK_RIGHT = 39,
    VK_DOWN = 40,
    VK_DELETE = 46,
    VK_0 = 48,
    VK_9 = 57,
    VK_LWIN = 91,
    VK_RWIN = 92,
    VK_F1 = 112, // left soft key
    VK_F2 = 113, // right soft key
    VK_F3 = 114, // Talk
    VK_VOLUME_DOWN = 174,
    VK_VOLUME_UP = 175,
};

enum ShowCommand : int32_t {
    SW_HIDE = 0,
    SW_SHOWNORMAL = 1,
    SW_SHOW = 5,
};

enum RedrawFlags : uint32_t {
    RDW_INVALIDATE = 0x1,
    RDW_INTERNALPAINT = 0x2,
};

} // namespace platform
