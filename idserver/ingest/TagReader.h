#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace idserver {

struct SongTags {
    std::string title;
    std::string artist;
    std::string album;
    std::vector<uint8_t> cover; // JPEG, or empty
};

// Reads title, artist and album with TagLib and finds a cover: the picture
// embedded in the file (ID3v2, FLAC or Vorbis comment), else cover.jpg or
// folder.jpg beside the file. A missing title falls back to the file name,
// so every song can be shown; a missing artist or album stays empty.
class TagReader {
public:
    static SongTags read(const std::string& path);

private:
    static std::vector<uint8_t> embeddedCover(const std::string& path);
    static std::vector<uint8_t> folderCover(const std::string& path);
};

} // namespace idserver
