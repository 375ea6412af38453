#include <unistd.h>

#include <cstdio>
#include <memory>

#include "base/ProgressBar.h"
#include "cli/CatalogueOptions.h"
#include "cli/Commands.h"
#include "cli/TracklistWriter.h"
#include "fingerprint/AudioStream.h"
#include "match/Tracklist.h"

namespace idserver {

namespace {
const char* TRACKLIST_HELP
    = "usage: melodex-idserver tracklist [--catalogue WHERE] [--config FILE] [--format text|csv|json|cue]\n"
      "                                  [--rate HZ] [--channels N] [--encoding ENC] FILE|-\n"
      "Prints what played when: one line per stretch (start, end, title, artist, album and\n"
      "the confidence, the score of its best 11-second window), music or talk the catalogue\n"
      "does not know as unknown. Songs are followed through crossfades, repeats, cuts,\n"
      "noise and speeds up to 8 % either way. FILE is any audio file the service reads\n"
      "(a progress bar shows on a terminal); - reads raw samples from standard input and\n"
      "prints what plays now as soon as a window names it (within about 15 s of a song's\n"
      "start, a line with \"playing\" in place of the end), then each stretch once it is\n"
      "decided (about half a minute behind), which confirms or corrects it, e.g.\n"
      "  parec -d @DEFAULT_MONITOR@ | melodex-idserver tracklist -\n"
      "--rate (default 44100), --channels (default 2) and --encoding (s16le, s16be, s24le,\n"
      "s32le, f32le or u8; default s16le) describe the raw samples, as sox and ffmpeg name\n"
      "them. --format: text (default), csv (with a header row), json (an array) or cue\n"
      "(a CUE sheet). Needs a folder catalogue. Exit status 0 done, 2 an error (the\n"
      "catalogue failing part-way too: what was printed stands, the rest is not decided).\n";

// The description of raw samples on standard input; false (after one line)
// for a value that is not one.
bool rawFormatOptions(const CommandOptions& args, AudioStream::RawFormat& format)
{
    long rate = 0, channels = 0;
    if (!args.number("tracklist", "rate", 1000, 768000, 44100, rate)
        || !args.number("tracklist", "channels", 1, 32, 2, channels))
        return false;
    format.rate = double(rate);
    format.channels = int(channels);
    std::string encoding = args.get("encoding", "s16le");
    if (!AudioStream::parseEncoding(encoding, format.encoding)) {
        std::fprintf(stderr, "tracklist: --encoding must be %s, not \"%s\"\n", AudioStream::ENCODING_NAMES,
                     encoding.c_str());
        return false;
    }
    return true;
}

// The catalogue failed part-way (a folder whose files went bad): what was
// printed stands, what follows is not decided. An error, never a list that
// ends in music nobody knows.
int catalogueFailed(const std::string& name, double printedUntil)
{
    long whole = long(printedUntil);
    std::fprintf(stderr,
                 "tracklist: %s: the catalogue does not answer (a song's details could not be read); "
                 "nothing after %ld:%02ld was decided, try again later\n",
                 name.c_str(), whole / 60, whole % 60);
    return EXIT_FAILURE_CODE;
}
} // namespace

int tracklistCommand(const CommandOptions& args)
{
    if (args.help())
        return CommandOptions::usage(TRACKLIST_HELP, 0);
    if (args.positional().size() != 1)
        return CommandOptions::usage(TRACKLIST_HELP, EXIT_FAILURE_CODE);
    const std::string& source = args.positional()[0];
    const bool live = source == "-";
    TracklistWriter::Format format = TracklistWriter::Format::TEXT;
    if (!TracklistWriter::parseFormat(args.get("format", "text"), format)) {
        std::fprintf(stderr, "tracklist: --format must be text, csv, json or cue, not \"%s\"\n",
                     args.get("format", "").c_str());
        return EXIT_FAILURE_CODE;
    }
    AudioStream::RawFormat raw;
    if (!rawFormatOptions(args, raw))
        return EXIT_FAILURE_CODE;
    if (!live && (args.has("rate") || args.has("channels") || args.has("encoding"))) {
        std::fputs("tracklist: --rate, --channels and --encoding describe raw samples on standard input (-); a "
                   "file says its own format\n",
                   stderr);
        return EXIT_FAILURE_CODE;
    }
    std::unique_ptr<Catalogue> catalogue;
    std::unique_ptr<Identifier> identifier;
    if (!openIdentifier(args, catalogue, identifier))
        return EXIT_FAILURE_CODE;
    if (!identifier->searchesIndex()) {
        std::fputs("tracklist: needs a folder catalogue (a cluster is searched a clip at a time)\n", stderr);
        return EXIT_FAILURE_CODE;
    }
    std::unique_ptr<AudioStream> audio;
    std::string error;
    Result opened = live ? AudioStream::openRaw(0, raw, audio, error) : AudioStream::openFile(source, audio, error);
    if (opened != RESULT_OK) {
        std::fprintf(stderr, "tracklist: %s: %s\n", live ? "standard input" : source.c_str(), error.c_str());
        return EXIT_FAILURE_CODE;
    }
    // The stretches are followed as a file's are, so that a stream's list
    // is the file's line for line. What plays now is told by a second
    // tracklist with the live settings: it has its peaks sooner and looks
    // every speed up at once, which moves the other speeds' candidates and
    // so, now and then, a boundary; its own stretches are dropped.
    Tracklist tracklist(*identifier);
    std::unique_ptr<Tracklist> edge;
    if (live)
        edge = std::make_unique<Tracklist>(*identifier, TracklistSettings::live());
    TracklistWriter writer(stdout, format, live ? "stdin" : source);
    std::unique_ptr<ProgressBar> progress;
    if (!live)
        progress = std::make_unique<ProgressBar>(100);
    int shown = 0;
    bool any = false, begun = false;
    double printedUntil = 0; // the end of the last stretch printed
    const std::string name = live ? "standard input" : source;
    auto failed = [&] { return tracklist.failed() || (edge && edge->failed()); };
    std::vector<float> samples;
    // On a terminal a file's list waits for its bar to finish, rather than
    // cutting into it.
    const bool deferred = !live && isatty(fileno(stderr));
    auto show = [&] {
        if (deferred && progress)
            return;
        for (const Stretch& stretch : tracklist.takeDecided()) {
            if (!begun) {
                writer.begin();
                begun = true;
            }
            writer.write(stretch);
            printedUntil = stretch.endSeconds;
        }
        if (!edge)
            return;
        // Followed live, what plays now is told as soon as it is known.
        edge->takeDecided();
        for (const NowPlaying& now : edge->takeNowPlaying()) {
            if (!begun) {
                writer.begin();
                begun = true;
            }
            writer.write(now);
        }
    };
    for (;;) {
        samples.clear();
        bool more = audio->read(samples);
        any = any || !samples.empty();
        tracklist.push(samples.data(), samples.size());
        if (edge)
            edge->push(samples.data(), samples.size());
        // The bar goes on standard error, and only while nothing is printed
        // beside it; a terminal that shows both sees whole lines.
        while (progress && shown < int(audio->progress() * 100)) {
            progress->advance(source);
            ++shown;
        }
        // What was decided in the push that met the failure may hold it.
        if (failed()) {
            progress.reset();
            return catalogueFailed(name, printedUntil);
        }
        show();
        if (!more)
            break;
    }
    progress.reset();
    if (!audio->error().empty()) {
        std::fprintf(stderr, "tracklist: %s: %s\n", live ? "standard input" : source.c_str(), audio->error().c_str());
        return EXIT_FAILURE_CODE;
    }
    if (!any) {
        std::fprintf(stderr, "tracklist: %s: no audio in it\n", live ? "standard input" : source.c_str());
        return EXIT_FAILURE_CODE;
    }
    tracklist.finish();
    if (failed())
        return catalogueFailed(name, printedUntil);
    show();
    if (!begun)
        writer.begin();
    writer.end();
    return 0;
}

} // namespace idserver
