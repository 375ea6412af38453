#pragma once

#include "MelodexScreen.h"
#include "Navigation.h"
#include "ScreenId.h"
#include "SoftKeyBar.h"
#include "platform/Bitmap.h"
#include "platform/Device.h"
#include "platform/DeviceContext.h"
#include "platform/Module.h"
#include "platform/Window.h"

#include <array>
#include <cstdio>
#include <memory>
#include <string>

constexpr int32_t NAV_STACK_CAPACITY = 10;
// Every screen composes into one bitmap of this size, whatever the display.
constexpr int32_t BACK_BUFFER_SIZE = 320;

class AudioRecorder;

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

// The one record of process-wide state. Everything in it lives until the
// process ends; only the main thread touches it, except where a field says so.
struct AppState {
    platform::Device* device = nullptr; // the device the program runs on
    const platform::Module* appInstance = nullptr;
    platform::Window* mainWindow = nullptr;
    ScreenId currentScreen = SCREEN_COUNT;
    platform::Rect clientRect;
    std::unique_ptr<platform::Bitmap> backBufferBitmap;
    platform::DeviceContext backBuffer;
    platform::DeviceContext imageDC;
    // Written by the main thread and the upload worker, one whole text per write.
    std::unique_ptr<FILE, FileCloser> logFile;
    std::array<std::unique_ptr<MelodexScreen>, SCREEN_COUNT> screens;
    // The program's screens by id; ids it has no screen for are ignored.
    ScreenTable screenTable = nullptr;
    int32_t navTop = -1;
    std::array<ScreenId, NAV_STACK_CAPACITY> navStack {};
    std::unique_ptr<SoftKeyBar> softKeyBar;
    // Set once before any worker starts; read-only afterwards.
    std::u16string ownerId;
    // Created by the first listening pass on the main thread and kept; the
    // recording and upload workers hold their own reference while they run.
    std::shared_ptr<AudioRecorder> recorder;
};

extern AppState appState;

// Copies a picture at its own size to (x, y) through the image context.
void blitImage(platform::DeviceContext& target, platform::Bitmap& image, int32_t x, int32_t y);
