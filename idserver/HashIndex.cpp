#include "HashIndex.h"

#include <algorithm>

namespace idserver {

namespace {
constexpr uint32_t BUCKETS = 1u << HASH_BITS;

}

void HashIndex::add(uint32_t song, const std::vector<Landmark>& landmarks)
{
    for (const Landmark& l : landmarks) {
        pending_.push_back({ l.hash & (BUCKETS - 1), { song, l.frame } });
        maxFrame_ = std::max(maxFrame_, l.frame);
    }
    songCount_ = std::max(songCount_, size_t(song) + 1);
}

void HashIndex::finish()
{
    // Counting sort by hash keeps the postings of one hash in insertion order.
    std::vector<uint32_t> starts(BUCKETS + 1, 0);
    for (const auto& p : pending_)
        ++starts[p.first + 1];
    for (uint32_t h = 0; h < BUCKETS; ++h)
        starts[h + 1] += starts[h];
    std::vector<uint32_t> fill(starts.begin(), starts.end() - 1);
    std::vector<Posting> postings(pending_.size());
    for (const auto& p : pending_)
        postings[fill[p.first]++] = p.second;
    starts_ = std::move(starts);
    postings_ = std::move(postings);
    pending_.clear();
    pending_.shrink_to_fit();
}

HashIndex::Range HashIndex::lookup(uint32_t hash) const
{
    if (starts_.empty())
        return { nullptr, nullptr };
    hash &= BUCKETS - 1;
    return { postings_.data() + starts_[hash], postings_.data() + starts_[hash + 1] };
}

size_t HashIndex::memoryBytes() const
{
    return starts_.size() * sizeof(uint32_t) + postings_.size() * sizeof(Posting);
}

} // namespace idserver
