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
    // The votes leave out a hash whose postings outnumber the catalogue's
    // mean group this many times (0: none left out), once the mean group
    // holds at least `crowdedFromMean` postings.
    double crowdedFactor = 0;
    double crowdedFromMean = 0;
};

} // namespace idserver
