#pragma once

#include "platform/Bitmap.h"
#include "platform/DeviceContext.h"
#include "resources/ResourceIds.h"

#include <cstdint>
#include <memory>

// The blue bar along the bottom of most screens, with a label picture for
// each soft key. One bar is shared by all screens; it keeps the last labels
// set until a screen sets new ones.
class SoftKeyBar {
public:
    static constexpr int32_t HEIGHT = SOFT_KEY_BAR_HEIGHT;
    static constexpr int32_t LABEL_MARGIN = 10;

    SoftKeyBar();

    // Loads picture gifId as the label; an id with no picture (-1 by
    // convention) leaves that side empty.
    void setLeftImage(int32_t gifId);
    void setRightImage(int32_t gifId);
    void draw(platform::DeviceContext&);
    int32_t height() const { return HEIGHT; }

private:
    platform::Brush m_brush;
    std::unique_ptr<platform::Bitmap> m_leftImage;
    std::unique_ptr<platform::Bitmap> m_rightImage;
};
