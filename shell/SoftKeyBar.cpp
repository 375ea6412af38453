#include "SoftKeyBar.h"

#include "AppState.h"
#include "platform/Images.h"

SoftKeyBar::SoftKeyBar()
    : brush { platform::rgb(0, 119, 192) }
{
}

void SoftKeyBar::setLeftImage(int32_t gifId)
{
    leftImage = platform::loadImageResource(*appState.appInstance, gifId);
}

void SoftKeyBar::setRightImage(int32_t gifId)
{
    rightImage = platform::loadImageResource(*appState.appInstance, gifId);
}

void SoftKeyBar::draw(platform::DeviceContext& dc)
{
    platform::Rect bar = appState.mainWindow->clientRect();
    bar.top = bar.bottom - HEIGHT;
    dc.fillRect(bar, brush);
    if (leftImage)
        blitImage(dc, *leftImage, bar.left + LABEL_MARGIN, bar.top);
    if (rightImage)
        blitImage(dc, *rightImage, bar.right - LABEL_MARGIN - rightImage->width(), bar.top);
}
