/*
 * Keeps a song catalogue in a Redis Cluster, where no transaction spans the keys of a song. put
 * therefore writes in a fixed order: a new id, the postings, the details and cover, and last the
 * source key, which names the id that owns that source. Readers of song details treat a song as
 * present only if its source key names its id, so half-written and replaced songs stay hidden.
 * Postings are only ever appended here; lookup returns them raw, those of hidden songs included.
 */
#include "RedisCatalogue.h"

#include <hiredis/hiredis.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>

#include "FingerprintCodec.h"
#include "Log.h"

namespace idserver {

namespace {
constexpr const char* PASSWORD_VARIABLE = "MELODEX_REDIS_PASSWORD";
constexpr size_t BATCH = 4096; // commands per pipeline while indexing

// Redis Cluster picks the slot from the text inside the braces alone, so a song's details and its
// cover share one slot. list finds these keys by their prefix and reads the id back from between
// the braces.
std::string songKey(int64_t id)
{
    return "mx:s:{" + std::to_string(id) + "}";
}

std::string coverKey(int64_t id)
{
    return "mx:c:{" + std::to_string(id) + "}";
}

std::string sourceKey(const std::string& source)
{
    return "mx:src:" + source;
}

// A missing key (a nil reply), an error or an integer all give an empty text. The length is passed
// on so that zero bytes inside a value survive.
std::string text(const redisReply* reply)
{
    return reply && reply->str && (reply->type == REDIS_REPLY_STRING || reply->type == REDIS_REPLY_STATUS)
        ? std::string(reply->str, reply->len)
        : "";
}

// A nil reply is not an error: a missing key passes here and is told apart by the caller.
bool isError(const RedisReply& reply)
{
    return !reply || reply->type == REDIS_REPLY_ERROR;
}

// The details of a song from HGETALL's field, value list.
bool readSong(const redisReply* reply, int64_t id, SongInfo& song)
{
    // HGETALL answers a missing key with an empty array, not with nil.
    if (!reply || reply->type != REDIS_REPLY_ARRAY || reply->elements == 0)
        return false;
    std::map<std::string, std::string> fields;
    for (size_t i = 0; i + 1 < reply->elements; i += 2)
        fields[text(reply->element[i])] = text(reply->element[i + 1]);
    song = SongInfo {};
    song.id = id;
    // A field that was never stored reads as an empty text, and as 0 for the numbers below.
    song.source = fields["source"];
    song.signature = fields["signature"];
    song.title = fields["title"];
    song.artist = fields["artist"];
    song.album = fields["album"];
    song.ringer = fields["ringer"];
    song.fullSong = fields["fullSong"];
    song.wallpaper = fields["wallpaper"];
    song.recommend = fields["recommend"];
    song.seconds = std::atof(fields["seconds"].c_str());
    song.landmarkCount = std::atoll(fields["landmarkCount"].c_str());
    song.hasCover = fields["hasCover"] == "1";
    // Without its source a song cannot be checked against the key that owns it, so it counts as
    // absent.
    return !song.source.empty();
}

std::vector<std::string> splitSeeds(const std::string& seeds)
{
    std::vector<std::string> out;
    size_t start = 0;
    // A start equal to the size is let in, so a trailing comma ends in one last empty piece that
    // is dropped; "a:1,,b:2," gives two seeds.
    while (start <= seeds.size()) {
        size_t comma = seeds.find(',', start);
        std::string seed = seeds.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!seed.empty())
            out.push_back(seed);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return out;
}
} // namespace

Result RedisCatalogue::open(const std::string& seeds, std::unique_ptr<Catalogue>& out)
{
    std::vector<std::string> addresses = splitSeeds(seeds);
    if (addresses.empty()) {
        logLine("RedisCatalogue::open", "no HOST:PORT after redis://");
        return RESULT_BAD_ARGUMENT;
    }
    RedisCluster::Options options;
    // The option is touched only when the variable is set; otherwise the default of the options
    // stands.
    if (const char* password = std::getenv(PASSWORD_VARIABLE))
        options.password = password;
    std::unique_ptr<RedisCluster> cluster;
    if (RedisCluster::connect(addresses, options, cluster) != RESULT_OK) {
        logLine("RedisCatalogue::open", "cannot reach the cluster at " + seeds);
        return RESULT_IO_ERROR;
    }
    out.reset(new RedisCatalogue(std::move(cluster)));
    return RESULT_OK;
}

// Masks the hash to HASH_BITS, as writePostings and lookup do before they group, so hashes that
// differ only in higher bits name one key. A change to the mask or the format must reach all
// three, or stored postings are no longer found.
std::string RedisCatalogue::postingsKey(uint32_t hash)
{
    // The braces put the keys of 2^TAG_SHIFT neighbouring hashes in one slot,
    // so that a query reads them with one MGET instead of one GET each.
    hash &= (1u << HASH_BITS) - 1;
    char key[32];
    // The tag is shared by neighbouring hashes, so the whole hash follows it to keep their keys
    // apart.
    std::snprintf(key, sizeof key, "mx:p:{%x}%05x", hash >> TAG_SHIFT, hash);
    return key;
}

// Reads the details first, because only they tell which source key to check. If song 7 was
// replaced by 9, the source key says 9, and 7 is not found even while its details remain.
Result RedisCatalogue::visibleSong(int64_t id, SongInfo& song)
{
    RedisReply details;
    if (m_cluster->command({ "HGETALL", songKey(id) }, details) != RESULT_OK || isError(details))
        return RESULT_IO_ERROR;
    if (!readSong(details.get(), id, song))
        return RESULT_NOT_FOUND;
    RedisReply owner;
    if (m_cluster->command({ "GET", sourceKey(song.source) }, owner) != RESULT_OK || isError(owner))
        return RESULT_IO_ERROR;
    // A deleted source key reads as an empty text, which equals no id.
    return text(owner.get()) == std::to_string(id) ? RESULT_OK : RESULT_NOT_FOUND;
}

// Follows the source key to the id and then to the signature. A failed read also gives an empty
// text, so a caller cannot tell it from a source that is not stored.
std::string RedisCatalogue::signatureOf(const std::string& source)
{
    RedisReply owner;
    if (m_cluster->command({ "GET", sourceKey(source) }, owner) != RESULT_OK || isError(owner))
        return "";
    std::string id = text(owner.get());
    if (id.empty())
        return "";
    RedisReply signature;
    if (m_cluster->command({ "HGET", songKey(std::atoll(id.c_str())), "signature" }, signature) != RESULT_OK)
        return "";
    return text(signature.get());
}

// INCR is atomic, so writers on different machines get different ids. An id whose put fails later
// is not handed out again, which leaves a gap in the numbers.
Result RedisCatalogue::newSongId(int64_t& id)
{
    RedisReply reply;
    std::vector<RedisReply> replies;
    if (m_cluster->pipeline({ { "INCR", "mx:nextid" } }, replies, false) != RESULT_OK
        || replies[0]->type != REDIS_REPLY_INTEGER) {
        logLine("RedisCatalogue::put", "cannot get a new song id");
        return RESULT_IO_ERROR;
    }
    id = replies[0]->integer;
    return RESULT_OK;
}

// Decodes the fingerprint and appends each landmark to the blob of its hash. Batches already sent
// stay in the cluster when a later one fails; put then stops before any source key names this id.
Result RedisCatalogue::writePostings(int64_t id, const std::vector<uint8_t>& fingerprint)
{
    std::vector<Landmark> landmarks;
    if (!FingerprintCodec::decode(fingerprint.data(), fingerprint.size(), landmarks))
        return RESULT_BAD_ARGUMENT;
    // Gathering by hash first sends one APPEND for each key instead of one for each landmark.
    std::map<uint32_t, std::string> byHash;
    for (const Landmark& l : landmarks) {
        uint8_t posting[8];
        uint32_t song = uint32_t(id), frame = l.frame;
        for (int i = 0; i < 4; ++i) {
            // A posting is 8 bytes, song then frame, lowest byte first whatever the machine: song
            // 258 at frame 3 is 2 1 0 0 3 0 0 0. The song field holds only the low 32 bits of the
            // id.
            posting[i] = uint8_t(song >> (8 * i));
            posting[4 + i] = uint8_t(frame >> (8 * i));
        }
        byHash[l.hash & ((1u << HASH_BITS) - 1)].append(reinterpret_cast<const char*>(posting), 8);
    }
    std::vector<std::vector<std::string>> commands;
    auto flush = [&]() -> Result {
        std::vector<RedisReply> replies;
        // APPEND must not run twice, so a node failing mid-way fails the song.
        if (m_cluster->pipeline(commands, replies, false) != RESULT_OK)
            return RESULT_IO_ERROR;
        for (const RedisReply& r : replies) {
            if (isError(r))
                return RESULT_IO_ERROR;
        }
        // Cleared only on success; after a failure the caller gives up, so the old batch is never
        // sent again.
        commands.clear();
        return RESULT_OK;
    };
    for (auto& [hash, blob] : byHash) {
        commands.push_back({ "APPEND", postingsKey(hash), std::move(blob) });
        // Bounds the memory and size of one pipeline: 10000 keys go out as 4096, 4096 and a final
        // 1808.
        if (commands.size() == BATCH && flush() != RESULT_OK)
            return RESULT_IO_ERROR;
    }
    return commands.empty() ? RESULT_OK : flush();
}

// Every put takes a fresh id, even for a source already stored, so the earlier song stays readable
// until the source key moves to the new one. The caller's song is changed only after that step.
Result RedisCatalogue::put(SongInfo& song, const std::vector<uint8_t>& cover, const std::vector<uint8_t>& fingerprint)
{
    int64_t id = 0;
    Result result = newSongId(id);
    if (result == RESULT_OK)
        result = writePostings(id, fingerprint);
    if (result != RESULT_OK) {
        logLine("RedisCatalogue::put", "not stored " + song.source + ": the cluster did not take its postings");
        return result;
    }
    std::vector<std::vector<std::string>> details;
    if (!cover.empty())
        details.push_back({ "SET", coverKey(id), std::string(cover.begin(), cover.end()) });
    char seconds[32];
    // Stored as text to the millisecond: 183.25 becomes 183.250.
    std::snprintf(seconds, sizeof seconds, "%.3f", song.seconds);
    details.push_back({ "HSET",          songKey(id),
                        "source",        song.source,
                        "signature",     song.signature,
                        "title",         song.title,
                        "artist",        song.artist,
                        "album",         song.album,
                        "ringer",        song.ringer,
                        "fullSong",      song.fullSong,
                        "wallpaper",     song.wallpaper,
                        "recommend",     song.recommend,
                        "seconds",       seconds,
                        "landmarkCount", std::to_string(song.landmarkCount),
                        "hasCover",      cover.empty() ? "0" : "1" });
    std::vector<RedisReply> replies;
    // SET and HSET leave the same state when they run twice, unlike the APPEND of the postings.
    if (m_cluster->pipeline(details, replies) != RESULT_OK || std::any_of(replies.begin(), replies.end(), isError)) {
        logLine("RedisCatalogue::put", "not stored " + song.source + ": the cluster did not take its details");
        return RESULT_IO_ERROR;
    }
    // The write that makes the song visible, and replaces an earlier one.
    RedisReply previous;
    // With GET, the SET returns the value it replaced in the same atomic step, so two writers of
    // one source cannot both take the same earlier song for the one they replaced. A new source
    // gives nil, which reads as an empty text.
    if (m_cluster->command({ "SET", sourceKey(song.source), std::to_string(id), "GET" }, previous) != RESULT_OK
        || isError(previous)) {
        logLine("RedisCatalogue::put", "not stored " + song.source + ": the cluster did not take its source");
        return RESULT_IO_ERROR;
    }
    std::string old = text(previous.get());
    // Were the SET to run a second time, it would return this very id; the comparison keeps the
    // new song's own details from being deleted.
    if (!old.empty() && old != std::to_string(id)) {
        int64_t oldId = std::atoll(old.c_str());
        // The outcome does not matter to the caller: the source key already names the new id, so
        // details left behind stay hidden.
        m_cluster->pipeline({ { "DEL", songKey(oldId) }, { "DEL", coverKey(oldId) } }, replies);
    }
    song.id = id;
    song.hasCover = !cover.empty();
    return RESULT_OK;
}

Result RedisCatalogue::remove(int64_t id)
{
    SongInfo song;
    // Yields the source needed for the key below, and refuses an id that has been replaced, whose
    // source key now belongs to a newer song.
    Result result = visibleSong(id, song);
    if (result != RESULT_OK)
        return result;
    std::vector<RedisReply> replies;
    // The source first: from then on the song is gone, whatever follows.
    if (m_cluster->pipeline({ { "DEL", sourceKey(song.source) } }, replies) != RESULT_OK
        || m_cluster->pipeline({ { "DEL", songKey(id) }, { "DEL", coverKey(id) } }, replies) != RESULT_OK) {
        return RESULT_IO_ERROR;
    }
    return RESULT_OK;
}

// Works in three passes: scan for the song keys, read all details, then read the source keys to
// drop songs that do not own theirs.
Result RedisCatalogue::list(std::vector<SongInfo>& songs)
{
    songs.clear();
    // Every master's song keys, found with SCAN; a master that fails (a
    // failover under way) is asked again after the slots are learned anew.
    std::vector<std::string> keys;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        // Each round starts afresh, since the keys of a round that broke off may lack a whole
        // master's share.
        keys.clear();
        bool complete = true;
        for (const std::string& master : m_cluster->masters()) {
            std::string cursor = "0";
            // SCAN starts at cursor 0 and is done when it returns 0; a page without keys in
            // between does not mean the end.
            do {
                RedisReply reply;
                if (m_cluster->commandOn(master, { "SCAN", cursor, "MATCH", "mx:s:*", "COUNT", "1000" }, reply)
                        != RESULT_OK
                    || reply->type != REDIS_REPLY_ARRAY || reply->elements != 2) {
                    complete = false;
                    break;
                }
                cursor = text(reply->element[0]);
                for (size_t i = 0; i < reply->element[1]->elements; ++i)
                    keys.push_back(text(reply->element[1]->element[i]));
            } while (cursor != "0");
            if (!complete)
                break;
        }
        if (complete)
            break;
        // Looked at only after a failed round, so at least one round always runs.
        if (std::chrono::steady_clock::now() > deadline) {
            logLine("RedisCatalogue::list", "a master of the cluster does not answer");
            return RESULT_IO_ERROR;
        }
        RedisReply ignored;
        m_cluster->command({ "EXISTS", "mx:nextid" }, ignored); // learns the slots again when a node is gone
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // SCAN may return a key more than once, and duplicates would list a song twice.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::vector<std::vector<std::string>> reads;
    std::vector<int64_t> ids;
    for (const std::string& key : keys) {
        size_t open = key.find('{');
        if (open == std::string::npos)
            continue;
        // The number ends at the closing brace: mx:s:{42} gives 42. ids and reads grow together,
        // so the reply at i belongs to ids[i].
        ids.push_back(std::atoll(key.c_str() + open + 1));
        reads.push_back({ "HGETALL", key });
    }
    std::vector<RedisReply> details, owners;
    if (m_cluster->pipeline(reads, details) != RESULT_OK)
        return RESULT_IO_ERROR;
    std::vector<SongInfo> found(ids.size());
    std::vector<std::vector<std::string>> sources;
    // Maps each owner reply back to its song: if the second of three songs has vanished since the
    // scan, which holds 0 and 2.
    std::vector<size_t> which;
    for (size_t i = 0; i < ids.size(); ++i) {
        if (readSong(details[i].get(), ids[i], found[i])) {
            sources.push_back({ "GET", sourceKey(found[i].source) });
            which.push_back(i);
        }
    }
    if (m_cluster->pipeline(sources, owners) != RESULT_OK)
        return RESULT_IO_ERROR;
    for (size_t k = 0; k < which.size(); ++k) {
        if (text(owners[k].get()) == std::to_string(ids[which[k]]))
            songs.push_back(found[which[k]]);
    }
    // The keys were sorted as text, which puts 10 before 9; this sorts by number.
    std::sort(songs.begin(), songs.end(), [](const SongInfo& a, const SongInfo& b) { return a.id < b.id; });
    return RESULT_OK;
}

Result RedisCatalogue::cover(int64_t id, std::vector<uint8_t>& jpeg)
{
    jpeg.clear();
    RedisReply reply;
    if (m_cluster->command({ "GET", coverKey(id) }, reply) != RESULT_OK || isError(reply))
        return RESULT_IO_ERROR;
    // A missing cover comes back as nil, not as an error, and put writes no key for an empty one.
    if (reply->type != REDIS_REPLY_STRING || reply->len == 0)
        return RESULT_NOT_FOUND;
    jpeg.assign(reinterpret_cast<const uint8_t*>(reply->str),
                reinterpret_cast<const uint8_t*>(reply->str) + reply->len);
    return RESULT_OK;
}

Result RedisCatalogue::song(int64_t id, SongInfo& song)
{
    return visibleSong(id, song);
}

Result RedisCatalogue::forEachFingerprint(const std::function<void(const SongInfo&, const uint8_t*, size_t)>&, int64_t*)
{
    logLine("RedisCatalogue", "a cluster catalogue is searched where it is; it is not loaded into one process");
    return RESULT_UNSUPPORTED;
}

Result RedisCatalogue::generation(int64_t& generation)
{
    // The constant means that a change of the catalogue cannot be noticed through this count.
    generation = 0;
    return RESULT_OK;
}

int64_t RedisCatalogue::fingerprintBytes()
{
    // put turns a fingerprint into postings and does not keep its bytes.
    return 0;
}

// Fills postings[i] with the raw blob of hashes[i], in the 8-byte form of writePostings. Hashes
// may come in any order and may repeat, because indexes are grouped rather than values. After a
// failure postings may be stale or partly filled.
Result RedisCatalogue::lookup(const std::vector<uint32_t>& hashes, std::vector<std::string>& postings)
{
    // One MGET per group of keys that share a slot (their tag), all of them
    // in one pipeline per node.
    std::map<uint32_t, std::vector<size_t>> byTag;
    for (size_t i = 0; i < hashes.size(); ++i)
        byTag[(hashes[i] & ((1u << HASH_BITS) - 1)) >> TAG_SHIFT].push_back(i);
    std::vector<std::vector<std::string>> reads;
    // Points into byTag, which must not change until the replies are handed out.
    std::vector<const std::vector<size_t>*> asked;
    reads.reserve(byTag.size());
    for (const auto& [tag, which] : byTag) {
        std::vector<std::string> read = { "MGET" };
        for (size_t i : which)
            read.push_back(postingsKey(hashes[i]));
        reads.push_back(std::move(read));
        asked.push_back(&which);
    }
    std::vector<RedisReply> replies;
    if (m_cluster->pipeline(reads, replies) != RESULT_OK)
        return RESULT_IO_ERROR;
    // A hash without postings gets nil from MGET and keeps this empty text.
    postings.assign(hashes.size(), "");
    for (size_t r = 0; r < replies.size(); ++r) {
        const std::vector<size_t>& which = *asked[r];
        // MGET answers with one element for each key in the order asked, so position is the only
        // link back to the hash; another count would file blobs under the wrong hashes.
        if (isError(replies[r]) || replies[r]->type != REDIS_REPLY_ARRAY || replies[r]->elements != which.size())
            return RESULT_IO_ERROR;
        for (size_t k = 0; k < which.size(); ++k) {
            const redisReply* value = replies[r]->element[k];
            // For a group holding indexes 0 and 2, element 1 goes to postings[2].
            if (value->type == REDIS_REPLY_STRING)
                postings[which[k]].assign(value->str, value->len);
        }
    }
    return RESULT_OK;
}

} // namespace idserver
