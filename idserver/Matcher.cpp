/*
 * Finds the song whose landmarks line up with a query's at one steady time offset. Each shared
 * hash votes for a pair of song and offset bin; the votes are sorted, counted into runs and
 * scored, and the winner's lead over the best other song becomes the score.
 */
#include "Matcher.h"

#include <algorithm>

namespace idserver {

namespace {
// Offsets may be negative (a clip that starts before frame 0 of its match);
// this bias keeps every bin number positive within 32 bits.
constexpr int64_t OFFSET_BIAS = int64_t(1) << 30;

struct Run {
  uint64_t key;
  int count;
};

uint32_t songOf(uint64_t key) { return uint32_t(key >> 32); }
uint32_t binOf(uint64_t key) { return uint32_t(key); }
}  // namespace

MatchResult Matcher::match(const std::vector<Landmark>& query) const {
  std::vector<uint64_t> keys;
  keys.reserve(query.size() * 8);
  for (const Landmark& l : query) {
    HashIndex::Range range = index_.lookup(l.hash);
    for (const Posting* p = range.begin; p != range.end; ++p) {
      // A true match repeats one offset: song frame 500 against query frame 20 gives 480, and so
      // does 510 against 30. Adding the bias before dividing keeps the division from rounding
      // small negative and positive offsets into one bin.
      int64_t offset = int64_t(p->frame) - int64_t(l.frame);
      uint64_t bin = uint64_t((offset + OFFSET_BIAS) / OFFSET_BIN_FRAMES);
      keys.push_back((uint64_t(p->song) << 32) | bin);
    }
  }
  std::sort(keys.begin(), keys.end());
  std::vector<Run> runs;
  for (uint64_t key : keys) {
    if (!runs.empty() && runs.back().key == key) {
      ++runs.back().count;
    } else {
      runs.push_back({key, 1});
    }
  }

  MatchResult result;
  int secondCount = 0;
  for (size_t i = 0; i < runs.size(); ++i) {
    int window = runs[i].count;
    // Votes near a bin's edge spill into its neighbour, so both neighbours count: bins 7, 8, 9
    // holding 3, 5, 2 score 8, 10, 7.
    if (i > 0 && runs[i - 1].key + 1 == runs[i].key) window += runs[i - 1].count;
    if (i + 1 < runs.size() && runs[i + 1].key == runs[i].key + 1) window += runs[i + 1].count;
    uint32_t song = songOf(runs[i].key);
    if (result.hasCandidate && song == result.song) {
      if (window > result.count) {
        result.count = window;
        result.offsetFrames = int32_t(int64_t(binOf(runs[i].key)) * OFFSET_BIN_FRAMES - OFFSET_BIAS);
      }
    } else if (window > result.count) {
      // The beaten leader is another song, so its count becomes the background.
      secondCount = std::max(secondCount, result.count);
      result.hasCandidate = true;
      result.song = song;
      result.count = window;
      result.offsetFrames = int32_t(int64_t(binOf(runs[i].key)) * OFFSET_BIN_FRAMES - OFFSET_BIAS);
    } else {
      secondCount = std::max(secondCount, window);
    }
  }
  result.background = secondCount;
  result.score = result.count - secondCount;
  return result;
}

}  // namespace idserver
