/*
 * Checks how RegistryKey finds one key in a REGEDIT4 text file and returns its values as bytes.
 * The tests write such a file into a temporary folder and open KEY from it. They then compare the
 * bytes and status codes from queryValue, or expect the open itself to give nothing.
 */
#include "platform/Registry.h"
#include "support/TestDevice.h"

#include <gtest/gtest.h>

using namespace platform;
using testing_support::TemporaryFolder;
using testing_support::writeFile;

namespace {

const std::string KEY = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Melodex";

TEST(RegistryTest, ReadsValuesOfTheNamedKeyOnly)
{
    TemporaryFolder folder;
    auto file = folder.path() / "registry.reg";
    // The file spells the key and the value name in another case than the queries do, so both
    // lookups must ignore case. The other key comes first with the same value name, so a search
    // that ignored sections would return its "wrong".
    writeFile(file,
              "REGEDIT4\r\n\r\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n\"ownerID\"=\"wrong\"\r\n\r\n"
              "[hkey_local_machine\\software\\melodex]\r\n"
              "\"OwnerId\"=\"a\\\"b\\\\c\"\r\n"
              "\"count\"=dword:0000002a\r\n");
    auto key = RegistryKey::open(file, KEY);
    ASSERT_TRUE(key);

    std::vector<uint8_t> data;
    ASSERT_EQ(key->queryValue("ownerID", data, 256), ERROR_SUCCESS);
    // a " b \ c and the terminator, two bytes each.
    EXPECT_EQ(data, (std::vector<uint8_t> { 'a', 0, '"', 0, 'b', 0, '\\', 0, 'c', 0, 0, 0 }));
    ASSERT_EQ(key->queryValue("count", data, 256), ERROR_SUCCESS);
    // 0x2a is 42, stored as four bytes with the lowest first.
    EXPECT_EQ(data, (std::vector<uint8_t> { 42, 0, 0, 0 }));
    EXPECT_EQ(key->queryValue("missing", data, 256), ERROR_FILE_NOT_FOUND);
}

TEST(RegistryTest, ASizeLimitCountsUtf16BytesWithTheTerminator)
{
    TemporaryFolder folder;
    auto file = folder.path() / "registry.reg";
    writeFile(file,
              "REGEDIT4\n[" + KEY + "]\n\"fits\"=\"" + std::string(127, 'x') + "\"\n\"long\"=\"" + std::string(128, 'x')
                  + "\"\n");
    auto key = RegistryKey::open(file, KEY);
    ASSERT_TRUE(key);
    std::vector<uint8_t> data;
    // 127 characters and the terminator make 128 units of two bytes, exactly the 256 allowed. One
    // more character makes 258.
    EXPECT_EQ(key->queryValue("fits", data, 256), ERROR_SUCCESS);
    EXPECT_EQ(data.size(), 256u);
    EXPECT_EQ(key->queryValue("long", data, 256), ERROR_MORE_DATA);
}

TEST(RegistryTest, UnusableFilesHaveNoKeys)
{
    TemporaryFolder folder;
    struct Case {
        const char* name;
        std::string content;
    };
    // The binary case passes its length, 11, because its leading zero byte would otherwise end the
    // string at once.
    const Case cases[] = {
        { "no header", "[" + KEY + "]\n\"ownerID\"=\"1\"\n" },
        { "other key", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\"ownerID\"=\"1\"\n" },
        { "binary", std::string("\x00\xff\x10REGEDIT4", 11) },
        { "empty", "" },
    };
    for (const auto& c : cases) {
        auto file = folder.path() / "registry.reg";
        writeFile(file, c.content);
        EXPECT_FALSE(RegistryKey::open(file, KEY)) << c.name;
    }
    EXPECT_FALSE(RegistryKey::open(folder.path() / "missing.reg", KEY));
    EXPECT_FALSE(RegistryKey::open(folder.path(), KEY)) << "a folder, not a file";
}

} // namespace
