#pragma once

#include "platform/DeviceContext.h"
#include "platform/Module.h"
#include "platform/Window.h"

#include <cstdint>
#include <memory>
#include <string_view>

struct TagRecord;

// The base of every screen. A screen's constructor only loads its pictures
// and sets its fields; everything that changes state happens in the
// operations below, which the main window calls on the current screen.
class MelodexScreen {
public:
    MelodexScreen(const platform::Module& instance, platform::Window& window)
        : m_instance(instance)
        , m_window(window)
    {
    }
    virtual ~MelodexScreen() = default;
    MelodexScreen(const MelodexScreen&) = delete;
    MelodexScreen& operator=(const MelodexScreen&) = delete;

    virtual void paint(platform::PaintStruct&, const platform::Rect& clientRect);
    // The result is the window procedure's answer to the key release.
    virtual int32_t onKey(uint32_t key, intptr_t keyData);
    virtual void onTimer(uintptr_t timerId, intptr_t timerData);
    virtual void onUserMessage();
    virtual void activate();
    virtual void deactivate();
    // Fill the rectangle white.
    virtual void fillBackground(platform::DeviceContext&, const platform::Rect&);
    virtual void fillWindowBackground(platform::PaintStruct&, const platform::Rect&);

    // Data handed to a screen right after switching to it, so that the screen
    // handing it over needs to know only the id of the one it hands to.
    // Screens that show no record or message ignore them.
    // By value: the screens that take a record keep it.
    virtual void setRecord(std::shared_ptr<TagRecord>) { } // NOLINT(performance-unnecessary-value-param)
    virtual void setMessage(std::u16string_view) { }

protected:
    const platform::Module& m_instance;
    platform::Window& m_window;
};
