#include "HistoryExport.h"

#include "platform/Device.h"
#include "platform/Text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace HistoryExport {

namespace {

// A field as RFC 4180 wants it: quoted when it holds a comma, a quote or a
// line break, its quotes doubled.
std::string field(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

// The service's bytes are meant as UTF-8; what is not becomes U+FFFD, so the
// file is UTF-8 throughout.
std::string utf8(const std::string& bytes)
{
    return platform::utf16ToUtf8(platform::utf8ToUtf16(bytes));
}

// 2026-12-25T13:00:00+01:00, in the zone the program runs in; empty for an
// unknown time.
std::string localTime(platform::FileTime time)
{
    if (time == 0)
        return "";
    std::time_t seconds = std::time_t(platform::unixSecondsFromFileTime(time));
    std::tm local {};
    if (!localtime_r(&seconds, &local))
        return "";
    char text[64];
    size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
    std::string out(text, length);
    // %z gives +0100; ISO 8601's extended form wants +01:00.
    if (out.size() >= 5)
        out.insert(out.size() - 2, ":");
    return out;
}

} // namespace

int writeCsv(const TagStore& store, FILE* out, FILE* errors)
{
    std::vector<TagRecord> records;
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator it(store.folder(), error), end; !error && it != end; it.increment(error)) {
        // Only the store's own names (a number as it writes it, then .dat)
        // are tags; other .dat files are none of the history's.
        std::string name = it->path().filename().string();
        int32_t number = TagStore::tagNumberFromFileName(name);
        if (number >= 0 && name == std::to_string(number) + ".dat" && it->is_regular_file(error))
            names.push_back(name);
    }
    for (const std::string& name : names) {
        TagRecord record;
        if (store.loadTag(record, name))
            records.push_back(std::move(record));
        else
            std::fprintf(errors, "melodex: %s is damaged and left out\n", name.c_str());
    }
    std::sort(records.begin(), records.end(), [](const TagRecord& a, const TagRecord& b) {
        return a.savedTime != b.savedTime ? a.savedTime > b.savedTime : a.tagNumber > b.tagNumber;
    });
    std::string text = "tag,saved,artist,title,album,ringer,full song,wallpaper,recommend\r\n";
    for (const TagRecord& r : records) {
        const std::string fields[] = { std::to_string(r.tagNumber),
                                       localTime(r.savedTime),
                                       platform::utf16ToUtf8(r.artist),
                                       platform::utf16ToUtf8(r.trackTitle),
                                       platform::utf16ToUtf8(r.album),
                                       utf8(r.ringer),
                                       utf8(r.fullSong),
                                       utf8(r.wallpaper),
                                       utf8(r.recommend) };
        for (size_t i = 0; i < std::size(fields); ++i)
            text += (i ? "," : "") + field(fields[i]);
        text += "\r\n";
    }
    if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0)
        return -1;
    return int(records.size());
}

int run(const std::filesystem::path& root, const std::filesystem::path& path)
{
    TagStore store(platform::Device::filePath(root, TagStore::DATA_FOLDER));
    std::unique_ptr<FILE, int (*)(FILE*)> file(nullptr, std::fclose);
    if (!path.empty()) {
        file.reset(std::fopen(path.c_str(), "wb"));
        if (!file) {
            std::fprintf(stderr, "melodex: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
            return 2;
        }
    }
    if (writeCsv(store, file ? file.get() : stdout, stderr) < 0) {
        std::fprintf(stderr, "melodex: cannot write %s\n", path.empty() ? "to standard output" : path.c_str());
        return 2;
    }
    if (file && std::fclose(file.release()) != 0) {
        std::fprintf(stderr, "melodex: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        return 2;
    }
    return 0;
}

} // namespace HistoryExport
