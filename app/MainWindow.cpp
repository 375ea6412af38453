#include "MainWindow.h"

#include "ScreenTable.h"
#include "audio/AudioRecorder.h"
#include "audio/ListeningScreen.h"
#include "exchange/AnalyzingScreen.h"
#include "history/TagStore.h"
#include "resources/ResourceIds.h"
#include "shell/AppState.h"
#include "shell/Helpers.h"
#include "shell/Navigation.h"

#include <filesystem>

using namespace platform;

int melodexMain(Device& device, const Module& instance, int32_t showCommand)
{
    if (!initInstance(device, instance, showCommand))
        return 0;
    // The program ships no accelerator table, so every message is dispatched as it is.
    Message message;
    while (device.getMessage(message))
        device.dispatchMessage(message);
    // The recorder is process-wide, but its microphone stream belongs to the
    // device: a program closed while it records (a signal, the window closed)
    // lets it go now, while the device stands. A worker that still holds it
    // lets go when the device joins it.
    appState.recorder.reset();
    return int(message.wParam);
}

bool initInstance(Device& device, const Module& instance, int32_t showCommand)
{
    appState.device = &device;
    appState.appInstance = &instance;
    appState.screenTable = screenFactory;

    std::u16string title = instance.loadString(STR_WINDOW_TITLE).value_or(u"");
    std::u16string className = instance.loadString(STR_WINDOW_CLASS).value_or(u"");

    // A second start only brings the running instance forward and leaves
    // everything of it alone, its log included.
    if (auto running = device.findWindow(className, title)) {
        device.setForegroundWindow(*running);
        return false;
    }

    Window* window = device.createWindow(className, title, windowProc);
    if (!window)
        return false;
    appState.mainWindow = window;
    appState.currentScreen = SCREEN_COUNT;

    // The window covers the rectangle the device gave it, from its top edge.
    appState.clientRect = window->clientRect();
    appState.clientRect.top = window->windowRect().top;
    window->moveWindow(appState.clientRect.left, appState.clientRect.top,
                       appState.clientRect.right - appState.clientRect.left,
                       appState.clientRect.bottom - appState.clientRect.top, false);

    appState.imageDC = DeviceContext();
    appState.backBufferBitmap = std::make_unique<Bitmap>(BACK_BUFFER_SIZE, BACK_BUFFER_SIZE);
    appState.backBuffer = DeviceContext(appState.backBufferBitmap.get());
    appState.navTop = -1;

    std::error_code ignored;
    std::filesystem::create_directories(device.filePath("\\Application Data\\Melodex"), ignored);
    appState.logFile.reset(std::fopen(device.filePath("\\Application Data\\Melodex\\log.txt").c_str(), "w"));
    logMessage("Melodex starting up\r\n");
    // This is the only instance, and nothing saves yet: what a save cut short
    // by a crash left behind can go.
    TagStore::onDevice(device).removeLeftovers();

    appState.softKeyBar = std::make_unique<SoftKeyBar>();
    loadSettings();
    switchScreen(SCREEN_SPLASH);

    window->showWindow(showCommand);
    window->updateWindow();
    return true;
}

namespace {

intptr_t onPaint(Window& window)
{
    if (!window.getUpdateRect())
        return 0;
    PaintStruct paint = window.beginPaint();
    Rect client = appState.mainWindow->clientRect();
    if (MelodexScreen* screen = currentScreen())
        screen->paint(paint, client);
    window.endPaint(paint);
    return 0;
}

intptr_t onKeyUp(Window& window, uintptr_t key, intptr_t keyData)
{
    // Talk and the volume keys belong to the phone, never to a screen.
    if (key == VK_F3 || key == VK_VOLUME_UP || key == VK_VOLUME_DOWN)
        return window.defWindowProc(WM_KEYUP, key, keyData);
    MelodexScreen* screen = currentScreen();
    if (!screen)
        return 1;
    return screen->onKey(uint32_t(key), keyData);
}

} // namespace

intptr_t windowProc(Window& window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    switch (message) {
    case WM_CREATE: {
        // The right and bottom edges go in as width and height; start-up's own
        // move corrects the size from the client area this leaves.
        Rect r = window.windowRect();
        window.moveWindow(r.left, r.top, r.right, r.bottom, true);
        return 0;
    }
    case WM_DESTROY:
        appState.device->postQuitMessage(0);
        return 0;
    case WM_ACTIVATE:
        // Whatever the activation state: this is how a hidden window comes back.
        window.showWindow(SW_SHOWNORMAL);
        window.bringToTop();
        return 0;
    case WM_PAINT:
        return onPaint(window);
    case WM_KEYUP:
        return onKeyUp(window, wParam, lParam);
    case WM_COMMAND:
        return window.defWindowProc(message, wParam, lParam);
    case WM_TIMER:
        if (MelodexScreen* screen = currentScreen())
            screen->onTimer(wParam, lParam);
        return 0;
    case MM_WIM_DATA:
        logMessage("Melodex: got MM_WIM_DATA message\r\n");
        if (appState.recorder)
            appState.recorder->finishRecording();
        // The listening screen hears of it whether or not it is current.
        if (auto* listening = dynamic_cast<ListeningScreen*>(appState.screens[SCREEN_LISTENING].get()))
            listening->onRecordingFinished();
        return 0;
    case WM_APP_SHOW_SCREEN:
        // A worker's request for a screen (a recording that could not start).
        switchScreen(ScreenId(wParam));
        return 0;
    case WM_USER:
        if (MelodexScreen* screen = currentScreen())
            screen->onUserMessage();
        return 0;
    case WM_UPLOAD_FAILED:
        AnalyzingScreen::onUploadFailed(wParam);
        return 0;
    case WM_ALBUM_ART_FETCHED:
        AnalyzingScreen::onAlbumArtFetched(wParam);
        return 0;
    default:
        // Close requests, key presses and everything else change nothing.
        return 1;
    }
}
