#pragma once

#include "platform/Device.h"
#include "platform/Module.h"
#include "platform/Window.h"

#include <cstdint>

// The program's entry: start-up, then the message loop until the quit
// request. Returns the exit code (0 also when another instance is running).
int melodexMain(platform::Device&, const platform::Module& instance, int32_t showCommand);

// One-time start-up; false when the program must end at once.
bool initInstance(platform::Device&, const platform::Module& instance, int32_t showCommand);

// The single entry for the main window's messages.
intptr_t windowProc(platform::Window&, uint32_t message, uintptr_t wParam, intptr_t lParam);
