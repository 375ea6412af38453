/*
 * Finds the songs and frames that hold a landmark hash, and keeps each song's peaks beside them.
 * An index is filled in one of three ways: add() for each song and then finish(), mapFile() on a
 * written file, or adoptSparse() with groups already sorted by hash. The first two share one
 * bit-packed layout, read through the same pointers, which aim either at the object's own vectors
 * or into the mapping. The sparse form keeps plain postings and can be neither written nor merged.
 * writeFile() and writeMerged() lay out the same file, one from a single index, the other from the
 * kept songs of several.
 */
#include "index/HashIndex.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/Log.h"
#include "fingerprint/LandmarkHasher.h"

namespace idserver {

// packPostings() fills each byte from its lowest bit up; only on a little-endian machine does an
// 8-byte word read from there hold those bits in the same order.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "postings are read as little-endian words");

namespace {
// One group of postings for each hash value. Being a power of two, BUCKETS - 1 serves as the mask
// that add() puts on a hash.
constexpr uint32_t BUCKETS = 1u << HASH_BITS;
// The last character follows the fingerprint version (FINGERPRINT_MARK) and
// the stored form: a file of an earlier version or form is made again, never
// mapped.
constexpr char MAGIC[8] = { 'M', 'L', 'D', 'X', 'I', 'D', 'X', '4' };
// Past the last posting, so that reading any posting as an 8-byte word stays
// within the postings.
constexpr size_t POSTING_SLACK = 8;

// The file: this header, the catalogue id of every song number, the start of
// every song's peak bytes (songs + 1), the start of every block of
// 2^blockShift groups and the last end (blocks()), each group's start from
// its block's (BUCKETS + 1, the last 0), the postings (postingBits each, from
// the lowest bit of each byte up) and their slack, then the peak bytes.
// All in the machine's byte order.
struct FileHeader {
    char magic[8];
    uint32_t hashBits;
    // No frame in the postings is above this. Readers drop postings that are, and frameBits is
    // derived from it.
    uint32_t maxFrame;
    // Chosen by the writer; mapFile() refuses a file of another generation unless asked for
    // ANY_GENERATION.
    int64_t generation;
    uint64_t songCount;
    uint64_t postingCount;
    uint64_t peakBytes;
    // The width of a whole posting, song number and frame together: at most 56, or exactly 64.
    uint32_t postingBits;
    // The low bits of a posting that hold the frame; the song number sits above them.
    uint32_t frameBits;
    uint32_t blockShift;
    // Brings the fields to 64 bytes, so the 8-byte ids that follow are aligned in a mapping.
    // Written as zero.
    uint32_t unused;
};

// One more than the blocks of groups: the last entry holds the posting count, so the end of the
// last group is found like any other start.
uint32_t blocks(uint32_t blockShift)
{
    return (BUCKETS >> blockShift) + 1;
}

// These functions give the byte offset of each section from the sizes of those before it. The
// order of the writes in writeFile() and writeMerged() must match them.
size_t startsAt(uint64_t songs)
{
    return sizeof(FileHeader) + songs * sizeof(int64_t) + (songs + 1) * sizeof(uint64_t);
}

size_t offsetsAt(uint64_t songs, uint32_t blockShift)
{
    return startsAt(songs) + blocks(blockShift) * sizeof(uint32_t);
}

size_t postingsAt(uint64_t songs, uint32_t blockShift)
{
    return offsetsAt(songs, blockShift) + (BUCKETS + 1) * sizeof(uint16_t);
}

// Rounded up to whole bytes, then the slack: 3 postings of 37 bits are 111 bits, so 14 bytes and 8
// more, 22 in all.
size_t packedBytes(uint64_t postings, uint32_t postingBits)
{
    return (postings * postingBits + 7) / 8 + POSTING_SLACK;
}

size_t peaksAt(const FileHeader& h)
{
    return postingsAt(h.songCount, h.blockShift) + packedBytes(h.postingCount, h.postingBits);
}

// At least 1, even for 0, so no field of a posting has zero width. 255 needs 8 bits and 256 needs
// 9. The limit of 64 keeps the shift below the width of the word.
uint32_t bitsFor(uint64_t value)
{
    uint32_t bits = 1;
    while (bits < 64 && (value >> bits) != 0)
        ++bits;
    return bits;
}

// write() may take fewer bytes than it was given, so the rest is offered again until nothing is
// left. A size of 0 succeeds without touching `data`, which may then be null.
bool writeAll(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n <= 0)
            return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

// A song's peaks (frame << 8 | bin, ordered): each as the varint of its
// frame's step from the previous peak, then its bin.
void appendPeaks(const std::vector<uint32_t>& peaks, std::vector<uint8_t>& out)
{
    uint32_t previous = 0;
    for (uint32_t peak : peaks) {
        // Needs frames in ascending order: the step is unsigned, so a step back would wrap to a
        // huge one.
        uint32_t step = (peak >> 8) - previous;
        previous = peak >> 8;
        while (step >= 0x80) {
            // Seven bits at a time, lowest first, the top bit saying that more follow: a step of
            // 300 becomes 0xAC, 0x02.
            out.push_back(uint8_t(step | 0x80));
            step >>= 7;
        }
        out.push_back(uint8_t(step));
        // The cast keeps the low 8 bits, which are the bin.
        out.push_back(uint8_t(peak));
    }
}
} // namespace

HashIndex::~HashIndex()
{
    unmap();
}

// Clears the mapping's fields so that a second call does nothing. Pointers into the old mapping
// are left as they were, so mapFile() sets them all right after calling this.
void HashIndex::unmap()
{
    if (m_mapped)
        munmap(m_mapped, m_mappedBytes);
    m_mapped = nullptr;
    m_mappedBytes = 0;
}

// Only collects: the postings wait in m_pending, and lookups see them after finish() has sorted
// and packed them.
void HashIndex::add(uint32_t song, const std::vector<Landmark>& landmarks)
{
    for (const Landmark& l : landmarks) {
        m_pending.push_back({ l.hash & (BUCKETS - 1), { song, l.frame } });
        m_maxFrame = std::max(m_maxFrame, l.frame);
    }
    // The song count follows the highest number seen, so numbers left out still count as songs,
    // without postings.
    m_songCount = std::max(m_songCount, size_t(song) + 1);
    // Songs are added in the order of their numbers.
    appendPeaks(songPeaksOf(landmarks), m_ownPeaks);
    // Numbers skipped get empty peak ranges: after songs 0 and 2 with n0 and n2 bytes, the starts
    // are 0, n0, n0, n0 + n2.
    m_ownPeakStarts.resize(m_songCount + 1, m_ownPeakStarts.back());
    m_ownPeakStarts.back() = m_ownPeaks.size();
}

// Undoes appendPeaks() into `storage`, which the returned range points into: it holds only until
// the caller changes `storage`. A number past the last song gives an empty range.
HashIndex::PeakRange HashIndex::songPeaks(uint32_t song, std::vector<uint32_t>& storage) const
{
    storage.clear();
    if (!m_peakStarts || song >= m_songCount)
        return { nullptr, nullptr };
    const uint8_t* p = m_peaks + m_peakStarts[song];
    const uint8_t* end = m_peaks + m_peakStarts[song + 1];
    uint32_t frame = 0;
    while (p < end) {
        uint32_t step = 0;
        int shift = 0;
        // At most four bytes with the top bit set are taken here, at shifts 0 to 21. The byte
        // after them is then shifted by 28 at most, within the 32 bits of `step`.
        while (p < end && (*p & 0x80) && shift < 28) {
            step |= uint32_t(*p++ & 0x7F) << shift;
            shift += 7;
        }
        // A damaged song's peaks end where they stop making sense.
        if (end - p < 2)
            break;
        step |= uint32_t(*p++) << shift;
        frame += step;
        storage.push_back(packPeak(int32_t(frame), *p++));
    }
    return { storage.data(), storage.data() + storage.size() };
}

// Sets the widths from m_maxFrame and m_songCount, so both must be final by now. The postings keep
// their order, and groups are told apart only by the starts that packStarts() stores.
void HashIndex::packPostings(const std::vector<Posting>& postings)
{
    m_frameBits = bitsFor(m_maxFrame);
    m_postingBits = m_frameBits + bitsFor(m_songCount > 0 ? m_songCount - 1 : 0);
    // A posting is read as the 8 bytes from the one holding its first bit,
    // so one that may start at any bit of a byte takes at most 56 bits.
    if (m_postingBits > 56)
        m_postingBits = 64;
    // Must begin as zeros, since the loop below only sets bits; the slack at the end stays zero.
    m_ownPacked.assign(packedBytes(postings.size(), m_postingBits), 0);
    uint64_t at = 0;
    for (const Posting& p : postings) {
        // The song goes above the frame: with 10 frame bits, song 3 at frame 5 is 3 * 1024 + 5 =
        // 3077.
        uint64_t word = (uint64_t(p.song) << m_frameBits) | p.frame;
        for (uint32_t bit = 0; bit < m_postingBits; ++bit, ++at) {
            if ((word >> bit) & 1)
                m_ownPacked[at >> 3] |= uint8_t(1u << (at & 7));
        }
    }
}

namespace {
// Where each group starts, in two parts: the start of each block of
// 2^blockShift groups, and each group's start from its block's in 16 bits.
// Half the room of a start each; the widest blocks whose groups fit.
uint32_t splitStarts(const std::vector<uint32_t>& starts, std::vector<uint32_t>& blockStarts,
                     std::vector<uint16_t>& offsets)
{
    // Tries blocks of 256 groups first and halves them until they fit. With a shift of 0 each
    // block is a single group whose offset is 0, so the search always ends with a usable shift.
    uint32_t shift = 8;
    for (; shift > 0; --shift) {
        bool fits = true;
        // Starts never fall, so the start of a block's last group is its largest offset. The size
        // of that last group doesn't matter, as only starts are stored.
        for (uint32_t h = 0; fits && h < BUCKETS; h += 1u << shift)
            fits = starts[std::min(BUCKETS, h + (1u << shift)) - 1] - starts[h] <= UINT16_MAX;
        if (fits)
            break;
    }
    blockStarts.resize(blocks(shift));
    // The last entry is starts[BUCKETS], the number of postings.
    for (uint32_t b = 0; b < blockStarts.size(); ++b)
        blockStarts[b] = starts[std::min(BUCKETS, b << shift)];
    offsets.resize(BUCKETS + 1);
    // With a shift of 8, group 515 lies in block 2 and its offset is starts[515] - starts[512].
    // The entry at BUCKETS is 0 because its block start is already the end of the postings.
    for (uint32_t h = 0; h <= BUCKETS; ++h)
        offsets[h] = uint16_t(h == BUCKETS ? 0 : starts[h] - blockStarts[h >> shift]);
    return shift;
}
} // namespace

// The pointers are set after splitStarts(), because resizing the vectors may move their data.
void HashIndex::packStarts(const std::vector<uint32_t>& starts)
{
    m_blockShift = splitStarts(starts, m_ownBlockStarts, m_ownOffsets);
    m_blockStarts = m_ownBlockStarts.data();
    m_offsets = m_ownOffsets.data();
}

// Turns what add() collected into the packed form and aims the reading pointers at the object's
// own vectors. writeFile() and writeMerged() refuse an index before this.
void HashIndex::finish()
{
    // Counting sort by hash keeps the postings of one hash in insertion order.
    std::vector<uint32_t> starts(BUCKETS + 1, 0);
    // Each count goes one place up, so the running sum leaves starts[h] at the first posting of h:
    // counts 2, 0, 3 become 0, 2, 2, 5.
    for (const auto& p : m_pending)
        ++starts[p.first + 1];
    for (uint32_t h = 0; h < BUCKETS; ++h)
        starts[h + 1] += starts[h];
    // A copy, because placing postings moves each group's position on while `starts` is still
    // needed by packStarts().
    std::vector<uint32_t> fill(starts.begin(), starts.end() - 1);
    std::vector<Posting> postings(m_pending.size());
    for (const auto& p : m_pending)
        postings[fill[p.first]++] = p.second;
    // Frees the collected postings before the packed copy is made, so that the two are not in
    // memory together; clear() alone would keep the room.
    m_pending.clear();
    m_pending.shrink_to_fit();
    packPostings(postings);
    packStarts(starts);
    m_packed = m_ownPacked.data();
    m_postingCount = postings.size();
    // Makes sure there are m_songCount + 1 starts, as songPeaks() reads the one after its song.
    m_ownPeakStarts.resize(m_songCount + 1, m_ownPeakStarts.back());
    m_peakStarts = m_ownPeakStarts.data();
    m_peaks = m_ownPeaks.data();
}

// Takes over groups made elsewhere. `hashes` must ascend, as lookup() searches it by halving, and
// `starts` needs one entry more than `hashes`, the last being the end of the postings.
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
    // Taken only after the vectors have moved into their members, where the data stays.
    m_starts = m_ownStarts.data();
    m_postings = m_ownPostings.data();
    m_postingCount = m_ownPostings.size();
}

// The sparse form returns a range of its own postings. The packed form unpacks the group into a
// buffer that each thread has once for all indexes, so the next packed lookup on the same thread
// overwrites the range returned here.
HashIndex::Range HashIndex::lookup(uint32_t hash) const
{
    if (m_sparse) {
        // A hash that isn't listed has no postings; lower_bound() then stops at the next larger
        // one or at the end.
        auto found = std::lower_bound(m_sparseHashes.begin(), m_sparseHashes.end(), hash);
        if (found == m_sparseHashes.end() || *found != hash)
            return { nullptr, nullptr };
        size_t group = size_t(found - m_sparseHashes.begin());
        return { m_postings + m_starts[group], m_postings + m_starts[group + 1] };
    }
    static thread_local std::vector<Posting> unpacked;
    unpacked.clear();
    forEachPosting(hash, [](uint32_t song, uint32_t frame) { unpacked.push_back({ song, frame }); });
    return { unpacked.data(), unpacked.data() + unpacked.size() };
}

// Every song's landmarks, by song number; empty for a sparse index.
std::vector<std::vector<Landmark>> HashIndex::songLandmarks() const
{
    std::vector<uint32_t> all(m_sparse ? 0 : m_songCount);
    for (uint32_t song = 0; song < all.size(); ++song)
        all[song] = song;
    std::vector<std::vector<Landmark>> songs;
    songLandmarks(all, songs);
    return songs;
}

// Walks every group of the index however few songs are asked for, so one call for many songs costs
// far less than a call for each. A song's landmarks come out by ascending hash, not by frame.
void HashIndex::songLandmarks(const std::vector<uint32_t>& songs, std::vector<std::vector<Landmark>>& out) const
{
    out.resize(songs.size());
    if (!m_blockStarts || m_sparse)
        return;
    // Each song number's place in `out`; a mapped file's postings are
    // checked where they are used.
    std::vector<uint32_t> slot(m_songCount, UINT32_MAX);
    // Numbers past the last song are passed over and their places get nothing. A number given
    // twice fills only its last place.
    for (size_t i = 0; i < songs.size(); ++i)
        if (songs[i] < m_songCount)
            slot[songs[i]] = uint32_t(i);
    for (uint32_t hash = 0; hash < BUCKETS; ++hash) {
        forEachPosting(hash, [&](uint32_t song, uint32_t frame) {
            if (song < m_songCount && slot[song] != UINT32_MAX && frame <= m_maxFrame)
                out[slot[song]].push_back({ hash, frame });
        });
    }
}

// Touches one byte in every 4096 so that the system loads the mapped pages now and not during a
// lookup. `volatile` keeps the reads from being dropped; without a mapping the loop does nothing.
void HashIndex::readIn() const
{
    const volatile char* bytes = static_cast<const volatile char*>(m_mapped);
    char sum = 0;
    for (size_t at = 0; bytes && at < m_mappedBytes; at += 4096)
        sum = char(sum + bytes[at]);
    (void)sum;
}

// Counts the tables that lookups use, whether they are in own vectors or mapped. In the sparse
// form the starts are counted as being as many as the hashes.
size_t HashIndex::memoryBytes() const
{
    if (m_sparse)
        return m_sparseHashes.size() * sizeof(uint32_t) * 2 + m_postingCount * sizeof(Posting);
    size_t peaks = m_peakStarts ? (m_songCount + 1) * sizeof(uint64_t) + m_peakStarts[m_songCount] : 0;
    if (!m_blockStarts)
        return 0;
    return blocks(m_blockShift) * sizeof(uint32_t) + (BUCKETS + 1) * sizeof(uint16_t)
        + packedBytes(m_postingCount, m_postingBits) + peaks;
}

// Writes a finished or mapped index under `path`, replacing what is there. `songIds` gives the
// catalogue id of each song number, so it must have exactly one entry a song.
Result HashIndex::writeFile(const std::string& path, int64_t generation, const std::vector<int64_t>& songIds) const
{
    if (!m_blockStarts || m_sparse || songIds.size() != m_songCount)
        return RESULT_BAD_ARGUMENT;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        logLine("HashIndex::writeFile", "cannot write " + path + ": " + std::strerror(errno));
        return errno == ENOSPC ? RESULT_FULL : RESULT_READ_ONLY;
    }
    FileHeader header {};
    std::memcpy(header.magic, MAGIC, sizeof MAGIC);
    header.hashBits = HASH_BITS;
    header.maxFrame = m_maxFrame;
    header.generation = generation;
    header.songCount = m_songCount;
    header.postingCount = m_postingCount;
    header.peakBytes = m_peakStarts[m_songCount];
    header.postingBits = m_postingBits;
    header.frameBits = m_frameBits;
    header.blockShift = m_blockShift;
    // The sections go out in the order that startsAt(), offsetsAt(), postingsAt() and peaksAt()
    // assume. The first failure skips the rest, and fsync() has the data on disk before success is
    // reported.
    bool written = writeAll(fd, &header, sizeof header)
        && writeAll(fd, songIds.data(), songIds.size() * sizeof(int64_t))
        && writeAll(fd, m_peakStarts, (m_songCount + 1) * sizeof(uint64_t))
        && writeAll(fd, m_blockStarts, blocks(m_blockShift) * sizeof(uint32_t))
        && writeAll(fd, m_offsets, (BUCKETS + 1) * sizeof(uint16_t))
        && writeAll(fd, m_packed, packedBytes(m_postingCount, m_postingBits)) && writeAll(fd, m_peaks, header.peakBytes)
        && fsync(fd) == 0;
    // close() stands first so that the descriptor is released even after a failed write; its own
    // failure counts too.
    written = (::close(fd) == 0) && written;
    if (!written) {
        logLine("HashIndex::writeFile", "cannot write " + path + ": " + std::strerror(errno));
        ::unlink(path.c_str());
        return RESULT_FULL;
    }
    return RESULT_OK;
}

// Replaces the index with a file's content, used in place. Everything is checked before any member
// changes, so on RESULT_NOT_FOUND the index and `songIds` are as they were.
Result HashIndex::mapFile(const std::string& path, int64_t generation, std::vector<int64_t>& songIds)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return RESULT_NOT_FOUND;
    struct stat info { };
    FileHeader header {};
    // The order matters: the counts and the shift are bounded before peaksAt() calculates with
    // them, so its sums can't overflow. The size must then match exactly, which rules out a file
    // cut short.
    bool fits = fstat(fd, &info) == 0 && size_t(info.st_size) >= sizeof header
        && ::pread(fd, &header, sizeof header, 0) == ssize_t(sizeof header)
        && std::memcmp(header.magic, MAGIC, sizeof MAGIC) == 0 && header.hashBits == HASH_BITS
        && (generation == ANY_GENERATION || header.generation == generation)
        && header.postingCount < (uint64_t(1) << 32) && header.songCount < (uint64_t(1) << 32)
        && header.peakBytes < (uint64_t(1) << 40) && header.frameBits >= 1 && header.frameBits <= 32
        && header.postingBits > header.frameBits && (header.postingBits <= 56 || header.postingBits == 64)
        && header.blockShift <= 8 && size_t(info.st_size) == peaksAt(header) + header.peakBytes;
    // A file that doesn't fit takes the same way out as a failed mmap(). The mapping stays valid
    // after the descriptor is closed.
    void* mapped = fits ? mmap(nullptr, size_t(info.st_size), PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
    ::close(fd);
    if (mapped == MAP_FAILED)
        return RESULT_NOT_FOUND;
    const char* base = static_cast<const char*>(mapped);
    const auto* ids = reinterpret_cast<const int64_t*>(base + sizeof header);
    const auto* peakStarts = reinterpret_cast<const uint64_t*>(ids + header.songCount);
    const auto* blockStarts = reinterpret_cast<const uint32_t*>(base + startsAt(header.songCount));
    const auto* offsets = reinterpret_cast<const uint16_t*>(base + offsetsAt(header.songCount, header.blockShift));
    const auto* packed = reinterpret_cast<const uint8_t*>(base + postingsAt(header.songCount, header.blockShift));
    const auto* peaks = reinterpret_cast<const uint8_t*>(base + peaksAt(header));
    // The groups must lie within the postings, and each song's peaks within
    // the peaks, or a lookup would read past them. (Each posting's song and
    // frame are checked where they are used.)
    auto start = [&](uint32_t h) { return uint64_t(blockStarts[h >> header.blockShift]) + offsets[h]; };
    bool ordered = start(0) == 0 && start(BUCKETS) == header.postingCount;
    // Together with the first start being 0 and the last being the posting count, starts that
    // never fall keep every group within the postings.
    for (uint32_t h = 0; ordered && h < BUCKETS; ++h)
        ordered = start(h) <= start(h + 1);
    ordered = ordered && peakStarts[0] == 0 && peakStarts[header.songCount] == header.peakBytes;
    for (uint64_t song = 0; ordered && song < header.songCount; ++song)
        ordered = peakStarts[song] <= peakStarts[song + 1];
    if (!ordered) {
        munmap(mapped, size_t(info.st_size));
        return RESULT_NOT_FOUND;
    }
    // Only now is the earlier mapping let go, when the new one is known to be usable.
    unmap();
    m_mapped = mapped;
    m_mappedBytes = size_t(info.st_size);
    m_sparse = false;
    m_starts = nullptr;
    m_blockStarts = blockStarts;
    m_offsets = offsets;
    m_blockShift = header.blockShift;
    m_packed = packed;
    m_postings = nullptr;
    m_peakStarts = peakStarts;
    m_peaks = peaks;
    m_postingBits = header.postingBits;
    m_frameBits = header.frameBits;
    m_postingCount = header.postingCount;
    m_songCount = header.songCount;
    m_maxFrame = header.maxFrame;
    // The pointers lead into the mapping from here on, so the object's own tables are emptied.
    m_ownStarts.clear();
    m_ownBlockStarts.clear();
    m_ownOffsets.clear();
    m_ownPacked.clear();
    m_ownPostings.clear();
    // One zero, not empty: add() reads the last entry.
    m_ownPeakStarts.assign(1, 0);
    m_ownPeaks.clear();
    songIds.assign(ids, ids + header.songCount);
    return RESULT_OK;
}

namespace {
// Writes bits from the lowest of each byte up, through a buffer of its own.
class BitWriter {
public:
    explicit BitWriter(int fd)
        : m_fd(fd)
    {
        m_buffer.reserve(BUFFER_BYTES + 8);
    }
    // Appends the low `bits` bits of `word` and passes on each byte that is full.
    void put(uint64_t word, uint32_t bits)
    {
        // Fewer than 8 bits wait in the accumulator, so 56 more always fit.
        if (bits > 56) {
            // A 64-bit posting goes as two halves, the low one first, which gives the same bytes
            // as one piece.
            put(word & 0xFFFFFFFFu, 32);
            put(word >> 32, bits - 32);
            return;
        }
        // The mask keeps stray high bits of `word` out of the postings that follow.
        m_accumulator |= (word & ((uint64_t(1) << bits) - 1)) << m_used;
        m_used += bits;
        while (m_used >= 8) {
            pushByte(uint8_t(m_accumulator));
            m_accumulator >>= 8;
            m_used -= 8;
        }
    }
    // The last byte begun, then zeros up to `total` bytes in all.
    bool finish(uint64_t total)
    {
        if (m_used > 0)
            pushByte(uint8_t(m_accumulator));
        // `total` counts only the bytes given to this writer, not what went to the file before it.
        // The zeros are the slack after the last posting.
        while (m_written + m_buffer.size() < total)
            m_buffer.push_back(0);
        return flush();
    }
    bool ok() const { return m_ok; }

private:
    static constexpr size_t BUFFER_BYTES = 1 << 20;
    void pushByte(uint8_t byte)
    {
        m_buffer.push_back(byte);
        if (m_buffer.size() >= BUFFER_BYTES)
            flush();
    }
    bool flush()
    {
        // Once a write has failed, m_ok stays false and nothing more is written, so callers may
        // check it late.
        m_ok = m_ok && writeAll(m_fd, m_buffer.data(), m_buffer.size());
        m_written += m_buffer.size();
        m_buffer.clear();
        return m_ok;
    }
    int m_fd;
    std::vector<uint8_t> m_buffer;
    uint64_t m_accumulator = 0;
    uint32_t m_used = 0;
    uint64_t m_written = 0;
    bool m_ok = true;
};
} // namespace

// Joins the songs marked in `keep` into one file without building the merged index in memory.
// `keep` and `ids` need an entry for each part, holding one value for each of its songs. `path`
// must not be a file that a part has mapped, since opening it here cuts it to nothing.
Result HashIndex::writeMerged(const std::string& path, const std::vector<const HashIndex*>& parts,
                              const std::vector<std::vector<bool>>& keep, const std::vector<std::vector<int64_t>>& ids,
                              int64_t generation)
{
    // Each part's songs by their number in the merged file (UINT32_MAX: left out).
    std::vector<std::vector<uint32_t>> numbers(parts.size());
    std::vector<int64_t> keptIds;
    std::vector<uint64_t> peakStarts { 0 };
    uint32_t maxFrame = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        const HashIndex& part = *parts[i];
        if (!part.m_blockStarts || part.m_sparse || keep[i].size() != part.m_songCount
            || ids[i].size() != part.m_songCount)
            return RESULT_BAD_ARGUMENT;
        numbers[i].assign(part.m_songCount, UINT32_MAX);
        for (uint32_t song = 0; song < part.m_songCount; ++song) {
            if (!keep[i][song])
                continue;
            // Kept songs are numbered on without gaps, part after part: if part 0 keeps songs 0
            // and 2, they become 0 and 1, and the first kept song of part 1 becomes 2.
            numbers[i][song] = uint32_t(keptIds.size());
            keptIds.push_back(ids[i][song]);
            // Adds the length of the song's peak bytes, which are copied unchanged.
            peakStarts.push_back(peakStarts.back() + part.m_peakStarts[song + 1] - part.m_peakStarts[song]);
        }
        maxFrame = std::max(maxFrame, part.m_maxFrame);
    }
    // Pass one counts each group's postings; pass two writes them.
    std::vector<uint32_t> starts(BUCKETS + 1, 0);
    uint64_t total = 0;
    for (uint32_t hash = 0; hash < BUCKETS; ++hash) {
        // May be cut to 32 bits here, but a total that needs more is refused below before the
        // starts are used.
        starts[hash] = uint32_t(total);
        for (size_t i = 0; i < parts.size(); ++i) {
            const std::vector<uint32_t>& number = numbers[i];
            parts[i]->forEachPosting(hash, [&](uint32_t song, uint32_t frame) {
                // The same test as in pass two; if they differed, the starts would not match the
                // postings written.
                total += (song < number.size() && number[song] != UINT32_MAX && frame <= maxFrame);
            });
        }
    }
    if (total >= (uint64_t(1) << 32))
        return RESULT_BAD_ARGUMENT;
    starts[BUCKETS] = uint32_t(total);
    std::vector<uint32_t> blockStarts;
    std::vector<uint16_t> offsets;
    FileHeader header {};
    std::memcpy(header.magic, MAGIC, sizeof MAGIC);
    header.hashBits = HASH_BITS;
    header.maxFrame = maxFrame;
    header.generation = generation;
    header.songCount = keptIds.size();
    header.postingCount = total;
    header.peakBytes = peakStarts.back();
    // Widths are worked out anew for the merged numbers and frames, by the same rule as in
    // packPostings(), so postings are repacked and not copied.
    header.frameBits = bitsFor(maxFrame);
    header.postingBits = header.frameBits + bitsFor(keptIds.empty() ? 0 : keptIds.size() - 1);
    if (header.postingBits > 56)
        header.postingBits = 64;
    header.blockShift = splitStarts(starts, blockStarts, offsets);
    // Only the split starts are needed from here on.
    starts.clear();
    starts.shrink_to_fit();

    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        logLine("HashIndex::writeMerged", "cannot write " + path + ": " + std::strerror(errno));
        return errno == ENOSPC ? RESULT_FULL : RESULT_READ_ONLY;
    }
    bool written = writeAll(fd, &header, sizeof header)
        && writeAll(fd, keptIds.data(), keptIds.size() * sizeof(int64_t))
        && writeAll(fd, peakStarts.data(), peakStarts.size() * sizeof(uint64_t))
        && writeAll(fd, blockStarts.data(), blockStarts.size() * sizeof(uint32_t))
        && writeAll(fd, offsets.data(), offsets.size() * sizeof(uint16_t));
    BitWriter bits(fd);
    for (uint32_t hash = 0; written && hash < BUCKETS; ++hash) {
        // Parts are taken in the same order as when the songs were numbered, so within a group the
        // postings of an earlier part come first.
        for (size_t i = 0; i < parts.size(); ++i) {
            const std::vector<uint32_t>& number = numbers[i];
            parts[i]->forEachPosting(hash, [&](uint32_t song, uint32_t frame) {
                if (song < number.size() && number[song] != UINT32_MAX && frame <= maxFrame)
                    bits.put((uint64_t(number[song]) << header.frameBits) | frame, header.postingBits);
            });
        }
        // Looked at after each group, so that a full disk ends the loop early.
        written = bits.ok();
    }
    // Empties the writer's buffer, which must happen before the peaks are written straight to the
    // descriptor.
    written = written && bits.finish(packedBytes(total, header.postingBits));
    for (size_t i = 0; written && i < parts.size(); ++i) {
        const HashIndex& part = *parts[i];
        for (uint32_t song = 0; written && song < part.m_songCount; ++song) {
            // A song's peak bytes start from frame 0 and don't hold its number, so they are valid
            // under the new one as they are.
            if (numbers[i][song] != UINT32_MAX)
                written = writeAll(fd, part.m_peaks + part.m_peakStarts[song],
                                   part.m_peakStarts[song + 1] - part.m_peakStarts[song]);
        }
    }
    written = written && fsync(fd) == 0;
    // Closed whatever happened before; a file that failed at any step is removed below, so no
    // half-written one remains under `path`.
    written = (::close(fd) == 0) && written;
    if (!written) {
        logLine("HashIndex::writeMerged", "cannot write " + path + ": " + std::strerror(errno));
        ::unlink(path.c_str());
        return RESULT_FULL;
    }
    return RESULT_OK;
}

} // namespace idserver
