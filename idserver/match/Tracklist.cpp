#include "match/Tracklist.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <deque>

#include "match/Confirmer.h"
#include "match/Matcher.h"
#include "match/PeakVerifier.h"

namespace idserver {

namespace {
int bitsFor(uint64_t value)
{
    int bits = 1;
    while (bits < 63 && (value >> bits) != 0)
        ++bits;
    return bits;
}

// Sorts keys of `bits` bits, eleven bits a round (a block holds some ten
// thousand hits: a few rounds over them beat a comparison sort).
void sortKeys(std::vector<uint64_t>& keys, int bits)
{
    constexpr int DIGIT = 11;
    static thread_local std::vector<uint64_t> other;
    std::array<uint32_t, (1 << DIGIT) + 1> starts {};
    other.resize(keys.size());
    for (int shift = 0; shift < bits; shift += DIGIT) {
        starts.fill(0);
        for (uint64_t k : keys)
            ++starts[((k >> shift) & ((1 << DIGIT) - 1)) + 1];
        for (size_t i = 1; i < starts.size(); ++i)
            starts[i] += starts[i - 1];
        for (uint64_t k : keys)
            other[starts[(k >> shift) & ((1 << DIGIT) - 1)]++] = k;
        keys.swap(other);
    }
}
} // namespace

struct Tracklist::Candidate {
    uint32_t song = 0;
    int64_t start = 0; // the pass frame at which the song's frame 0 plays
    double speed = 1;
    int64_t firstBlock = 0;      // the block of counts[0]
    std::deque<uint16_t> counts; // hits a block at start - 1 ... start + 1
    int64_t lastHit = -1;
    int64_t scoredAt = -1;
    int bestScore = INT_MIN;
    bool confirmed = false;
    bool listed = false; // in m_confirmed
    // Named at the live edge by the part of a window from where its hits
    // begin (a song that came in inside the window), before a whole window
    // names it; in m_live while it is.
    bool heardEarly = false;
    int shown = -1; // whether the catalogue still shows the song: -1 not yet asked

    int count(int64_t block) const
    {
        int64_t i = block - firstBlock;
        return i >= 0 && i < int64_t(counts.size()) ? counts[size_t(i)] : 0;
    }
    int presence(int64_t block) const { return count(block - 1) + count(block) + count(block + 1); }
    double streamStart() const { return double(start) / speed; }
    // The same song heard at a repeat of itself a few bars away: what holds a
    // stretch may pass it on to such a candidate without ending the stretch.
    bool continues(const Candidate& other, double repeatFrames) const
    {
        return song == other.song && std::fabs(streamStart() - other.streamStart()) <= repeatFrames;
    }
};

// The hits of one block: song << bits | (start - base), sorted.
struct BlockHits {
    int64_t base = 0;
    int bits = 1;
    std::vector<uint64_t> keys;

    int count(uint32_t song, int64_t start) const
    {
        int64_t rel = start - base;
        if (rel < 1 || rel + 1 >= (int64_t(1) << bits))
            return 0;
        uint64_t key = (uint64_t(song) << bits) | uint64_t(rel);
        auto from = std::lower_bound(keys.begin(), keys.end(), key - 1);
        auto to = std::upper_bound(from, keys.end(), key + 1);
        return int(to - from);
    }
};

struct Tracklist::Pass {
    size_t index = 0;
    double speed = 1;
    int64_t blockFrames = 0;
    int64_t nextBlock = 0;
    std::deque<BlockHits> blocks;    // the window's blocks, up to nextBlock - 1
    std::deque<Peak> peaks;          // from the window's first block on
    std::vector<Landmark> landmarks; // not yet in a processed block
    std::vector<std::shared_ptr<Candidate>> candidates;
    // Band energies of stream frames from energyBase on (stream time scale),
    // kept for the window's frame bits.
    std::vector<float> energies;
    int64_t energyBase = 0;

    // The first pass frame of a stream block.
    int64_t frameOf(int64_t block) const { return int64_t(std::floor(double(block * blockFrames) * speed)); }
};

namespace {
// The speeds besides 1, nearest first.
std::vector<double> otherSpeeds(const TracklistSettings& settings)
{
    std::vector<double> speeds;
    for (int step = 1; step <= settings.speedSteps; ++step) {
        speeds.push_back(1.0 - step * settings.speedStep);
        speeds.push_back(1.0 + step * settings.speedStep);
    }
    return speeds;
}
} // namespace

Tracklist::Tracklist(const Identifier& identifier, const TracklistSettings& settings)
    : m_settings(settings)
    , m_identifier(identifier)
    , m_fingerprinter(querySettings(), otherSpeeds(settings), identifier.confirmSettings().print,
                      settings.peakChunkFrames)
    // The confirmation a window needs: the identifier's false-answer rate
    // over speed 1 and the steps either side, and over the windows an hour
    // of the stream holds (TracklistSettings::rateWindows): a stream is
    // judged a window a block, each window as often as a query.
    , m_minConfirmation(Identifier::confirmationThreshold(identifier.falseAnswerRate() / double(settings.rateWindows),
                                                          identifier.confirmSettings(), 1 + 2 * settings.speedSteps))
{
    for (size_t i = 0; i < m_fingerprinter.passes().size(); ++i) {
        auto pass = std::make_unique<Pass>();
        pass->index = i;
        pass->speed = m_fingerprinter.passes()[i].speed;
        pass->blockFrames = settings.blockFrames;
        m_passes.push_back(std::move(pass));
    }
}

Tracklist::~Tracklist() = default;

void Tracklist::push(const float* samples, size_t count)
{
    if (m_finished || count == 0)
        return;
    m_samples += count;
    m_fingerprinter.push(samples, count);
    advance(false);
}

void Tracklist::finish()
{
    if (m_finished)
        return;
    m_fingerprinter.finish();
    advance(true);
    m_finished = true;
}

std::vector<Stretch> Tracklist::takeDecided()
{
    std::vector<Stretch> out;
    out.swap(m_decided);
    return out;
}

std::vector<NowPlaying> Tracklist::takeNowPlaying()
{
    std::vector<NowPlaying> out;
    out.swap(m_nowPlaying);
    return out;
}

void Tracklist::advance(bool final)
{
    const int64_t totalBlocks = (m_fingerprinter.frames() + m_settings.blockFrames - 1) / m_settings.blockFrames;
    for (auto& owned : m_passes) {
        Pass& pass = *owned;
        StreamFingerprinter::Pass& made = m_fingerprinter.passes()[pass.index];
        pass.peaks.insert(pass.peaks.end(), made.peaks.begin(), made.peaks.end());
        pass.landmarks.insert(pass.landmarks.end(), made.landmarks.begin(), made.landmarks.end());
        made.peaks.clear();
        made.landmarks.clear();
        if (pass.energies.empty())
            pass.energyBase = made.energiesFrom;
        pass.energies.insert(pass.energies.end(), made.bandEnergies.begin(), made.bandEnergies.end());
        made.bandEnergies.clear();
        // The other speeds follow speed 1 a window behind (unless told not
        // to): a block inside a song that speed 1 has confidently all around
        // it needs no other speed, and its landmarks are not looked up there.
        const Pass& first = *m_passes.front();
        while (final ? pass.nextBlock < totalBlocks : pass.frameOf(pass.nextBlock + 1) <= made.landmarksDone) {
            const int64_t k = pass.nextBlock;
            if (m_settings.offSpeedBehind && &pass != &first && !final
                && k + m_settings.windowBlocks >= first.nextBlock)
                break;
            bool settled = m_settings.offSpeedBehind && &pass != &first && confidentAt(k)
                && confidentAt(k + m_settings.windowBlocks - 1);
            processBlock(pass, k, !settled);
            ++pass.nextBlock;
        }
        const int64_t windowStart = pass.frameOf(pass.nextBlock - m_settings.windowBlocks);
        while (!pass.peaks.empty() && pass.peaks.front().frame < windowStart)
            pass.peaks.pop_front();
        // Energies a window no longer reads, dropped a block at a time (two
        // frames kept before the window for reading between frames).
        const int bands = RecordingPrint::bandCount(m_identifier.confirmSettings().print);
        const int64_t keepFrom = int64_t(std::floor(double(windowStart) / pass.speed)) - 2;
        if (keepFrom - pass.energyBase >= m_settings.blockFrames) {
            const int64_t drop = std::min<int64_t>(keepFrom - pass.energyBase, int64_t(pass.energies.size()) / bands);
            pass.energies.erase(pass.energies.begin(), pass.energies.begin() + long(drop * bands));
            pass.energyBase += drop;
        }
    }
    if (m_settings.followsLiveEdge && !final)
        followLiveEdge();
    decideBlocks(final);
}

// What plays at the live edge, judged each time speed 1 has looked up a
// block, from the songs a window has named and that are heard in the last
// blocks each has looked up: the song told as playing holds on while it is
// heard at least as much as any other; another takes over when it is heard
// more for nowSwitchBlocks blocks running, or at once when the song told is
// not heard. Nothing known is told once no song has been heard for
// nowQuietBlocks blocks (at the stream's start, a window longer). Where the
// other speeds run a window behind speed 1 (offSpeedBehind), a song played
// off speed is told about a window later than one at speed 1.
void Tracklist::followLiveEdge()
{
    const int64_t edge = m_passes.front()->nextBlock - 1;
    if (edge <= m_edge)
        return;
    m_edge = edge;
    struct Heard {
        const Candidate* candidate; // the song's candidate with the best window
        int level;                  // hits over its last three blocks, of its loudest candidate
    };
    std::vector<Heard> songs;
    // Those named early that a whole window has named since, or that are
    // heard no more, are let go.
    m_live.erase(std::remove_if(m_live.begin(), m_live.end(),
                                [&](const auto& c) {
                                    return c->confirmed
                                        || c->firstBlock + int64_t(c->counts.size()) - 1
                                        < edge - m_settings.windowBlocks - 1;
                                }),
                 m_live.end());
    std::vector<Candidate*> named;
    for (auto& c : m_confirmed)
        named.push_back(c.get());
    for (auto& c : m_live)
        named.push_back(c.get());
    for (Candidate* each : named) {
        Candidate& c = *each;
        const int64_t last = c.firstBlock + int64_t(c.counts.size()) - 1;
        if (last < edge - m_settings.windowBlocks - 1 || !shows(c))
            continue;
        const int level = c.presence(last - 1);
        if (level < m_settings.presentHits)
            continue;
        auto same
            = std::find_if(songs.begin(), songs.end(), [&](const Heard& h) { return h.candidate->song == c.song; });
        if (same == songs.end()) {
            songs.push_back({ &c, level });
            continue;
        }
        same->level = std::max(same->level, level);
        if (c.bestScore > same->candidate->bestScore)
            same->candidate = &c;
    }
    const Heard* now = nullptr;
    const Heard* loudest = nullptr;
    for (const Heard& h : songs) {
        if (m_nowTold && m_nowKnown && h.candidate->song == m_nowSong)
            now = &h;
        else if (!loudest || h.level > loudest->level)
            loudest = &h;
    }
    if (now)
        m_lastHeard = edge;
    if (!loudest) {
        m_louderSince = -1;
        const int64_t quiet = m_settings.nowQuietBlocks + (m_nowTold ? 0 : m_settings.windowBlocks);
        if (!now && (!m_nowTold || m_nowKnown) && edge - m_lastHeard > quiet)
            tellNowPlaying(nullptr, m_lastHeard + 1);
        return;
    }
    if (now) {
        if (loudest->level <= now->level) {
            m_louderSince = -1;
            return;
        }
        if (m_louderSince < 0)
            m_louderSince = edge;
        if (edge - m_louderSince + 1 < m_settings.nowSwitchBlocks)
            return;
    }
    // Told from where its hits begin, as far back as they are kept.
    const Candidate& c = *loudest->candidate;
    int64_t start = c.firstBlock + int64_t(c.counts.size()) - 2;
    for (int64_t b = start; b > c.firstBlock; --b)
        if (c.presence(b) >= m_settings.presentHits)
            start = b;
    tellNowPlaying(&c, start);
    m_lastHeard = edge;
    m_louderSince = -1;
}

void Tracklist::tellNowPlaying(const Candidate* song, int64_t start)
{
    NowPlaying now;
    now.startSeconds = blockSeconds(std::max<int64_t>(start, 0));
    now.heardSeconds = blockSeconds(m_edge + 1);
    if (song && details(song->song, now.song)) {
        now.known = true;
        now.score = song->bestScore;
        now.speed = song->speed;
    }
    m_nowTold = true;
    m_nowKnown = now.known;
    m_nowSong = song ? song->song : 0;
    m_nowPlaying.push_back(now);
}

bool Tracklist::confidentAt(int64_t block) const
{
    int64_t i = block - m_confidentBase;
    return i >= 0 && i < int64_t(m_confident.size()) && m_confident[size_t(i)];
}

void Tracklist::processBlock(Pass& pass, int64_t block, bool lookUp)
{
    const SegmentedIndex& index = m_identifier.index();
    const int64_t from = pass.frameOf(block), to = pass.frameOf(block + 1);
    const uint32_t maxFrame = index.maxFrame();
    BlockHits hits;
    // Every start of this block's hits lies in [from - maxFrame, to); two
    // spare values either side keep a start's neighbours inside the key.
    hits.base = from - int64_t(maxFrame) - 2;
    hits.bits = bitsFor(uint64_t(to - hits.base + 2));
    const size_t songs = index.songCount();
    const ptrdiff_t commonPostings = std::max(
        m_settings.minCommonPostings,
        ptrdiff_t(m_settings.commonFactor * double(index.postingCount()) / double(uint64_t(1) << HASH_BITS)));
    auto end = std::find_if(pass.landmarks.begin(), pass.landmarks.end(),
                            [&](const Landmark& l) { return int64_t(l.frame) >= to; });
    if (lookUp) {
        // The block's hits, one key each: the keys are sorted below, so the
        // order the look-up visits them in does not matter. A hit's start in
        // the stream is the landmark's frame less the posting's: the bias
        // less the hit's offset.
        const QueryLookup lookup(std::vector<Landmark>(pass.landmarks.begin(), end));
        const uint32_t bias = uint32_t(to);
        lookup.forEachOffset(
            index, bias,
            [&](uint32_t hash) { return pass.speed == 1.0 || ptrdiff_t(index.postingsOf(hash)) <= commonPostings; },
            [&](uint32_t song, uint32_t offset) {
                const int64_t rel = int64_t(bias) - int64_t(offset) - hits.base;
                hits.keys.push_back((uint64_t(song) << hits.bits) | uint64_t(rel));
            });
    }
    pass.landmarks.erase(pass.landmarks.begin(), end);
    sortKeys(hits.keys, hits.bits + bitsFor(songs));

    for (auto& c : pass.candidates) {
        int n = hits.count(c->song, c->start);
        c->counts.push_back(uint16_t(std::min(n, int(UINT16_MAX))));
        if (n > 0)
            c->lastHit = block;
    }
    pass.blocks.push_back(std::move(hits));
    if (int64_t(pass.blocks.size()) > m_settings.windowBlocks)
        pass.blocks.pop_front();

    // New candidates: the starts with most hits in this block, each with its
    // neighbours, unless one near it is followed already.
    const BlockHits& now = pass.blocks.back();
    struct Run {
        uint64_t key;
        int hits;
    };
    static thread_local std::vector<Run> runs;
    runs.clear();
    for (size_t i = 0; i < now.keys.size();) {
        size_t j = i;
        while (j < now.keys.size() && now.keys[j] == now.keys[i])
            ++j;
        runs.push_back({ now.keys[i], int(j - i) });
        i = j;
    }
    static thread_local std::vector<Run> best;
    best.clear();
    for (size_t i = 0; i < runs.size(); ++i) {
        int sum = runs[i].hits;
        if (i > 0 && runs[i - 1].key + 1 == runs[i].key)
            sum += runs[i - 1].hits;
        if (i + 1 < runs.size() && runs[i + 1].key == runs[i].key + 1)
            sum += runs[i + 1].hits;
        if (sum >= m_settings.minDiscoveredHits)
            best.push_back({ runs[i].key, sum });
    }
    size_t keep = std::min(best.size(), m_settings.discoveredPerBlock);
    std::partial_sort(best.begin(), best.begin() + long(keep), best.end(),
                      [](const Run& a, const Run& b) { return a.hits != b.hits ? a.hits > b.hits : a.key < b.key; });
    const uint64_t relMask = (uint64_t(1) << now.bits) - 1;
    for (size_t i = 0; i < keep; ++i) {
        uint32_t song = uint32_t(best[i].key >> now.bits);
        int64_t start = int64_t(best[i].key & relMask) + now.base;
        bool followed = std::any_of(pass.candidates.begin(), pass.candidates.end(), [&](const auto& c) {
            return c->song == song && std::llabs(c->start - start) <= 2;
        });
        if (followed)
            continue;
        auto c = std::make_shared<Candidate>();
        c->song = song;
        c->start = start;
        c->speed = pass.speed;
        c->firstBlock = block + 1 - int64_t(pass.blocks.size());
        for (const BlockHits& earlier : pass.blocks) {
            int n = earlier.count(song, start);
            c->counts.push_back(uint16_t(std::min(n, int(UINT16_MAX))));
        }
        c->lastHit = block;
        pass.candidates.push_back(std::move(c));
    }

    evaluateWindow(pass, block);
    if (pass.speed == 1.0) {
        m_confident.push_back(block <= m_confidentUntil);
        while (int64_t(m_confident.size()) > 4 * m_settings.windowBlocks) {
            m_confident.pop_front();
            ++m_confidentBase;
        }
    }

    // A candidate no window can count any more is dropped; a confirmed one
    // stays with the decisions (m_confirmed) until they pass it.
    const int64_t oldestKept
        = std::min(block + 1 - m_settings.windowBlocks, m_nextDecision - m_settings.levelBlocks - 2);
    pass.candidates.erase(std::remove_if(pass.candidates.begin(), pass.candidates.end(),
                                         [&](const auto& c) { return c->lastHit <= block - m_settings.windowBlocks; }),
                          pass.candidates.end());
    for (auto& c : pass.candidates) {
        while (c->firstBlock < oldestKept && !c->counts.empty()) {
            c->counts.pop_front();
            ++c->firstBlock;
        }
    }
}

// The window that ends with this block, judged as identify() judges a clip:
// the candidates with most landmarks on their start, then each one's peaks.
void Tracklist::evaluateWindow(Pass& pass, int64_t block)
{
    int64_t& confidentUntil = m_confidentUntil;
    const int64_t first = block + 1 - m_settings.windowBlocks;
    struct Entry {
        Candidate* candidate;
        int count;
    };
    std::vector<Entry> shortlist;
    for (auto& c : pass.candidates) {
        if (c->confirmed && block - c->scoredAt < m_settings.rescoreBlocks)
            continue;
        int count = 0;
        for (int64_t b = std::max(first, c->firstBlock); b <= block; ++b)
            count += c->count(b);
        if (count >= m_settings.minWindowCount)
            shortlist.push_back({ c.get(), count });
    }
    if (shortlist.empty())
        return;
    size_t keep = std::min(shortlist.size(), Matcher::SHORTLIST);
    std::partial_sort(shortlist.begin(), shortlist.begin() + long(keep), shortlist.end(),
                      [](const Entry& a, const Entry& b) { return a.count > b.count; });
    const int64_t from = pass.frameOf(first), to = pass.frameOf(block + 1);
    std::vector<Peak> clip;
    for (const Peak& p : pass.peaks)
        if (p.frame >= from && p.frame < to)
            clip.push_back(p);
    PeakVerifier verifier(clip);
    const SegmentedIndex& index = m_identifier.index();
    std::vector<uint32_t> unpacked; // a song's peaks, when the index keeps them packed
    // The window's frame bits, made when a candidate first needs them.
    RecordingPrint print;
    std::unique_ptr<Confirmer> confirmer;
    const ConfirmSettings& confirm = m_identifier.confirmSettings();
    int confirmed = 0; // candidates of this window compared on their frame bits
    for (size_t i = 0; i < keep; ++i) {
        Candidate& c = *shortlist[i].candidate;
        int score
            = Identifier::peakScore(verifier, index.songPeaks(c.song, unpacked), int32_t(-c.start), shortlist[i].count)
            - Identifier::speedPenalty(pass.speed);
        c.scoredAt = block;
        c.bestScore = std::max(c.bestScore, score);
        // A song at speed 1 this clear holds the blocks until it is scored again.
        if (pass.speed == 1.0 && m_identifier.isConfident(score))
            confidentUntil = std::max(confidentUntil, block + m_settings.rescoreBlocks - 1);
        // As in identify(): a window names a song only when its landmarks
        // reach the entry score and its frame bits then confirm it.
        if (!c.confirmed && m_identifier.isAnswer(score) && confirmed < confirm.candidates) {
            if (!confirmer) {
                const int bands = RecordingPrint::bandCount(confirm.print);
                std::vector<float> energies = RecordingPrint::onCatalogueFrames(
                    pass.energies.data(), pass.energyBase, int64_t(pass.energies.size()) / bands, bands, pass.speed,
                    from, int(to - from));
                print = RecordingPrint::fromEnergies(energies, confirm.print, true);
                confirmer = std::make_unique<Confirmer>(print, confirm);
            }
            ++confirmed;
            int confirmation = m_identifier.confirmSong(*confirmer, c.song, int32_t(from - c.start));
            if (confirmation != INT32_MIN && confirmation >= m_minConfirmation)
                c.confirmed = true;
        }
        if (c.confirmed && !c.listed) {
            c.listed = true;
            for (auto& owned : pass.candidates)
                if (owned.get() == &c)
                    m_confirmed.push_back(owned);
        }
        if (m_settings.followsLiveEdge && !c.confirmed && !c.heardEarly)
            judgeOnset(pass, c, block);
    }
}

// A song that came in inside the window is judged, for the live edge only,
// by the window's part from where it is heard on, as a clip recorded from
// there would be: the music before it adds chance peaks that keep a whole
// window's score down for seconds after it began. What a song holds in the
// stretches is still decided by whole windows alone.
void Tracklist::judgeOnset(Pass& pass, Candidate& c, int64_t block)
{
    const int64_t first = block + 1 - m_settings.windowBlocks;
    int64_t onset = std::max(first, c.firstBlock);
    while (onset < block && c.presence(onset) < m_settings.presentHits)
        ++onset;
    onset = std::max(first, onset - 1);
    if (onset - first < 2 || block - onset + 1 < m_settings.minOnsetBlocks)
        return;
    int count = 0;
    for (int64_t b = onset; b <= block; ++b)
        count += c.count(b);
    if (count < m_settings.minWindowCount)
        return;
    const int64_t from = pass.frameOf(onset), to = pass.frameOf(block + 1);
    std::vector<Peak> clip;
    for (const Peak& p : pass.peaks)
        if (p.frame >= from && p.frame < to)
            clip.push_back(p);
    std::vector<uint32_t> unpacked;
    const int score = Identifier::peakScore(PeakVerifier(clip), m_identifier.index().songPeaks(c.song, unpacked),
                                            int32_t(-c.start), count)
        - Identifier::speedPenalty(pass.speed);
    if (!m_identifier.isAnswer(score))
        return;
    // Then, as a whole window, its frame bits over the same part confirm it.
    const ConfirmSettings& confirm = m_identifier.confirmSettings();
    const int bands = RecordingPrint::bandCount(confirm.print);
    std::vector<float> energies = RecordingPrint::onCatalogueFrames(pass.energies.data(), pass.energyBase,
                                                                    int64_t(pass.energies.size()) / bands, bands,
                                                                    pass.speed, from, int(to - from));
    // The confirmer borrows the clip's print, so the print is kept here.
    const RecordingPrint print = RecordingPrint::fromEnergies(energies, confirm.print, true);
    const Confirmer confirmer(print, confirm);
    const int confirmation = m_identifier.confirmSong(confirmer, c.song, int32_t(from - c.start));
    if (confirmation == INT32_MIN || confirmation < m_minConfirmation)
        return;
    c.heardEarly = true;
    c.bestScore = std::max(c.bestScore, score);
    for (auto& owned : pass.candidates)
        if (owned.get() == &c)
            m_live.push_back(owned);
}

void Tracklist::decideBlocks(bool final)
{
    int64_t processed = INT64_MAX; // blocks every pass has looked up
    for (const auto& pass : m_passes)
        processed = std::min(processed, pass->nextBlock);
    const int64_t lastKnown = processed - 1;
    const int64_t until = final ? processed : processed - m_settings.decisionBlocks;
    for (; m_nextDecision < until; ++m_nextDecision) {
        const int64_t block = m_nextDecision;
        int64_t chosen = chooseOwner(block, lastKnown);
        std::shared_ptr<Candidate> owner = chosen >= 0 ? m_confirmed[size_t(chosen)] : nullptr;
        // A song the catalogue no longer shows is named nowhere: where it
        // plays belongs to the unknown stretch around it.
        const bool ownerShown = owner && shows(*owner), heldShown = m_owner && shows(*m_owner);
        bool same
            = ownerShown && heldShown ? owner->continues(*m_owner, m_settings.repeatFrames) : ownerShown == heldShown;
        if (!same) {
            closeStretch(block, false);
            m_stretchStart = block;
            m_stretchScore = INT_MIN;
        }
        m_owner = owner;
        if (!same)
            m_stretchAnchor = owner ? owner->streamStart() : 0;
        if (owner)
            m_stretchScore = std::max(m_stretchScore, owner->bestScore);
        // What can play no more is let go: its last hit is behind this block.
        m_confirmed.erase(std::remove_if(m_confirmed.begin(), m_confirmed.end(),
                                         [&](const auto& c) {
                                             if (c == m_owner || c->lastHit >= block - 1)
                                                 return false;
                                             c->listed = false;
                                             return true;
                                         }),
                          m_confirmed.end());
    }
    if (final)
        closeStretch(m_nextDecision, true);
    release(final);
}

// The song that holds the block, as an index into m_confirmed, or -1 for
// none. Blocks up to lastKnown have been looked up, so the choice may look
// ahead of the block.
int64_t Tracklist::chooseOwner(int64_t block, int64_t lastKnown)
{
    auto present
        = [&](const Candidate& c, int64_t b) { return b <= lastKnown && c.presence(b) >= m_settings.presentHits; };
    // A song's hits in a block against what it gives where it plays fully
    // (`level`, hits over three blocks): where a song fades in under another
    // song or fades out, half of it is heard at the middle of the fade,
    // whatever its level or the noise on it.
    auto mean = [&](const Candidate& c, int64_t from, int64_t to) {
        to = std::min(to, lastKnown);
        int sum = 0;
        for (int64_t b = from; b <= to; ++b)
            sum += c.presence(b);
        return to >= from ? double(sum) / double(to - from + 1) : 0.0;
    };
    auto ahead = [&](const Candidate& c) { return mean(c, block + 1, block + m_settings.levelBlocks); };
    // Heard in most of the blocks from here on.
    auto starts = [&](const Candidate& c) {
        int64_t look = std::min(m_settings.startBlocks, lastKnown - block + 1);
        int found = 0;
        for (int64_t b = block; b < block + look; ++b)
            found += present(c, b);
        return look > 0 && found >= std::min<int64_t>(m_settings.startPresent, look);
    };
    // The song that comes in here (other than the one holding the stretch):
    // of several songs the one heard most from here on, and of the
    // candidates for that song (the repeats within it, the speeds beside its
    // own) the one with the best window.
    auto strongest = [&](bool otherSongs) {
        int64_t chosen = -1;
        double chosenLevel = 0;
        for (size_t i = 0; i < m_confirmed.size(); ++i) {
            const Candidate& c = *m_confirmed[i];
            if ((otherSongs && m_owner && c.song == m_owner->song) || !present(c, block) || !starts(c))
                continue;
            double level = ahead(c);
            if (chosen >= 0) {
                const Candidate& best = *m_confirmed[size_t(chosen)];
                bool better = c.song == best.song ? c.bestScore > best.bestScore : level > chosenLevel;
                if (!better) {
                    if (c.song == best.song)
                        chosenLevel = std::max(chosenLevel, level);
                    continue;
                }
                if (c.song == best.song)
                    level = std::max(level, chosenLevel);
            }
            chosen = int64_t(i);
            chosenLevel = level;
        }
        return chosen;
    };
    if (m_owner) {
        const Candidate& owner = *m_owner;
        const int64_t held = std::find(m_confirmed.begin(), m_confirmed.end(), m_owner) - m_confirmed.begin();
        const int64_t next = strongest(true);
        if (next >= 0) {
            // The next song takes over where it is heard more than the song
            // before it, each against its own level (a crossfade's middle, or
            // a cut), provided the song before it ends soon.
            const Candidate& other = *m_confirmed[size_t(next)];
            const double before = mean(owner, std::max(m_stretchStart, block - m_settings.levelBlocks), block - 1);
            // Near the recording's end, where those blocks are not there, its
            // last three blocks stand in for them: a song that plays to the
            // end does not end soon, and another song heard there for a
            // moment takes nothing from it.
            bool endsSoon = true;
            const int64_t lastChecked = std::min(block + m_settings.fadeBlocks, lastKnown);
            const int64_t firstChecked = std::max(block + 1, lastChecked - 2);
            for (int64_t b = firstChecked; b <= lastChecked; ++b)
                endsSoon = endsSoon && !present(owner, b);
            if (endsSoon && double(other.presence(block)) * before >= double(owner.presence(block)) * ahead(other))
                return next;
        }
        if (present(owner, block))
            return held;
        // Heard at a repeat of itself instead: that candidate carries the stretch on.
        int64_t repeat = -1;
        for (size_t i = 0; i < m_confirmed.size(); ++i)
            if (m_confirmed[i]->continues(owner, m_settings.repeatFrames) && present(*m_confirmed[i], block)
                && (repeat < 0 || m_confirmed[i]->bestScore > m_confirmed[size_t(repeat)]->bestScore))
                repeat = int64_t(i);
        if (repeat >= 0)
            return repeat;
        for (int64_t b = block + 1; b <= block + m_settings.gapBlocks; ++b)
            for (const auto& c : m_confirmed)
                if (c->continues(owner, m_settings.repeatFrames) && present(*c, b))
                    return held;
    }
    // Nothing holds the block. A song that comes in is named from halfway
    // between where it is first heard and where it is heard fully: the
    // middle of its fade, or just after a cut (the whitening takes a few
    // seconds to settle on a new song).
    if (m_coming) {
        auto coming = std::find(m_confirmed.begin(), m_confirmed.end(), m_coming);
        if (coming != m_confirmed.end() && block < m_comingAt)
            return -1;
        m_coming.reset();
        if (coming != m_confirmed.end())
            return coming - m_confirmed.begin();
    }
    const int64_t next = strongest(false);
    if (next < 0)
        return -1;
    const Candidate& c = *m_confirmed[size_t(next)];
    const double full
        = mean(c, block + m_settings.startBlocks, block + m_settings.startBlocks + m_settings.levelBlocks);
    int64_t heard = block;
    while (heard < block + m_settings.levelBlocks && heard < lastKnown && 4 * c.presence(heard) < 3 * full)
        ++heard;
    m_comingAt = (block + heard) / 2;
    if (m_comingAt <= block)
        return next;
    m_coming = m_confirmed[size_t(next)];
    return -1;
}

bool Tracklist::shows(Candidate& candidate)
{
    if (candidate.shown < 0) {
        SongInfo info;
        candidate.shown = details(candidate.song, info);
    }
    return candidate.shown == 1;
}

bool Tracklist::details(uint32_t song, SongInfo& info)
{
    Result read = m_identifier.song(song, info);
    // A song removed since the index was made is simply not shown; any
    // other answer is the catalogue failing, which the caller must hear of
    // rather than see the song's stretch as music nobody knows.
    if (read != RESULT_OK && read != RESULT_NOT_FOUND)
        m_failed = true;
    return read == RESULT_OK;
}

double Tracklist::blockSeconds(int64_t block) const
{
    return double(block * m_settings.blockFrames) / FRAMES_PER_SECOND;
}

void Tracklist::closeStretch(int64_t endBlock, bool streamEnd)
{
    Held held;
    Stretch& stretch = held.stretch;
    stretch.startSeconds = m_openFrom >= 0 ? m_openFrom : blockSeconds(m_stretchStart);
    m_openFrom = -1;
    stretch.endSeconds = streamEnd ? double(m_samples) / SAMPLE_RATE : blockSeconds(endBlock);
    if (m_owner && details(m_owner->song, stretch.song)) {
        stretch.known = true;
        stretch.score = m_stretchScore;
        stretch.speed = m_owner->speed;
        held.song = m_owner->song;
        held.firstStart = m_stretchAnchor;
        held.lastStart = m_owner->streamStart();
    }
    if (stretch.endSeconds <= stretch.startSeconds)
        return;
    m_held.push_back(held);
    settle();
}

// Two stretches side by side are one row when both are unknown (a song left
// out), or when the second is the first's song going on from where it had
// reached: its place in the stream at most a repeat away, as within a
// stretch. A song played again from its start is another row.
bool Tracklist::joins(const Held& before, const Held& after) const
{
    if (before.stretch.known != after.stretch.known)
        return false;
    return !before.stretch.known
        || (before.song == after.song && std::fabs(after.firstStart - before.lastStart) <= m_settings.repeatFrames);
}

bool Tracklist::isBlip(const Stretch& stretch) const
{
    return stretch.endSeconds - stretch.startSeconds < blockSeconds(m_settings.blipBlocks);
}

// Joins what follows on and gives blips to their neighbours, at the end of
// what is held (the stretch just closed and the two before it).
void Tracklist::settle()
{
    auto join = [](Held& before, const Held& after) {
        before.stretch.endSeconds = after.stretch.endSeconds;
        before.lastStart = after.lastStart;
        if (before.stretch.known && after.stretch.score > before.stretch.score) {
            before.stretch.score = after.stretch.score;
            before.stretch.speed = after.stretch.speed;
        }
    };
    for (;;) {
        const size_t n = m_held.size();
        if (n >= 2 && joins(m_held[n - 2], m_held[n - 1])) {
            join(m_held[n - 2], m_held[n - 1]);
            m_held.pop_back();
        } else if (n >= 3 && isBlip(m_held[n - 2].stretch)) {
            Held& before = m_held[n - 3];
            Held& after = m_held[n - 1];
            if (joins(before, after)) {
                join(before, after);
                m_held.pop_back();
            } else {
                // Nothing known for a moment between two songs is the song
                // before still playing, its hits thinning out as it fades
                // (where the next one comes in is placed with care); a
                // moment of another song is split between its neighbours.
                const Stretch& blip = m_held[n - 2].stretch;
                const double middle = blip.known ? (blip.startSeconds + blip.endSeconds) / 2 : blip.endSeconds;
                before.stretch.endSeconds = middle;
                after.stretch.startSeconds = middle;
            }
            m_held.erase(m_held.begin() + long(n - 2));
        } else if (!m_releasedAny && n >= 2 && isBlip(m_held[0].stretch)) {
            // At the recording's start a blip has only the stretch after it.
            m_held[1].stretch.startSeconds = m_held[0].stretch.startSeconds;
            m_held.pop_front();
        } else {
            return;
        }
    }
}

// Hands out the held stretches that can no longer change: each one followed
// by one that is no blip. The last one held waits until the stretch being
// decided after it has grown past a blip and is not its song going on.
void Tracklist::release(bool final)
{
    if (final) {
        // At the recording's end a blip has only the stretch before it.
        while (m_held.size() >= 2 && isBlip(m_held.back().stretch)) {
            m_held[m_held.size() - 2].stretch.endSeconds = m_held.back().stretch.endSeconds;
            m_held.pop_back();
        }
    }
    Held open; // the stretch being decided, as far as joining goes
    if (m_owner && shows(*m_owner)) {
        open.stretch.known = true;
        open.song = m_owner->song;
        open.firstStart = m_stretchAnchor;
    }
    const bool openLong = m_nextDecision - m_stretchStart >= m_settings.blipBlocks;
    if (!final && openLong && !m_held.empty() && isBlip(m_held.back().stretch) && m_openFrom < 0) {
        // The stretch being decided is no blip: the one before it is given
        // away now, as settle() would once it closes.
        const Stretch blip = m_held.back().stretch;
        m_held.pop_back();
        if (m_held.empty()) {
            m_openFrom = blip.startSeconds;
        } else if (joins(m_held.back(), open) || !blip.known) {
            m_held.back().stretch.endSeconds = blip.endSeconds;
        } else {
            m_openFrom = (blip.startSeconds + blip.endSeconds) / 2;
            m_held.back().stretch.endSeconds = m_openFrom;
        }
    }
    size_t ready = 0;
    while (ready + 1 < m_held.size() && !isBlip(m_held[ready + 1].stretch))
        ++ready;
    if (final || (ready + 1 == m_held.size() && openLong && !joins(m_held.back(), open)))
        ready = m_held.size();
    for (size_t i = 0; i < ready; ++i)
        m_decided.push_back(m_held[i].stretch);
    m_held.erase(m_held.begin(), m_held.begin() + long(ready));
    m_releasedAny = m_releasedAny || ready > 0;
}

} // namespace idserver
