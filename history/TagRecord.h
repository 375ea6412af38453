#pragma once

#include <cstdint>
#include <string>

// One identified song. The texts are the record's own; the picture bytes are
// borrowed from whoever downloaded them and are read only when the tag is
// saved, after which the tag's .jpg file is the copy that counts. Records are
// shared (std::shared_ptr) between the screens that show them, so a record
// stays valid for as long as any screen holds it.
struct TagRecord {
    int32_t tagNumber = 0; // names the tag's files
    std::u16string album;
    std::u16string artist;
    std::u16string trackTitle;
    std::string albumArt; // the address of the album-art picture
    std::string wallpaper;
    std::string ringer;
    std::string smsMessage;
    std::string recommend;
    std::string fullSong;
    const uint8_t* albumArtData = nullptr; // not owned
    uint32_t albumArtLength = 0;
    uint64_t savedTime = 0; // creation time of the .dat file: 100 ns since 1601-01-01 UTC
};
