// libFuzzer target for the .dat reader: any bytes, read with nothing after
// them, must neither crash nor be read past their end (the address checker
// stops the run), and what was read must write back as the start of them.
#include "history/TagFile.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TagRecord record;
    if (!TagFile::decode({ data, size }, record))
        return 0;
    std::string again = TagFile::encode(record);
    if (again.size() > size || std::memcmp(again.data(), data, again.size()) != 0)
        std::abort();
    return 0;
}
