#pragma once

#include "TagRecord.h"
#include "platform/Files.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace platform {
class Device;
}

enum TagStoreResult : int32_t {
    TAG_OK = 0,
    TAG_DATA_NOT_WRITTEN = 1,      // the .dat file could not be written; the texts are not saved
    TAG_ALBUM_ART_NOT_WRITTEN = 2, // the texts are saved, the picture is not
};

// The history of identified songs, kept as files in one folder: the counter
// "nexttag.num" (4 bytes, little-endian: the next tag's number), n.dat with
// the texts of tag n and n.jpg with its picture as downloaded. At most
// MAX_SAVED_TAGS tags stay; each save removes the lowest-numbered ones beyond
// that. Every file is replaced whole (written beside, then renamed), so a
// crash or a full disk leaves the old file or the new one, never a part.
class TagStore {
public:
    static constexpr int32_t MAX_SAVED_TAGS = 10;
    // Tag files are small; a file beyond this is no tag of ours and is left out.
    static constexpr size_t MAX_TAG_FILE_BYTES = 1 << 20;
    static constexpr char DATA_FOLDER[] = "\\Application Data\\Melodex";

    using CreationTimeReader = std::function<std::optional<platform::FileTime>(const std::filesystem::path&)>;

    explicit TagStore(std::filesystem::path folder, CreationTimeReader = platform::fileCreationTime);
    // The store in the device's data folder.
    static TagStore onDevice(const platform::Device&);

    const std::filesystem::path& folder() const { return dataFolder; }
    // Where saved times come from; tests date their tags through it.
    void setCreationTimeReader(CreationTimeReader reader) { creationTime = std::move(reader); }

    // The number for a new tag; advances the stored counter. Never a number
    // at or below a tag on disk, even when the counter was lost or is short.
    int32_t nextTagNumber();
    // Writes the .dat file and, when the record has picture bytes, the .jpg
    // file, then prunes the folder to MAX_SAVED_TAGS tags.
    TagStoreResult saveTag(const TagRecord&);
    // Fills record from the named .dat file in the folder (a bare name such as
    // "7.dat"): its number from the name, its texts, its saved time. False when
    // the file cannot be read or split, or is larger than MAX_TAG_FILE_BYTES.
    bool loadTag(TagRecord&, std::string_view fileName) const;
    // Refills list with the tags that load, visiting at most MAX_SAVED_TAGS
    // .dat files in the folder's order.
    void listTags(std::vector<std::shared_ptr<TagRecord>>& list) const;
    // Deletes the tag's .dat and .jpg; missing files are ignored.
    void deleteTag(const TagRecord&);
    // The number of .dat files in the folder.
    int32_t countTags() const;
    // Deletes the .dat file with the lowest number and its .jpg; false when no
    // name yields a number or the file could not be deleted.
    bool pruneOldestTag();

    // The number at the start of a file name ("12.dat" gives 12, " -3x" gives
    // -3), or -1 when it starts with none.
    static int32_t tagNumberFromFileName(std::string_view);

    std::filesystem::path tagDataPath(const TagRecord&) const;
    std::filesystem::path albumArtPath(const TagRecord&) const;

private:
    std::filesystem::path counterPath() const { return dataFolder / "nexttag.num"; }
    // Names of the .dat files in the folder, in the order the folder gives them.
    std::vector<std::string> tagFileNames() const;
    // The highest tag number on disk, or -1.
    int32_t highestTagNumber() const;

    std::filesystem::path dataFolder;
    CreationTimeReader creationTime;
};
