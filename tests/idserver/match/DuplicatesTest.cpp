#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <set>

#include "TestSupport.h"
#include "demo/DemoSynthesiser.h"
#include "ingest/Indexer.h"
#include "match/DuplicateFinder.h"
#include "store/Catalogue.h"

namespace idserver {
namespace {

constexpr double SONG_SECONDS = 40;

bool writeAudio(const std::string& path, int format, const std::vector<float>& samples)
{
    SF_INFO info {};
    info.samplerate = SAMPLE_RATE;
    info.channels = 1;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file)
        return false;
    if ((format & SF_FORMAT_SUBMASK) == SF_FORMAT_VORBIS) {
        // Vorbis at its lowest quality: a re-encode that loses much.
        double quality = 0.0;
        sf_command(file, SFC_SET_VBR_ENCODING_QUALITY, &quality, sizeof quality);
    }
    sf_write_float(file, samples.data(), sf_count_t(samples.size()));
    return sf_close(file) == 0;
}

// Related music, not one recording: a tune of eight-note phrases on the same
// five notes, the same tone and tempo, in an order of its own from `seed`.
std::vector<float> tuneOf(uint32_t seed)
{
    const double notes[] = { 261.6, 293.7, 329.6, 392.0, 440.0 };
    std::mt19937 random(seed);
    std::vector<float> out(size_t(SONG_SECONDS * SAMPLE_RATE));
    const size_t noteLength = SAMPLE_RATE / 4;
    for (size_t start = 0; start < out.size(); start += noteLength) {
        const double pitch = notes[random() % 5];
        for (size_t i = 0; i < noteLength && start + i < out.size(); ++i) {
            const double t = double(i) / SAMPLE_RATE, fade = std::exp(-6.0 * t);
            out[start + i] = float(0.3 * fade
                                   * (std::sin(2 * M_PI * pitch * t) + 0.5 * std::sin(4 * M_PI * pitch * t)
                                      + 0.25 * std::sin(6 * M_PI * pitch * t)));
        }
    }
    return out;
}

// The songs of a folder that hold one recording are named, each pair once:
// a copy under another name, a lossy re-encode, a stretch cut from a song;
// unrelated songs and related ones (the same notes, tone and tempo) are not.
TEST(DuplicateFinderTest, NamesCopiesReencodesAndCutsButNotRelatedMusic)
{
    const std::string folder = testing_support::temporaryFolder("duplicates");
    const std::string music = folder + "/music";
    std::filesystem::create_directories(music);
    const int wav = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    for (uint32_t seed = 1; seed <= 5; ++seed)
        ASSERT_TRUE(writeAudio(music + "/song" + std::to_string(seed) + ".wav", wav,
                               DemoSynthesiser::song(seed, SONG_SECONDS).samples));
    std::filesystem::copy_file(music + "/song1.wav", music + "/another name.wav");
    ASSERT_TRUE(writeAudio(music + "/song2.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS,
                           DemoSynthesiser::song(2, SONG_SECONDS).samples));
    ASSERT_TRUE(writeAudio(music + "/song3 cut.wav", wav,
                           testing_support::excerpt(DemoSynthesiser::song(3, SONG_SECONDS).samples, 12, 20)));
    ASSERT_TRUE(writeAudio(music + "/tune a.wav", wav, tuneOf(1)));
    ASSERT_TRUE(writeAudio(music + "/tune b.wav", wav, tuneOf(2)));

    std::unique_ptr<Catalogue> catalogue;
    ASSERT_EQ(Catalogue::open(folder + "/catalogue", false, catalogue), RESULT_OK);
    IndexReport report;
    ASSERT_EQ(Indexer(*catalogue, 2).indexPath(music, report), RESULT_OK);
    ASSERT_EQ(report.indexed, 10);
    ASSERT_EQ(catalogue->commitIndex(true), RESULT_OK);
    SegmentedIndex index;
    int64_t changedMs = 0;
    ASSERT_EQ(catalogue->openSegments(index, changedMs), RESULT_OK);

    std::vector<DuplicatePair> pairs = DuplicateFinder(index).find(2);
    auto nameOf = [&](uint32_t number) {
        SongInfo song;
        EXPECT_EQ(catalogue->song(index.songIds()[number], song), RESULT_OK);
        return std::filesystem::path(song.source).filename().string();
    };
    std::set<std::set<std::string>> named;
    for (const DuplicatePair& pair : pairs) {
        named.insert({ nameOf(pair.first), nameOf(pair.second) });
        EXPECT_GE(pair.share, DuplicateSettings().minShare);
        if (nameOf(pair.first) == "song3.wav" || nameOf(pair.second) == "song3.wav") {
            // Where the cut starts in the song: 12 s, within a frame.
            const bool cutFirst = nameOf(pair.first) == "song3 cut.wav";
            const double startsAt = (cutFirst ? pair.offsetFrames : -pair.offsetFrames) / FRAMES_PER_SECOND;
            EXPECT_NEAR(startsAt, 12.0, 0.07);
        }
    }
    const std::set<std::set<std::string>> expected = {
        { "song1.wav", "another name.wav" },
        { "song2.wav", "song2.ogg" },
        { "song3.wav", "song3 cut.wav" },
    };
    EXPECT_EQ(named, expected);
    EXPECT_EQ(pairs.size(), expected.size()) << "each pair once";
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace idserver
