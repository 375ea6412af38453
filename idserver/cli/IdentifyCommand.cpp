#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/FileReader.h"
#include "base/Log.h"
#include "cli/CatalogueOptions.h"
#include "cli/Commands.h"
#include "fingerprint/AudioDecoder.h"
#include "fingerprint/ClipLevel.h"
#include "fingerprint/FingerprintSettings.h"
#include "server/WavImageReader.h"

namespace idserver {

namespace {
// The phone's image is read whole up to this size: it carries 11 s, and a
// request may carry 30.
constexpr size_t MAX_RECORDING_BYTES = 4u << 20;
// A recording is judged a window of this length at a time: the first 30 s,
// then further windows spread over a longer file.
constexpr double WINDOW_SECONDS = 30;
// At most this many windows are tried: each one is another chance of a song
// outside the catalogue scoring high by chance, and another identification
// to wait for. Eight windows of a 20-minute mix land nearly 3 minutes apart,
// so they fall in different songs of a mix of ordinary songs.
constexpr size_t MAX_WINDOWS = 8;

const char* IDENTIFY_HELP = "usage: melodex-idserver identify [--catalogue WHERE] [--config FILE] FILE\n"
                            "Identifies a recording (the phone's WAV image or any audio file) and prints the\n"
                            "match and its score. A file longer than 30 seconds is tried from its start,\n"
                            "then at up to 7 more places spread over it, until one is answered; the answer\n"
                            "says where in the file the song was found. Exit status 0 for a match, 1 for\n"
                            "none, 2 for an error.\n";

// Reads a recording: the phone's image or a short WAV directly, anything
// else through the general decoder.
Result readRecording(const std::string& path, std::vector<float>& samples)
{
    // Read a bounded amount: the path may name a device that never ends.
    std::vector<uint8_t> bytes;
    Result read = readWholeFile(path, MAX_RECORDING_BYTES, bytes);
    if (read == RESULT_IO_ERROR) {
        logLine("identify", path + ": cannot read the file");
        return read;
    }
    if (read == RESULT_OK && WavImageReader::read(bytes.data(), bytes.size(), samples) == RESULT_OK)
        return RESULT_OK;
    // The whole file, up to the decoder's own bound (30 minutes, 58 MB of
    // samples), so that the windows can be spread over all of it.
    std::string error;
    Result result = AudioDecoder::decodeFile(path, samples, error);
    if (result != RESULT_OK)
        logLine("identify", path + ": " + error);
    return result;
}

// Where the windows of a recording of `total` samples start, in the order
// they are tried: the start (where a clip of one song is), then evenly spaced
// places up to the last whole window, in file order.
std::vector<size_t> windowStarts(size_t total, size_t window)
{
    std::vector<size_t> starts { 0 };
    if (total <= window)
        return starts;
    size_t latest = total - window;
    size_t places = std::min(MAX_WINDOWS - 1, (latest + window - 1) / window);
    for (size_t k = 1; k <= places; k++)
        starts.push_back(latest * k / places);
    return starts;
}

std::string minutesText(double seconds)
{
    long whole = std::lround(std::max(0.0, seconds));
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

// The catalogue stopped answering (a cluster node down, a folder's files
// gone bad) at window `tried` of `windows`: an error, never "no match".
int catalogueFailed(bool longFile, size_t tried, size_t windows, size_t start)
{
    if (longFile)
        std::fprintf(stderr,
                     "identify: the catalogue does not answer (at place %zu of %zu in the file, %s); "
                     "nothing was decided, try again later\n",
                     tried + 1, windows, minutesText(static_cast<double>(start) / SAMPLE_RATE).c_str());
    else
        std::fputs("identify: the catalogue does not answer; nothing was decided, try again later\n", stderr);
    return EXIT_FAILURE_CODE;
}
} // namespace

int identifyCommand(const CommandOptions& args)
{
    if (args.help())
        return CommandOptions::usage(IDENTIFY_HELP, 0);
    if (args.positional().size() != 1)
        return CommandOptions::usage(IDENTIFY_HELP, EXIT_FAILURE_CODE);
    std::unique_ptr<Catalogue> catalogue;
    std::unique_ptr<Identifier> identifier;
    if (!openIdentifier(args, catalogue, identifier))
        return EXIT_FAILURE_CODE;
    std::vector<float> samples;
    if (readRecording(args.positional()[0], samples) != RESULT_OK) {
        std::fprintf(stderr, "identify: cannot read %s\n", args.positional()[0].c_str());
        return EXIT_FAILURE_CODE;
    }
    // The windows in turn, until one is answered; with none answered, the
    // best score of all of them is the one reported.
    const size_t window = static_cast<size_t>(WINDOW_SECONDS * SAMPLE_RATE);
    const std::vector<size_t> starts = windowStarts(samples.size(), window);
    Identification found;
    size_t foundAt = 0;
    for (size_t k = 0; k < starts.size(); ++k) {
        auto begin = samples.begin() + static_cast<std::ptrdiff_t>(starts[k]);
        std::vector<float> part(begin,
                                begin + static_cast<std::ptrdiff_t>(std::min(window, samples.size() - starts[k])));
        Identification tried = identifier->identify(part);
        // A window the catalogue could not search may have held the song:
        // the windows before it answering nothing says nothing of the file.
        if (tried.failed)
            return catalogueFailed(samples.size() > window, k, starts.size(), starts[k]);
        if (k == 0 || tried.matched || tried.score > found.score) {
            found = tried;
            foundAt = starts[k];
        }
        if (found.matched)
            break;
    }
    // Where the song was found: the window's start, or later where the song
    // itself begins inside the window (its offset is then negative).
    std::string where;
    if (samples.size() > window)
        where = ", found at "
            + minutesText(static_cast<double>(foundAt) / SAMPLE_RATE + std::max(0.0, -found.offsetSeconds));
    // The score and what it means on this catalogue: how often a song that
    // is not in it would score as high by chance.
    std::string meaning = FalseAnswerModel::describe(found.expectedFalseAnswers);
    if (!found.matched && ClipLevel::heardNothing(samples, SAMPLE_RATE)) {
        double loudest = ClipLevel::loudestWindow(samples, SAMPLE_RATE);
        if (loudest > 0)
            std::printf("heard nothing: the recording is silent (its loudest quarter second at %.0f dB of full "
                        "scale)\n",
                        20 * std::log10(loudest));
        else
            std::puts("heard nothing: the recording is silent (not a sound in it)");
        return EXIT_NO_MATCH;
    }
    if (!found.matched) {
        std::printf("no match (best score %d, expected false answers %s; threshold %d)\n", found.score, meaning.c_str(),
                    identifier->minScore());
        return EXIT_NO_MATCH;
    }
    std::printf("match: %s - %s (%s), id %lld, score %d (expected false answers %s), at %.1f s, speed %.2f%s\n",
                found.song.artist.c_str(), found.song.title.c_str(), found.song.album.c_str(),
                static_cast<long long>(found.song.id), found.score, meaning.c_str(), found.offsetSeconds, found.speed,
                where.c_str());
    return 0;
}

} // namespace idserver
