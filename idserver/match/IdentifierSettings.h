#pragma once

#include <vector>

namespace idserver {

// How the identifier searches playback speeds and when the tracklist may
// spare the other speeds. The defaults are what the benchmark measured;
// tests set them to show one rule alone.
struct IdentifierSettings {
    // Playback speeds: 1 first, then the other four side by side. Landmark
    // hashes tolerate about half a percent of speed error, so steps of one
    // percent cover +-2.5 %. A clip that no song matches at speed 1 (most
    // clips of songs outside the catalogue) then waits for two passes
    // instead of three; a test that skipped the other speeds when speed 1
    // showed little evidence lost a tenth of the clips played 2 % fast in
    // noise, whose speed-1 score is as low as chance. The search stops after
    // a group once that group answers: a clip at the wrong speed may then be
    // placed on a repeat of the same stretch of its song, but the song is
    // the one the other speeds would name. Stopping only on a score twice
    // the threshold, as before, gave the same recall in every condition of
    // the benchmark and no wrong song (three of its 2,748 clips named a
    // track sharing the recorded audio of the right one instead of the
    // right one), but made clips of catalogue songs in noise wait for the
    // other speeds as well (the benchmark's median for them was 6.5 ms, 6.1
    // without the wait). The speeds of a group are tried side by side.
    std::vector<std::vector<double>> speedGroups = { { 1.0 }, { 0.99, 1.01, 0.98, 1.02 } };
    // A tracklist's song this many times the threshold at speed 1 spares the
    // blocks around it the other speeds' look-ups.
    int confidentFactor = 2;
    // A hash whose postings outnumber the catalogue's mean group this many
    // times does not vote for the matcher's candidates (its postings are
    // counted for the candidates alone), once the mean group holds
    // `crowdedFromMean` postings (about 300 hours of audio; 0 factor: every
    // hash votes). At 1,000 hours (some 660 postings a group, at 193
    // landmarks a second of audio) the votes were most of a query's time.
    // Their cost in recall, tried at 100 hours with the same factors
    // (melodex-idbench, babble 0 dB of the tuning / check set, 77.4 / 87.5 %
    // with every hash voting): 32 times 76.3 / 86.0, 16 times 76.3 / 84.6,
    // 8 times 75.3 / 73.5, 4 times 68.8 / 63.2.
    double crowdedFactor = 32;
    double crowdedFromMean = 200;
};

} // namespace idserver
