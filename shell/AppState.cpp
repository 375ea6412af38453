/*
 * Holds the one global state object and copies pictures by selecting them into its shared image
 * context.
 */
#include "AppState.h"

AppState appState;

void blitImage(platform::DeviceContext& target, platform::Bitmap& image, int32_t x, int32_t y)
{
    appState.imageDC.selectBitmap(&image);
    target.bitBlt(x, y, image.width(), image.height(), appState.imageDC, 0, 0);
}
