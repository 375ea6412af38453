/*
 * Keeps an inverted index from landmark hash to the songs and frames where it occurs, with the
 * peaks of each song beside it. It is filled in one of three ways: add for each song and then
 * finish, adoptSparse with arrays already grouped, or mapFile on a file that writeFile made. Each
 * way ends by pointing m_starts and m_postings at the arrays to read, so lookup works alike on
 * vectors and on a mapped file. Until then these pointers are null and lookup answers with an
 * empty range.
 */
#include "catalogue/HashIndex.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "base/Log.h"
#include "fingerprint/LandmarkHasher.h"

namespace idserver {

namespace {
constexpr uint32_t BUCKETS = 1u << HASH_BITS;
// The last character follows the fingerprint version (FINGERPRINT_MARK): a
// file of an earlier version is made again, never mapped.
constexpr char MAGIC[8] = { 'M', 'L', 'D', 'X', 'I', 'D', 'X', '3' };

// The file: this header, the starts of the BUCKETS groups (BUCKETS + 1 of
// them), the postings, the catalogue id of every song number, then (from the
// next multiple of 8 bytes) the start of every song's peaks and the peaks
// themselves. All in
// the machine's byte order; the file is a cache of the catalogue, made again
// whenever it does not fit.
struct FileHeader {
    // The fields fill 48 bytes without gaps. They are written and read back as raw memory, so
    // changing one changes the file format and needs a new MAGIC.
    char magic[8];
    uint32_t hashBits;
    uint32_t maxFrame;
    int64_t generation;
    uint64_t songCount;
    uint64_t postingCount;
    uint64_t peakCount;
};

size_t idsEnd(uint64_t songs, uint64_t postings)
{
    return sizeof(FileHeader) + (BUCKETS + 1) * sizeof(uint32_t) + postings * sizeof(Posting) + songs * sizeof(int64_t);
}

size_t peakStartsAt(uint64_t songs, uint64_t postings)
{
    // Rounds up to a multiple of 8, because the peak starts are read in place as 64-bit numbers:
    // 52 becomes (52 + 7) / 8 * 8 = 56, while 56 stays 56.
    return (idsEnd(songs, postings) + 7) / 8 * 8;
}

size_t fileBytes(uint64_t songs, uint64_t postings, uint64_t peaks)
{
    return peakStartsAt(songs, postings) + (songs + 1) * sizeof(uint64_t) + peaks * sizeof(uint32_t);
}

bool writeAll(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    // One write may take only part of the data, so the loop goes on from where it stopped. A size
    // of 0 succeeds without writing, which empty arrays and an unneeded padding rely on.
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n <= 0)
            return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}
} // namespace

HashIndex::~HashIndex()
{
    if (m_mapped)
        munmap(m_mapped, m_mappedBytes);
}

void HashIndex::add(uint32_t song, const std::vector<Landmark>& landmarks)
{
    for (const Landmark& l : landmarks) {
        // The mask keeps the hash below BUCKETS, as finish uses it directly as an array index;
        // lookup applies the same mask.
        m_pending.push_back({ l.hash & (BUCKETS - 1), { song, l.frame } });
        m_maxFrame = std::max(m_maxFrame, l.frame);
    }
    m_songCount = std::max(m_songCount, size_t(song) + 1);
    // Songs are added in the order of their numbers.
    std::vector<uint32_t> peaks = songPeaksOf(landmarks);
    m_ownPeaks.insert(m_ownPeaks.end(), peaks.begin(), peaks.end());
    // Song numbers that were skipped get empty ranges. With starts {0, 3} after song 0, adding
    // song 2 with 2 peaks first gives {0, 3, 3, 3} and then {0, 3, 3, 5}, so song 1 has no peaks.
    m_ownPeakStarts.resize(m_songCount + 1, m_ownPeakStarts.back());
    m_ownPeakStarts.back() = m_ownPeaks.size();
}

HashIndex::PeakRange HashIndex::songPeaks(uint32_t song) const
{
    // An index made by adoptSparse alone has no peaks, so it gives the empty range here for every
    // song.
    if (!m_peakStarts || song >= m_songCount)
        return { nullptr, nullptr };
    return { m_peaks + m_peakStarts[song], m_peaks + m_peakStarts[song + 1] };
}

void HashIndex::finish()
{
    // Counting sort by hash keeps the postings of one hash in insertion order.
    std::vector<uint32_t> starts(BUCKETS + 1, 0);
    // Counts go one place to the right, so that the running sum turns them into group starts.
    // Hashes 2, 0, 2 give counts 0, 1, 0, 2 and starts 0, 1, 1, 3: hash 0 owns slot 0, hash 1
    // nothing and hash 2 slots 1 and 2.
    for (const auto& p : m_pending)
        ++starts[p.first + 1];
    for (uint32_t h = 0; h < BUCKETS; ++h)
        starts[h + 1] += starts[h];
    // A copy serves as the write positions, because they move forward with each posting while the
    // starts must stay as they are for lookup.
    std::vector<uint32_t> fill(starts.begin(), starts.end() - 1);
    std::vector<Posting> postings(m_pending.size());
    for (const auto& p : m_pending)
        postings[fill[p.first]++] = p.second;
    m_ownStarts = std::move(starts);
    m_ownPostings = std::move(postings);
    m_pending.clear();
    m_pending.shrink_to_fit();
    // The pointers are taken only after the vectors have their final contents; a later change of
    // size could move the memory and leave them dangling.
    m_starts = m_ownStarts.data();
    m_postings = m_ownPostings.data();
    m_postingCount = m_ownPostings.size();
    m_ownPeakStarts.resize(m_songCount + 1, m_ownPeakStarts.back());
    m_peakStarts = m_ownPeakStarts.data();
    m_peaks = m_ownPeaks.data();
}

void HashIndex::adoptSparse(std::vector<uint32_t> hashes, std::vector<uint32_t> starts, std::vector<Posting> postings,
                            size_t songCount)
{
    m_sparse = true;
    m_sparseHashes = std::move(hashes);
    m_ownStarts = std::move(starts);
    m_ownPostings = std::move(postings);
    m_maxFrame = 0;
    for (const Posting& p : m_ownPostings)
        m_maxFrame = std::max(m_maxFrame, p.frame);
    m_songCount = songCount;
    m_starts = m_ownStarts.data();
    m_postings = m_ownPostings.data();
    m_postingCount = m_ownPostings.size();
}

HashIndex::Range HashIndex::lookup(uint32_t hash) const
{
    if (!m_starts)
        return { nullptr, nullptr };
    if (m_sparse) {
        // lower_bound gives the first hash not below the one sought, so a missing hash ends on a
        // larger neighbour or at the end and both must be ruled out. The position found is also
        // the group number in m_starts.
        auto found = std::lower_bound(m_sparseHashes.begin(), m_sparseHashes.end(), hash);
        if (found == m_sparseHashes.end() || *found != hash)
            return { nullptr, nullptr };
        size_t group = size_t(found - m_sparseHashes.begin());
        return { m_postings + m_starts[group], m_postings + m_starts[group + 1] };
    }
    hash &= BUCKETS - 1;
    return { m_postings + m_starts[hash], m_postings + m_starts[hash + 1] };
}

size_t HashIndex::memoryBytes() const
{
    if (!m_starts)
        return 0;
    size_t peaks
        = m_peakStarts ? (m_songCount + 1) * sizeof(uint64_t) + m_peakStarts[m_songCount] * sizeof(uint32_t) : 0;
    return (BUCKETS + 1) * sizeof(uint32_t) + m_postingCount * sizeof(Posting) + peaks;
}

Result HashIndex::writeFile(const std::string& path, int64_t generation, const std::vector<int64_t>& songIds) const
{
    // The sparse layout has no start for every possible hash, which the file needs. Refusing it
    // here also keeps the peak starts, which it does not set, from being read below.
    if (!m_starts || m_sparse || songIds.size() != m_songCount)
        return RESULT_BAD_ARGUMENT;
    // The process id keeps two processes writing the same index out of each other's temporary
    // file. It lies in the same folder as the target, so the rename stays within one file system.
    std::string temporary = path + ".new." + std::to_string(getpid());
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return RESULT_READ_ONLY;
    FileHeader header {};
    std::memcpy(header.magic, MAGIC, sizeof MAGIC);
    header.hashBits = HASH_BITS;
    header.maxFrame = m_maxFrame;
    header.generation = generation;
    header.songCount = m_songCount;
    header.postingCount = m_postingCount;
    header.peakCount = m_peakStarts[m_songCount];
    const uint64_t padding = 0;
    bool written = writeAll(fd, &header, sizeof header) && writeAll(fd, m_starts, (BUCKETS + 1) * sizeof(uint32_t))
        && writeAll(fd, m_postings, m_postingCount * sizeof(Posting))
        && writeAll(fd, songIds.data(), songIds.size() * sizeof(int64_t))
        && writeAll(fd, &padding, peakStartsAt(m_songCount, m_postingCount) - idsEnd(m_songCount, m_postingCount))
        && writeAll(fd, m_peakStarts, (m_songCount + 1) * sizeof(uint64_t))
        && writeAll(fd, m_peaks, header.peakCount * sizeof(uint32_t)) && fsync(fd) == 0;
    // The close comes first in the condition so that the descriptor is released even after a
    // failed write, and an error reported only on closing still counts.
    written = (::close(fd) == 0) && written;
    if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        logLine("HashIndex::writeFile", "cannot write " + path + ": " + std::strerror(errno));
        return RESULT_FULL;
    }
    return RESULT_OK;
}

Result HashIndex::mapFile(const std::string& path, int64_t generation, std::vector<int64_t>& songIds)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return RESULT_NOT_FOUND;
    struct stat info { };
    FileHeader header {};
    // The order matters: the header is read only if the file can hold one, and its counts are used
    // only after the magic matches. The limits on the counts keep the sum in fileBytes from
    // wrapping around, so an exact match with the file size means that every array lies inside the
    // file.
    bool fits = fstat(fd, &info) == 0 && size_t(info.st_size) >= sizeof header
        && ::pread(fd, &header, sizeof header, 0) == ssize_t(sizeof header)
        && std::memcmp(header.magic, MAGIC, sizeof MAGIC) == 0 && header.hashBits == HASH_BITS
        && header.generation == generation && header.postingCount < (uint64_t(1) << 32)
        && header.songCount < (uint64_t(1) << 32) && header.peakCount < (uint64_t(1) << 40)
        && size_t(info.st_size) == fileBytes(header.songCount, header.postingCount, header.peakCount);
    // The mapping outlives the descriptor, which can therefore be closed straight away.
    void* mapped = fits ? mmap(nullptr, size_t(info.st_size), PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
    ::close(fd);
    if (mapped == MAP_FAILED)
        return RESULT_NOT_FOUND;
    const char* base = static_cast<const char*>(mapped);
    const auto* starts = reinterpret_cast<const uint32_t*>(base + sizeof header);
    const auto* postings = reinterpret_cast<const Posting*>(starts + BUCKETS + 1);
    const char* ids = reinterpret_cast<const char*>(postings + header.postingCount);
    const auto* peakStarts
        = reinterpret_cast<const uint64_t*>(base + peakStartsAt(header.songCount, header.postingCount));
    const auto* peaks = reinterpret_cast<const uint32_t*>(peakStarts + header.songCount + 1);
    // The groups must lie within the postings, or a lookup would read past
    // them. (Each posting's song and frame are checked where they are used.)
    bool ordered = starts[0] == 0 && starts[BUCKETS] == header.postingCount;
    // With the first start 0 and the last equal to the posting count, starts that never fall keep
    // each group in bounds. Starts such as 0, 5, 3 are refused.
    for (uint32_t h = 0; ordered && h < BUCKETS; ++h)
        ordered = starts[h] <= starts[h + 1];
    ordered = ordered && peakStarts[0] == 0 && peakStarts[header.songCount] == header.peakCount;
    for (uint64_t song = 0; ordered && song < header.songCount; ++song)
        ordered = peakStarts[song] <= peakStarts[song + 1];
    if (!ordered) {
        munmap(mapped, size_t(info.st_size));
        return RESULT_NOT_FOUND;
    }
    // The previous mapping is dropped only once the new file has passed all checks, so a failed
    // call leaves the index as it was. Ranges handed out from the old mapping are invalid from
    // here on.
    if (m_mapped)
        munmap(m_mapped, m_mappedBytes);
    m_mapped = mapped;
    m_mappedBytes = size_t(info.st_size);
    m_starts = starts;
    m_postings = postings;
    m_peakStarts = peakStarts;
    m_peaks = peaks;
    m_postingCount = header.postingCount;
    m_songCount = header.songCount;
    m_maxFrame = header.maxFrame;
    m_ownStarts.clear();
    m_ownPostings.clear();
    m_ownPeakStarts.assign(1, 0);
    m_ownPeaks.clear();
    // The ids follow the postings without padding, so they are copied out
    // rather than read in place.
    songIds.resize(header.songCount);
    std::memcpy(songIds.data(), ids, header.songCount * sizeof(int64_t));
    return RESULT_OK;
}

} // namespace idserver
