#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "fingerprint/StreamFingerprinter.h"
#include "match/Identifier.h"
#include "match/TracklistSettings.h"
#include "store/Catalogue.h"

namespace idserver {

// One stretch of a recording: a song, or music or talk the catalogue does
// not know.
struct Stretch {
    double startSeconds = 0;
    double endSeconds = 0;
    bool known = false;
    SongInfo song;    // valid when known
    int score = 0;    // the best 11-second window's score, as identify() scores a clip
    double speed = 1; // playback speed against the catalogue's recording
};

// What plays at the stream's live edge, told as soon as a window names it:
// a song, or nothing known. It is a first word: the stretch that later
// covers it (Tracklist::takeDecided) is the last word, with the boundaries.
struct NowPlaying {
    double startSeconds = 0; // where the song was first heard, as far as the hits go back
    double heardSeconds = 0; // the stream heard up to here when it was told
    bool known = false;
    SongInfo song; // valid when known
    int score = 0; // the best window's score so far
    double speed = 1;
};

// What played when, over a recording or a stream of any length. The stream
// is fingerprinted once, at speed 1 and at speeds up to 8 % either way (a
// DJ's pitch); each second of landmarks is looked up once, and the hits are
// kept per second and per song and start time in the stream, so that every
// 11-second window (one a second) is judged from what is kept, the way
// identify() judges a clip: the landmarks agreeing on a start time, then the
// peaks of the songs with most of them checked one by one. A song is named
// only from a window that identify() would answer: landmarks at the entry
// score (Identifier::isAnswer) and frame bits that confirm the recording;
// where it plays is then followed second by second through its landmarks,
// which gives the boundaries, crossfades and all. A stretch is a piece
// played: a second or two between two stretches goes to them, and a song
// going on from where it had reached is one stretch. Stretches come out in
// order, each once it can no longer change, about half a minute behind the
// stream; with settings that follow the live edge, what plays now is told
// some ten seconds after a song starts. Memory does not grow with the
// stream's length.
class Tracklist {
public:
    // The identifier must search an index (searchesIndex()).
    explicit Tracklist(const Identifier& identifier, const TracklistSettings& settings = {});
    ~Tracklist();
    Tracklist(const Tracklist&) = delete;
    Tracklist& operator=(const Tracklist&) = delete;

    // Mono samples at SAMPLE_RATE, in blocks of any size.
    void push(const float* samples, size_t count);
    // The end of the recording: the rest is decided.
    void finish();
    // The stretches decided since the last call, in order. Together they
    // cover the stream from its start without gaps or overlaps.
    std::vector<Stretch> takeDecided();
    // Each change of what plays at the live edge since the last call, in
    // order (when the settings follow the live edge): a song once a window names it, a song that takes over from
    // another, nothing known once the song named has not been heard for a
    // while. It runs ahead of the stretches, which may correct it.
    std::vector<NowPlaying> takeNowPlaying();
    // Whether the catalogue failed to give a song's details (a store that
    // became unreadable): from then on stretches and what plays now may
    // name as unknown a song that was heard, so nothing more is to be
    // trusted.
    bool failed() const { return m_failed; }

    struct Pass;
    struct Candidate;

private:
    void advance(bool final);
    void processBlock(Pass& pass, int64_t block, bool lookUp);
    bool confidentAt(int64_t block) const;
    void evaluateWindow(Pass& pass, int64_t block);
    void judgeOnset(Pass& pass, Candidate& candidate, int64_t block);
    void decideBlocks(bool final);
    int64_t chooseOwner(int64_t block, int64_t lastKnown);
    // A stretch closed but not yet handed out: it may still be joined to
    // the next one (its song going on) or take half of a blip beside it.
    struct Held {
        Stretch stretch;
        uint32_t song = 0; // when known
        // Where the song's frame 0 plays in the stream (in frames), as the
        // stretch begins and as it ends: a song that goes on keeps it.
        double firstStart = 0;
        double lastStart = 0;
    };
    void closeStretch(int64_t endBlock, bool streamEnd);
    bool joins(const Held& before, const Held& after) const;
    bool isBlip(const Stretch& stretch) const;
    void settle();
    void release(bool final);
    void followLiveEdge();
    void tellNowPlaying(const Candidate* song, int64_t start);
    double blockSeconds(int64_t block) const;
    // Whether the catalogue still shows the candidate's song, asked once.
    bool shows(Candidate& candidate);
    // A song's details from the catalogue; false when it no longer shows
    // the song or fails (then m_failed is set).
    bool details(uint32_t song, SongInfo& info);

    const TracklistSettings m_settings;
    const Identifier& m_identifier;
    StreamFingerprinter m_fingerprinter;
    // The confirmation a window needs (the constructor says how it is set).
    int m_minConfirmation;
    std::vector<std::unique_ptr<Pass>> m_passes;
    uint64_t m_samples = 0;
    bool m_finished = false;
    bool m_failed = false; // the catalogue failed to give a song's details
    // Songs confirmed by a window, followed until their stretch is decided.
    std::vector<std::shared_ptr<Candidate>> m_confirmed;
    int64_t m_nextDecision = 0; // the next block to give an owner
    std::shared_ptr<Candidate> m_owner;
    // A song coming in after a stretch of nothing known, named from m_comingAt.
    std::shared_ptr<Candidate> m_coming;
    int64_t m_comingAt = 0;
    int64_t m_stretchStart = 0;
    int m_stretchScore = 0;
    double m_stretchAnchor = 0; // firstStart of the stretch being decided
    std::deque<Held> m_held;
    // Where the stretch being decided starts, when a blip before it was
    // given to it (-1: at m_stretchStart).
    double m_openFrom = -1;
    bool m_releasedAny = false;
    std::vector<Stretch> m_decided;
    // Per block at speed 1, from m_confidentBase on: whether a song there was
    // confidently the answer (Identifier::isConfident).
    std::deque<bool> m_confident;
    int64_t m_confidentBase = 0;
    int64_t m_confidentUntil = -1;
    // The live edge: the block judged last, the song told as playing there
    // (none: nothing known, or nothing told yet), since when another song has
    // been heard more than it, and since when it has not been heard at all.
    int64_t m_edge = -1;
    bool m_nowTold = false;
    bool m_nowKnown = false;
    uint32_t m_nowSong = 0;
    int64_t m_louderSince = -1;
    int64_t m_lastHeard = -1;
    std::vector<NowPlaying> m_nowPlaying;
    // Songs named early at the live edge (judgeOnset) that no whole window
    // has named yet.
    std::vector<std::shared_ptr<Candidate>> m_live;
};

} // namespace idserver
