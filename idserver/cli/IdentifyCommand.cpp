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
// identify reads at most this much of a recording: the phone sends 11 s,
// and a request may carry 30.
constexpr size_t MAX_RECORDING_BYTES = 4u << 20;
constexpr double MAX_RECORDING_SECONDS = 30;

const char* IDENTIFY_HELP = "usage: melodex-idserver identify [--catalogue WHERE] [--config FILE] FILE\n"
                            "Identifies a recording (the phone's WAV image or any audio file; its first 30\n"
                            "seconds) and prints the match and its score. Exit status 0 for a match, 1 for\n"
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
    std::string error;
    Result result = AudioDecoder::decodeFile(path, samples, error, MAX_RECORDING_SECONDS);
    if (result != RESULT_OK)
        logLine("identify", path + ": " + error);
    return result;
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
    Identification found = identifier->identify(samples);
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
    std::printf("match: %s - %s (%s), id %lld, score %d (expected false answers %s), at %.1f s, speed %.2f\n",
                found.song.artist.c_str(), found.song.title.c_str(), found.song.album.c_str(),
                static_cast<long long>(found.song.id), found.score, meaning.c_str(), found.offsetSeconds, found.speed);
    return 0;
}

} // namespace idserver
