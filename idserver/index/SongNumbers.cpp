#include "index/SongNumbers.h"

#include <algorithm>

namespace idserver {

namespace {
// A small table of open addressing from id to number: a query's postings
// name a few thousand songs at most, so it stays in the processor's cache,
// where a std::unordered_map would allocate for each of them.
class IdTable {
public:
    IdTable() { m_slots.assign(size_t(1) << m_bits, EMPTY); }

    // The entry of `id`, added (with number 0) when new.
    uint64_t& find(uint32_t id, bool& added)
    {
        size_t mask = m_slots.size() - 1;
        for (size_t i = position(id);; i = (i + 1) & mask) {
            if (m_slots[i] == EMPTY) {
                added = true;
                m_slots[i] = uint64_t(id) << 32;
                if (++m_count * 2 > m_slots.size()) {
                    grow();
                    bool again = false;
                    return find(id, again);
                }
                return m_slots[i];
            }
            if (uint32_t(m_slots[i] >> 32) == id && m_slots[i] != EMPTY) {
                added = false;
                return m_slots[i];
            }
        }
    }

private:
    // No id is 2^32 - 1 with number 2^32 - 1 at once: that pair marks an empty slot.
    static constexpr uint64_t EMPTY = ~uint64_t(0);

    size_t position(uint32_t id) const { return size_t((id * 0x9E3779B1u) >> (32 - m_bits)); }

    void grow()
    {
        std::vector<uint64_t> old = std::move(m_slots);
        ++m_bits;
        m_slots.assign(size_t(1) << m_bits, EMPTY);
        size_t mask = m_slots.size() - 1;
        for (uint64_t entry : old) {
            if (entry == EMPTY)
                continue;
            size_t i = position(uint32_t(entry >> 32));
            while (m_slots[i] != EMPTY)
                i = (i + 1) & mask;
            m_slots[i] = entry;
        }
    }

    int m_bits = 12;
    size_t m_count = 0;
    std::vector<uint64_t> m_slots;
};
} // namespace

std::vector<int64_t> SongNumbers::renumber(std::vector<Posting>& postings)
{
    IdTable table;
    std::vector<uint32_t> ids;
    for (const Posting& p : postings) {
        bool added = false;
        table.find(p.song, added);
        if (added)
            ids.push_back(p.song);
    }
    std::sort(ids.begin(), ids.end());
    for (size_t number = 0; number < ids.size(); ++number) {
        bool added = false;
        uint64_t& entry = table.find(ids[number], added);
        entry = (entry & ~uint64_t(0xFFFFFFFF)) | uint32_t(number);
    }
    for (Posting& p : postings) {
        bool added = false;
        p.song = uint32_t(table.find(p.song, added));
    }
    return std::vector<int64_t>(ids.begin(), ids.end());
}

void SongNumbers::leaveOut(const std::function<bool(uint32_t)>& dropped, std::vector<uint32_t>& starts,
                           std::vector<Posting>& postings)
{
    size_t kept = 0;
    for (size_t h = 0; h + 1 < starts.size(); ++h) {
        uint32_t begin = starts[h], end = starts[h + 1];
        starts[h] = uint32_t(kept);
        for (uint32_t i = begin; i < end; ++i) {
            if (!dropped(postings[i].song))
                postings[kept++] = postings[i];
        }
    }
    if (!starts.empty())
        starts.back() = uint32_t(kept);
    postings.resize(kept);
}

} // namespace idserver
