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

// What became of a save. Every code but TAG_ALBUM_ART_NOT_WRITTEN means the
// tag is not in the history; those codes say why.
enum TagStoreResult : int32_t {
    TAG_OK = 0,
    TAG_DATA_NOT_WRITTEN = 1,      // the .dat file could not be written, for a reason not below
    TAG_ALBUM_ART_NOT_WRITTEN = 2, // the texts are saved, the picture is not
    TAG_DISK_FULL = 3,             // no room on the disk (or a size limit) for the .dat file
    TAG_FOLDER_NOT_WRITABLE = 4,   // the data folder may not be written
    TAG_NO_FOLDER = 5,             // the data folder is missing and cannot be made
    TAG_NO_NUMBER = 6,             // the record has no number: they ran out and could not be freed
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
    // What nextTagNumber gives when no number can be had; a record with it is
    // never saved.
    static constexpr int32_t NO_TAG_NUMBER = -1;
    // Tag files are small; a file beyond this is no tag of ours and is left out.
    static constexpr size_t MAX_TAG_FILE_BYTES = 1 << 20;
    static constexpr char DATA_FOLDER[] = "\\Application Data\\Melodex";

    using CreationTimeReader = std::function<std::optional<platform::FileTime>(const std::filesystem::path&)>;

    explicit TagStore(std::filesystem::path folder, CreationTimeReader = platform::fileCreationTime);
    // The store in the device's data folder.
    static TagStore onDevice(const platform::Device&);

    const std::filesystem::path& folder() const { return m_dataFolder; }
    // Where saved times come from; tests date their tags through it.
    void setCreationTimeReader(CreationTimeReader reader) { m_creationTime = std::move(reader); }

    // The number for a new tag; advances the stored counter. Never a number
    // at or below a tag on disk, even when the counter was lost or is short.
    // When the numbers run out (a tag numbered 2147483647), the tags on disk
    // are renumbered from 0 in their order first; NO_TAG_NUMBER when that fails.
    int32_t nextTagNumber();
    // Makes the folder if it is missing, writes the .dat file and, when the
    // record has picture bytes, the .jpg file, then prunes the folder to
    // MAX_SAVED_TAGS tags.
    TagStoreResult saveTag(const TagRecord&);
    // Fills record from the named .dat file in the folder (a bare name such as
    // "7.dat"): its number from the name, its texts, its saved time. False when
    // the file cannot be read or split, or is larger than MAX_TAG_FILE_BYTES.
    bool loadTag(TagRecord&, std::string_view fileName) const;
    // Refills list with the tags that load, visiting at most MAX_SAVED_TAGS
    // tag files in the folder's order.
    void listTags(std::vector<std::shared_ptr<TagRecord>>& list) const;
    // Deletes the tag's .dat and .jpg; missing files are ignored.
    void deleteTag(const TagRecord&);
    // The number of tag files in the folder.
    int32_t countTags() const;
    // Deletes the tag file with the lowest number and its .jpg; false when
    // there is none or the file could not be deleted.
    bool pruneOldestTag();
    // Deletes what saves cut short by a crash left in the folder (temporary
    // files, see platform::replaceFile). Only while no save can be running.
    void removeLeftovers();

    // The number at the start of a file name ("12.dat" gives 12, " -3x" gives
    // -3), or -1 when it starts with none.
    static int32_t tagNumberFromFileName(std::string_view);
    // The number a tag file is named after, or none when the name is not that
    // of a tag file: the number as this store writes it (decimal, no sign, no
    // leading zero, at most 2147483647), then ".dat". Only tag files count,
    // are pruned and are listed; other files ("notes.dat", "07.dat") are left alone.
    static std::optional<int32_t> tagFileNumber(std::string_view);

    std::filesystem::path tagDataPath(const TagRecord&) const;
    std::filesystem::path albumArtPath(const TagRecord&) const;

private:
    std::filesystem::path counterPath() const { return m_dataFolder / "nexttag.num"; }
    // Names of the tag files in the folder, in the order the folder gives them.
    std::vector<std::string> tagFileNames() const;
    // The highest tag number on disk, or -1.
    int32_t highestTagNumber() const;
    // Gives the tags on disk the numbers 0, 1, 2 ... in their order; false
    // when a tag could not be renamed.
    bool renumberTags();

    std::filesystem::path m_dataFolder;
    CreationTimeReader m_creationTime;
};
