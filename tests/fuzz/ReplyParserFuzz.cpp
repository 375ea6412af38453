// libFuzzer target for the reply parser: any body, with nothing after it,
// must neither crash nor be read past its end (the address checker stops the
// run), and every value found must stand between its own tags, the first of
// each, in the element text.
#include "exchange/ReplyParser.h"

#include <cstdlib>

namespace {

void checkValue(const ReplyParser& parser, const char* name, const std::string& value, bool found)
{
    std::string opening = std::string("<") + name + ">";
    int32_t at = parser.findTag(opening);
    std::string around = opening + value + "</" + name + ">";
    if (found && (at < 0 || parser.elementText().substr(size_t(at), around.size()) != around))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ReplyParser parser({ data, size });
    ReplyElements elements;
    bool record = parser.parse(elements);
    if (!elements.artist.empty())
        checkValue(parser, "ARTIST", elements.artist, true);
    checkValue(parser, "FULL_SONG", elements.fullSong, elements.fullSongFound);
    if (elements.fullSongFound && !record)
        std::abort();
    return 0;
}
