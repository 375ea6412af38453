#include "platform/Images.h"

// Album art arrives from outside; whatever it holds, decoding gives a
// picture within the size limit or none.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto bitmap = platform::decodeGif({ data, size });
    if (bitmap && int64_t(bitmap->width()) * bitmap->height() > platform::MAX_IMAGE_PIXELS)
        __builtin_trap();
    return 0;
}
