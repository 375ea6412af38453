/*
 * Keeps each tag as a numbered .dat file with an optional .jpg beside it, and a counter file for
 * the next number. A new tag takes its number from nextTagNumber, then goes through saveTag, which
 * also prunes the lowest numbers above the limit. Age is judged by number alone, so new numbers
 * must lie above all saved ones. The folder is scanned afresh through tagFileNames for counting,
 * listing, pruning and numbering; no list of tags is held in memory.
 */
#include "TagStore.h"

#include "TagFile.h"
#include "platform/Device.h"
#include "shell/Helpers.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>

namespace {

std::string numberedName(int32_t tagNumber, const char* extension)
{
    return std::to_string(tagNumber) + extension;
}

void logLine(const std::string& text)
{
    logMessage((text + "\r\n").c_str());
}

// Reads the whole file, or none when it cannot be read or is larger than limit.
std::optional<std::string> readWhole(const std::filesystem::path& path, size_t limit)
{
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file)
        return std::nullopt;
    std::string bytes;
    char chunk[4096];
    // fread gives 0 both at the end of the file and on an error; ferror tells them apart
    // afterwards. Testing the limit after each chunk keeps a huge file from being read into memory
    // whole.
    while (size_t got = std::fread(chunk, 1, sizeof chunk, file.get())) {
        bytes.append(chunk, got);
        if (bytes.size() > limit)
            return std::nullopt;
    }
    if (std::ferror(file.get()))
        return std::nullopt;
    return bytes;
}

} // namespace

TagStore::TagStore(std::filesystem::path folder, CreationTimeReader reader)
    : m_dataFolder(std::move(folder))
    , m_creationTime(std::move(reader))
{
}

TagStore TagStore::onDevice(const platform::Device& device)
{
    return TagStore(device.filePath(DATA_FOLDER));
}

// Hands out the larger of the stored counter and the highest saved number plus one, then stores
// the number after it. With a counter of 5 and a highest tag of 8 it returns 9 and stores 10.
// Without a counter or tags it returns 0.
int32_t TagStore::nextTagNumber()
{
    int64_t stored = 0;
    if (auto counter = readWhole(counterPath(), 64); counter && counter->size() >= 4) {
        // The counter is stored low byte first: 2C 01 00 00 is 300. The cast to uint8_t comes
        // first because a char may be negative and would spread its sign over the higher bytes.
        auto byte = [&](size_t i) { return uint32_t(uint8_t((*counter)[i])) << (8 * i); };
        uint32_t value = byte(0) | byte(1) | byte(2) | byte(3);
        // Beyond the largest tag number the counter is damaged (or has run
        // out); the tags on disk then decide.
        if (value <= uint32_t(std::numeric_limits<int32_t>::max()))
            stored = value;
    }
    // A lost, short or stale counter must not hand out the number of a saved
    // tag: that tag would be overwritten, or the new one pruned at once.
    int64_t number = std::max<int64_t>(stored, int64_t(highestTagNumber()) + 1);
    if (number > std::numeric_limits<int32_t>::max()) {
        // No number is left above the tags: they move down to 0, 1, 2 ... so
        // that the new one still comes after every one of them.
        if (!renumberTags()) {
            logLine("TagStore::nextTagNumber: the tag numbers ran out and the tags could not be renumbered");
            return NO_TAG_NUMBER;
        }
        number = int64_t(highestTagNumber()) + 1;
    }
    // After the largest number, 2147483647, this is 2147483648, which still fits an unsigned
    // value. The next call rejects it as too large and goes by the tags on disk.
    uint32_t next = uint32_t(number + 1);
    char bytes[4] = { char(next & 0xff), char((next >> 8) & 0xff), char((next >> 16) & 0xff), char(next >> 24) };
    if (platform::replaceFile(counterPath(), std::string_view(bytes, 4)) != platform::FILE_OK)
        logLine("TagStore::nextTagNumber: cannot write nexttag.num");
    // A counter that could not be written does not hold the number back: once the tag is saved,
    // the folder scan keeps it from being given out again.
    return int32_t(number);
}

// Closes the gaps from the bottom: tags 4, 9 and 2147483647 become 0, 1 and 2. If a .dat file
// cannot be renamed it stops and returns false; the tags moved so far keep their new numbers, and
// the order among all tags is unchanged.
bool TagStore::renumberTags()
{
    std::vector<int32_t> numbers;
    for (const std::string& name : tagFileNames())
        numbers.push_back(*tagFileNumber(name));
    std::sort(numbers.begin(), numbers.end());
    // In rising order each tag moves to a number no other tag holds any more.
    for (size_t i = 0; i < numbers.size(); ++i) {
        int32_t from = numbers[i], to = int32_t(i);
        if (from == to)
            continue;
        std::error_code error;
        std::filesystem::rename(m_dataFolder / numberedName(from, ".dat"), m_dataFolder / numberedName(to, ".dat"),
                                error);
        if (error)
            return false;
        // The picture follows its data file. A failure here is not reported, because the tag can
        // be loaded without it.
        if (std::filesystem::exists(m_dataFolder / numberedName(from, ".jpg"), error))
            std::filesystem::rename(m_dataFolder / numberedName(from, ".jpg"), m_dataFolder / numberedName(to, ".jpg"),
                                    error);
    }
    logLine("TagStore::renumberTags: the tag numbers ran out; " + std::to_string(numbers.size())
            + " tags renumbered from 0");
    return true;
}

namespace {

TagStoreResult notSaved(platform::FileResult why)
{
    switch (why) {
    case platform::FILE_NO_SPACE:
        return TAG_DISK_FULL;
    case platform::FILE_NOT_PERMITTED:
        return TAG_FOLDER_NOT_WRITABLE;
    case platform::FILE_NO_FOLDER:
        return TAG_NO_FOLDER;
    default:
        return TAG_DATA_NOT_WRITTEN;
    }
}

} // namespace

// Writes the data file, then the picture if the record has one, and prunes last. The picture is
// tried even when the data file failed, and the result names the data file's failure in preference
// to the picture's.
TagStoreResult TagStore::saveTag(const TagRecord& record)
{
    if (record.tagNumber < 0) {
        logLine("TagStore::saveTag: the tag has no number; nothing saved");
        return TAG_NO_NUMBER;
    }
    // The folder is made at start-up, but may have gone since.
    if (platform::FileResult folder = platform::makeFolders(m_dataFolder); folder != platform::FILE_OK) {
        logLine("TagStore::saveTag: cannot make the folder " + m_dataFolder.string());
        return notSaved(folder);
    }
    TagStoreResult result = TAG_OK;
    if (platform::FileResult written = platform::replaceFile(tagDataPath(record), TagFile::encode(record));
        written != platform::FILE_OK) {
        logLine("TagStore::saveTag: cannot write " + numberedName(record.tagNumber, ".dat"));
        result = notSaved(written);
    }
    if (record.albumArtData) {
        char line[128];
        std::snprintf(line, sizeof line, "writing album art data file (%d byes)\r\n", int(record.albumArtLength));
        logMessage(line);
        std::string_view picture(reinterpret_cast<const char*>(record.albumArtData), record.albumArtLength);
        bool written = platform::replaceFile(albumArtPath(record), picture) == platform::FILE_OK;
        std::snprintf(line, sizeof line, "%d bytes actually written to file\r\n",
                      written ? int(record.albumArtLength) : 0);
        logMessage(line);
        if (!written && result == TAG_OK)
            result = TAG_ALBUM_ART_NOT_WRITTEN;
    }
    // The lowest numbers go first, so a tag just numbered by nextTagNumber is the last in line.
    // The break matters: if a file cannot be deleted the count does not fall, and the loop would
    // not end.
    while (countTags() > MAX_SAVED_TAGS)
        if (!pruneOldestTag())
            break;
    return result;
}

bool TagStore::loadTag(TagRecord& record, std::string_view fileName) const
{
    std::filesystem::path path = m_dataFolder / std::string(fileName);
    auto bytes = readWhole(path, MAX_TAG_FILE_BYTES);
    if (!bytes)
        return false;
    // Filled apart from the caller's record, which stays unchanged on failure. The file holds the
    // texts alone, so the number comes from the name and the time from the file system, 0 when it
    // is unknown.
    TagRecord loaded;
    loaded.tagNumber = tagNumberFromFileName(fileName);
    loaded.savedTime = m_creationTime(path).value_or(0);
    if (!TagFile::decode({ reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size() }, loaded))
        return false;
    record = std::move(loaded);
    return true;
}

// The records come in the order the folder gives them; sorting is up to the caller. The limit
// applies to the names, before loading, so files that fail to load shorten the list further.
void TagStore::listTags(std::vector<std::shared_ptr<TagRecord>>& list) const
{
    list.clear();
    std::vector<std::string> names = tagFileNames();
    if (names.size() > size_t(MAX_SAVED_TAGS))
        names.resize(size_t(MAX_SAVED_TAGS));
    for (const std::string& name : names) {
        auto record = std::make_shared<TagRecord>();
        if (loadTag(*record, name))
            list.push_back(std::move(record));
    }
}

// A file that is already gone, such as the picture of a tag without one, is no error.
void TagStore::deleteTag(const TagRecord& record)
{
    std::error_code ignored;
    std::filesystem::remove(tagDataPath(record), ignored);
    std::filesystem::remove(albumArtPath(record), ignored);
}

int32_t TagStore::countTags() const
{
    return int32_t(tagFileNames().size());
}

// Removes the tag with the lowest number: of 3, 4 and 12 it is 3. False, when there is no tag or
// its data file could not be removed, tells saveTag to stop trying.
bool TagStore::pruneOldestTag()
{
    std::optional<int32_t> lowest;
    for (const std::string& name : tagFileNames())
        lowest = std::min(lowest.value_or(std::numeric_limits<int32_t>::max()), *tagFileNumber(name));
    if (!lowest)
        return false;
    std::error_code error;
    if (!std::filesystem::remove(m_dataFolder / numberedName(*lowest, ".dat"), error))
        return false;
    std::filesystem::remove(m_dataFolder / numberedName(*lowest, ".jpg"), error);
    return true;
}

void TagStore::removeLeftovers()
{
    std::error_code error;
    for (std::filesystem::directory_iterator it(m_dataFolder, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        // Separate from error, which the loop tests: a file that cannot be removed must not end
        // the scan.
        std::error_code removal;
        if (platform::isLeftover(name) && it->is_regular_file(removal) && std::filesystem::remove(it->path(), removal))
            logLine("TagStore::removeLeftovers: removed " + name + ", left by a save that was cut short");
    }
}

// Reads a leading number the way atoi does: blanks, an optional sign, then digits up to the first
// other character. "12.dat" gives 12 and "-3.dat" gives -3; no digits or a number out of range
// gives -1. It accepts more spellings than tagFileNumber.
int32_t TagStore::tagNumberFromFileName(std::string_view name)
{
    size_t i = name.find_first_not_of(" \t\n\v\f\r");
    if (i == std::string_view::npos)
        return -1;
    bool negative = name[i] == '-';
    if (name[i] == '-' || name[i] == '+')
        ++i;
    int64_t value = 0;
    size_t digits = 0;
    for (; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i, ++digits) {
        value = value * 10 + (name[i] - '0');
        // One above the largest int32_t is let through because -2147483648 is a valid result;
        // without the minus sign it is turned down further on. Testing at each digit also keeps
        // value from overflowing on a long row of digits.
        if (value > int64_t(std::numeric_limits<int32_t>::max()) + 1)
            return -1;
    }
    if (digits == 0)
        return -1;
    value = negative ? -value : value;
    if (value > std::numeric_limits<int32_t>::max())
        return -1;
    return int32_t(value);
}

std::filesystem::path TagStore::tagDataPath(const TagRecord& record) const
{
    return m_dataFolder / numberedName(record.tagNumber, ".dat");
}

std::filesystem::path TagStore::albumArtPath(const TagRecord& record) const
{
    return m_dataFolder / numberedName(record.tagNumber, ".jpg");
}

// Takes "0.dat" and "12.dat" but not "012.dat" or "+5.dat". Ten digits are enough for 2147483647,
// and ten nines still fit the 64-bit value, so the range can be tested once at the end.
std::optional<int32_t> TagStore::tagFileNumber(std::string_view name)
{
    constexpr std::string_view extension = ".dat";
    if (!name.ends_with(extension))
        return std::nullopt;
    std::string_view digits = name.substr(0, name.size() - extension.size());
    // The spelling numberedName gives, and no other: a tag file is found again
    // by the name its number makes.
    if (digits.empty() || digits.size() > 10 || (digits.size() > 1 && digits[0] == '0'))
        return std::nullopt;
    int64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return int32_t(value);
}

// Each name returned has passed tagFileNumber, which is why callers dereference its result without
// a test. A folder that cannot be opened gives an empty list.
std::vector<std::string> TagStore::tagFileNames() const
{
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator it(m_dataFolder, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        std::error_code kind;
        if (tagFileNumber(name) && it->is_regular_file(kind))
            names.push_back(std::move(name));
    }
    return names;
}

int32_t TagStore::highestTagNumber() const
{
    // -1 for an empty folder, so that nextTagNumber, adding one, starts at 0.
    int32_t highest = -1;
    for (const std::string& name : tagFileNames())
        highest = std::max(highest, *tagFileNumber(name));
    return highest;
}
