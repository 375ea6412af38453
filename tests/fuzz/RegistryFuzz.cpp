/*
 * Feeds each input to the registry reader as a file and, if the key opens, queries one value.
 */
#include "FuzzFile.h"
#include "platform/Registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto key = platform::RegistryKey::open(writeFuzzFile(data, size), "HKEY_LOCAL_MACHINE\\SOFTWARE\\Melodex");
    if (key) {
        std::vector<uint8_t> value;
        key->queryValue("ownerID", value, 256);
    }
    return 0;
}
