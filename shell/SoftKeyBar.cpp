/*
 * Draws the bar over the bottom of the main window's client area, with the labels loaded last.
 * Loading needs appState.appInstance, drawing appState.mainWindow.
 */
#include "SoftKeyBar.h"

#include "AppState.h"
#include "platform/Images.h"

SoftKeyBar::SoftKeyBar()
    : m_brush { platform::rgb(0, 119, 192) }
{
}

void SoftKeyBar::setLeftImage(int32_t gifId)
{
    m_leftImage = platform::loadImageResource(*appState.appInstance, gifId);
}

void SoftKeyBar::setRightImage(int32_t gifId)
{
    m_rightImage = platform::loadImageResource(*appState.appInstance, gifId);
}

void SoftKeyBar::draw(platform::DeviceContext& dc)
{
    platform::Rect bar = appState.mainWindow->clientRect();
    bar.top = bar.bottom - HEIGHT;
    dc.fillRect(bar, m_brush);
    if (m_leftImage)
        blitImage(dc, *m_leftImage, bar.left + LABEL_MARGIN, bar.top);
    // Placed by its right edge: with bar.right 240 and a picture 50 wide, it starts at 180.
    if (m_rightImage)
        blitImage(dc, *m_rightImage, bar.right - LABEL_MARGIN - m_rightImage->width(), bar.top);
}
