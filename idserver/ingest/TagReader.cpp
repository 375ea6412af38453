/*
 * Fills a SongTags for one audio file from several sources in order of preference, a later one
 * used only for what is still empty. The text comes from TagLib's generic tag, then from a WAV
 * file's INFO list, and a title still missing from the file name. The cover is a picture inside
 * the file, else one beside it, and either passes through CoverImage::fitForClient. The file is
 * opened once for the text and, for the extensions embeddedCover knows, again for its pictures.
 */
#include "ingest/TagReader.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mpegfile.h>
#include <taglib/tag.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <filesystem>

#include "base/FileReader.h"
#include "cover/CoverImage.h"

namespace idserver {

namespace {
std::vector<uint8_t> bytesOf(const TagLib::ByteVector& data)
{
    // Copied out, since the TagLib data belongs to a file object that is destroyed when
    // embeddedCover returns.
    return std::vector<uint8_t>(data.data(), data.data() + data.size());
}

std::vector<uint8_t> firstJpeg(const TagLib::List<TagLib::FLAC::Picture*>& pictures)
{
    for (TagLib::FLAC::Picture* picture : pictures) {
        std::vector<uint8_t> bytes = bytesOf(picture->data());
        // A picture in another format is passed over and the search goes on, so a PNG listed first
        // does not hide a JPEG after it.
        if (CoverImage::isJpeg(bytes))
            return bytes;
    }
    return {};
}

std::string lowerExtension(const std::string& path)
{
    std::string ext = std::filesystem::path(path).extension().string();
    // tolower is undefined for negative values, which a plain char can hold for bytes above 127;
    // hence the cast.
    for (char& c : ext)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}
} // namespace

std::vector<uint8_t> TagReader::embeddedCover(const std::string& path)
{
    std::string ext = lowerExtension(path);
    if (ext == ".mp3") {
        // The false skips the audio properties, which are not used here.
        TagLib::MPEG::File file(path.c_str(), false);
        TagLib::ID3v2::Tag* tag = file.isValid() ? file.ID3v2Tag() : nullptr;
        if (!tag)
            return {};
        for (TagLib::ID3v2::Frame* frame : tag->frameList("APIC")) {
            auto* picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame);
            if (!picture)
                continue;
            std::vector<uint8_t> bytes = bytesOf(picture->picture());
            if (CoverImage::isJpeg(bytes))
                return bytes;
        }
    } else if (ext == ".flac") {
        TagLib::FLAC::File file(path.c_str(), false);
        if (file.isValid())
            return firstJpeg(file.pictureList());
    } else if (ext == ".ogg" || ext == ".oga") {
        TagLib::Ogg::Vorbis::File file(path.c_str(), false);
        if (file.isValid() && file.tag())
            return firstJpeg(file.tag()->pictureList());
    }
    return {};
}

std::vector<uint8_t> TagReader::folderCover(const std::string& path)
{
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    // Anything by these names that is not a readable picture of sensible
    // size (a folder called cover.jpg, say) is passed over.
    constexpr size_t MAX_COVER_BYTES = 32u << 20;
    for (const char* name : { "cover.jpg", "folder.jpg", "Cover.jpg", "Folder.jpg", "cover.jpeg", "folder.jpeg" }) {
        std::vector<uint8_t> bytes;
        if (readWholeFile((folder / name).string(), MAX_COVER_BYTES, bytes) == RESULT_OK && CoverImage::isJpeg(bytes))
            return bytes;
    }
    return {};
}

SongTags TagReader::read(const std::string& path)
{
    SongTags tags;
    TagLib::FileRef file(path.c_str(), false);
    if (!file.isNull() && file.tag()) {
        // True asks for UTF-8; without it TagLib gives Latin-1, which cannot hold most scripts.
        tags.title = file.tag()->title().to8Bit(true);
        tags.artist = file.tag()->artist().to8Bit(true);
        tags.album = file.tag()->album().to8Bit(true);
    }
    // A WAV file's generic tag is its ID3v2 chunk only; most WAV files carry
    // their names in the RIFF INFO list instead.
    if (auto* wav = file.isNull() ? nullptr : dynamic_cast<TagLib::RIFF::WAV::File*>(file.file());
        wav && wav->hasInfoTag()) {
        TagLib::RIFF::Info::Tag* info = wav->InfoTag();
        // Only gaps are filled, so a name from the ID3v2 chunk wins over the INFO list.
        if (tags.title.empty())
            tags.title = info->title().to8Bit(true);
        if (tags.artist.empty())
            tags.artist = info->artist().to8Bit(true);
        if (tags.album.empty())
            tags.album = info->album().to8Bit(true);
    }
    if (tags.title.empty())
        tags.title = std::filesystem::path(path).stem().string();
    // The test that follows is on the fitted picture: an embedded one that comes back empty gives
    // way to the folder's.
    tags.cover = CoverImage::fitForClient(embeddedCover(path));
    if (tags.cover.empty())
        tags.cover = CoverImage::fitForClient(folderCover(path));
    return tags;
}

} // namespace idserver
