/*
 * Feeds arbitrary bytes to the script parser as a file, whatever it answers.
 */
#include "FuzzFile.h"
#include "platform/headless/Script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<platform::ScriptCommand> commands;
    std::string error;
    platform::parseScript(writeFuzzFile(data, size), commands, error);
    return 0;
}
