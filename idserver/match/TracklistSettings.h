#pragma once

#include <cstddef>
#include <cstdint>

#include "fingerprint/FingerprintSettings.h"

namespace idserver {

// How the tracklist follows a long recording: the block it works in, how it
// finds songs, when a song holds a block and where boundaries fall. The
// defaults are what the tracklist is tuned and measured with; tests set
// them to show one rule at a time on a short recording.
struct TracklistSettings {
    // The stream is followed in blocks of this many frames (about a second):
    // landmarks are looked up a block at a time, a window is judged at the
    // end of every block, and boundaries fall between blocks.
    int64_t blockFrames = 32;
    // A window is as long as the phone's clip, in blocks, so that its score
    // means what an identification's score means.
    int64_t windowBlocks = 11;
    // Each window's confirmation is held to the identifier's false-answer
    // rate shared among this many windows (a window a block): an hour's, so
    // that the rate is false stretches per hour of music the catalogue does
    // not hold. Shared among the eleven a clip's length holds, 4 of 149 whole
    // outside tracks of the benchmark's tuning set named a song (2,257 clip
    // lengths of outside music at 1 in 1,000 each); an hour's: 1, an
    // arrangement of a catalogue song's opening. A mix of 88 real songs,
    // clean, was named as before (docs/confirmation.md, 2027-01-04).
    int64_t rateWindows = 3600;
    // Each block, the (song, start) pairs with the most hits in it are
    // followed from then on (and back over the window): a song that plays
    // gives a pile of hits at one start every second, while chance rarely
    // gives more than two.
    size_t discoveredPerBlock = 16;
    int minDiscoveredHits = 2;
    // Fewer landmarks than this in a window never make an answer; the peak
    // check, the costly part, is spared for them.
    int minWindowCount = 6;
    // A confirmed song's score is looked at again every few blocks only: it
    // already is an answer, and what is left to learn is its best score.
    int64_t rescoreBlocks = 4;
    // Away from speed 1, a landmark whose hash has more than commonFactor
    // times the average postings (at least minCommonPostings) is not looked
    // up: the loud low notes that many songs share are most of the postings
    // a pass reads, and those passes mostly search stretches nothing
    // answers. Over an hour's mix at 1,000 songs this took the tracklist
    // from about 330 to about 600 times real time, with as many of the
    // mix's songs named (speed 1 keeps them all, as identify does: there
    // they carry the noisy clips).
    double commonFactor = 8;
    ptrdiff_t minCommonPostings = 16;
    // A block is given its song this many blocks after it was looked up: a
    // song is confirmed by a window ending up to a window's length after it
    // starts, and a crossfade's incoming song some seconds later still.
    int64_t decisionBlocks = 20;
    // A song plays in a block when its hits in that block and the two beside
    // it reach presentHits (chance gives that to a given song and start
    // about once in two hundred blocks).
    int presentHits = 3;
    // A song takes over a block when it plays in startPresent of the
    // startBlocks blocks from it on (a chance match of a moment does not).
    int64_t startBlocks = 8;
    int startPresent = 6;
    // The song that holds the stretch keeps it through gapBlocks blocks
    // without hits (loud talk over the music) when it plays again after them.
    int64_t gapBlocks = 6;
    // Whether what plays at the live edge is told (Tracklist::takeNowPlaying):
    // live() tells it; a recording's list is only its stretches, and spares
    // the live edge's extra peak checks.
    bool followsLiveEdge = false;
    // At the live edge, a song takes over from the one told as playing when
    // it has been heard more than it for this many blocks running (a
    // crossfade's middle; a moment of chance hits does not last).
    int64_t nowSwitchBlocks = 2;
    // At the live edge, nothing known is told once no song has been heard
    // for this many blocks (some 5 s without its hits, with the three
    // blocks a song's presence counts): far fewer than a stretch is kept
    // through (gapBlocks), so that music the catalogue does not know is
    // told within 15 s of where a song gave way to it. A song back after a
    // longer pause is told again, and its stretch bridges the pause; over
    // 88 songs of real music that happened once. At the stream's start, a
    // window more.
    int64_t nowQuietBlocks = 2;
    // A song that came in inside a window is judged at the live edge from
    // where it is heard on once it has played this many blocks.
    int64_t minOnsetBlocks = 4;
    // Peaks are handed out this many frames at a time (StreamFingerprinter):
    // 8 s for a recording; live() hands them out a block at a time, so that
    // a song is heard some five seconds sooner. Each frame is searched for
    // peaks once either way; the live settings as a whole take about twice
    // a file's processor time (bench/tracklist's 24-song mix: some 6.0 s
    // against 2.7 s).
    int64_t peakChunkFrames = 256;
    // The other speeds follow speed 1 a window behind, and skip the blocks
    // speed 1 has confidently named all around; live() has them keep up
    // instead, looking every block up, so that a song played off speed is
    // told as soon as one at speed 1.
    bool offSpeedBehind = true;

    // What tells what plays now in a stream followed live (tracklist -);
    // its stretches may differ from a file's at the other speeds, so the
    // program takes those from a tracklist with the defaults.
    static TracklistSettings live()
    {
        TracklistSettings settings;
        settings.peakChunkFrames = 32;
        settings.offSpeedBehind = false;
        settings.followsLiveEdge = true;
        return settings;
    }
    // A song's level is its mean over this many blocks beside a boundary.
    int64_t levelBlocks = 10;
    // A crossfade is over within this many blocks.
    int64_t fadeBlocks = 10;
    // A song that repeats a passage within this many frames (12 s) matches
    // itself there too (the demo songs repeat every four bars); a candidate
    // at such a repeat that takes over the song's stretch continues it.
    double repeatFrames = 12 * FRAMES_PER_SECOND;
    // One row per piece played. A stretch shorter than this many blocks
    // (some 3 s) between two others is the boundary wavering between them,
    // or a moment of another song that shares a passage with the one
    // playing, never a piece: a mix plays a song for a minute or more, and
    // a clip needs several seconds to be named at all. Its blocks go to
    // its neighbours (half each, or all when the song before it goes on
    // after it); a song heard for this long or longer keeps its own row.
    int64_t blipBlocks = 3;
    // Speeds tried besides 1, speedSteps of speedStep either way (8 % at
    // most, a DJ's pitch): a landmark survives about half a percent of
    // speed error.
    int speedSteps = 8;
    double speedStep = 0.01;
};

} // namespace idserver
