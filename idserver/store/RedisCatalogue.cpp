#include "store/RedisCatalogue.h"

#include <hiredis/hiredis.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <thread>

#include "base/Log.h"
#include "fingerprint/FingerprintCodec.h"
#include "fingerprint/LandmarkHasher.h"
#include "fingerprint/RecordingPrint.h"
#include "index/SongNumbers.h"
#include "store/ClusterIndex.h"

namespace idserver {

namespace {
constexpr const char* PASSWORD_VARIABLE = "MELODEX_REDIS_PASSWORD";
constexpr size_t BATCH = 4096; // commands per pipeline while indexing
constexpr const char* NEXT_ID_KEY = "mx:nextid";
// The songs being written: their ids, scored with the server's time when the
// id was given. The braces put it in the slot of mx:nextid, so that one
// script gives an id and records it at once.
constexpr const char* WRITING_KEY = "mx:writing{mx:nextid}";
// The ids of songs replaced or removed whose postings are still in the
// cluster: queries leave them out until compaction has removed them. In the
// same slot, so that compaction reads it with the rest at one instant.
constexpr const char* DEAD_KEY = "mx:dead{mx:nextid}";
// A song still being written after this long was left by an indexer that died.
constexpr int WRITING_SECONDS = 3600;
// What the postings are filed under ("triplets"; none: pairs), in the slot
// of mx:nextid, so that the choice and the first id cannot cross.
constexpr const char* KEYS_KEY = "mx:keys{mx:nextid}";
// Set once the placeholder tags earlier versions stored have been emptied.
constexpr const char* EMPTY_TAGS_KEY = "mx:emptytags{mx:nextid}";
// An id is only given to a writer that files postings the cluster's way.
constexpr const char* NEW_ID_SCRIPT = "if (redis.call('GET', KEYS[3]) or 'pairs') ~= ARGV[1] then "
                                      "return redis.error_reply('WRONGKEYS postings filed another way') end "
                                      "local id = redis.call('INCR', KEYS[1]) "
                                      "redis.call('ZADD', KEYS[2], redis.call('TIME')[1], id) "
                                      "return id";
// Files postings under ARGV[1] when no song was ever stored; returns what
// they are filed under from then on.
constexpr const char* CHOOSE_KEYS_SCRIPT = "local current = redis.call('GET', KEYS[2]) "
                                           "if current then return current end "
                                           "if ARGV[1] == 'pairs' or redis.call('EXISTS', KEYS[1]) == 1 then "
                                           "return 'pairs' end "
                                           "redis.call('SET', KEYS[2], ARGV[1]) return ARGV[1]";
// The last id given and the songs being written now, read at one instant;
// records of indexers that died are dropped on the way.
constexpr const char* SNAPSHOT_SCRIPT
    = "redis.call('ZREMRANGEBYSCORE', KEYS[2], '-inf', tonumber(redis.call('TIME')[1]) - tonumber(ARGV[1])) "
      "return { redis.call('GET', KEYS[1]) or '0', redis.call('ZRANGE', KEYS[2], 0, -1), "
      "redis.call('SMEMBERS', KEYS[3]) }";
// Each key's new value (ARGV[2i]; empty: the key goes), only where the key
// still holds what the compactor read (ARGV[2i - 1]): postings an indexer
// appended meanwhile are never lost, and running it twice changes nothing.
// Returns how many keys had changed, and so were left as they are.
constexpr const char* REWRITE_SCRIPT
    = "local skipped = 0 "
      "for i, key in ipairs(KEYS) do "
      "if redis.call('GET', key) == ARGV[2 * i - 1] then "
      "if ARGV[2 * i] == '' then redis.call('DEL', key) else redis.call('SET', key, ARGV[2 * i]) end "
      "else skipped = skipped + 1 end end return skipped";

const char* keysName(Catalogue::Keys keys)
{
    return keys == Catalogue::Keys::TRIPLETS ? "triplets" : "pairs";
}

// The 2^TAG_SHIFT neighbouring pair hashes, or the triplet hashes with the
// same top ten bits, share a slot: a query reads them with one MGET.
uint32_t tagOf(Catalogue::Keys keys, uint32_t hash)
{
    return keys == Catalogue::Keys::TRIPLETS ? hash >> 22
                                             : (hash & ((1u << HASH_BITS) - 1)) >> RedisCatalogue::TAG_SHIFT;
}

std::string songKey(int64_t id)
{
    return "mx:s:{" + std::to_string(id) + "}";
}

std::string coverKey(int64_t id)
{
    return "mx:c:{" + std::to_string(id) + "}";
}

// A song's peaks, in the slot of its details: a hash of pieces, each the
// packed peaks of its stretch of frames, four bytes each, low byte first.
std::string peaksKey(int64_t id)
{
    return "mx:k:{" + std::to_string(id) + "}";
}

// A song's frame bits (RecordingPrint::encode), in the slot of its details.
std::string printKey(int64_t id)
{
    return "mx:b:{" + std::to_string(id) + "}";
}

std::string sourceKey(const std::string& source)
{
    return "mx:src:" + source;
}

std::string text(const redisReply* reply)
{
    return reply && reply->str && (reply->type == REDIS_REPLY_STRING || reply->type == REDIS_REPLY_STATUS)
        ? std::string(reply->str, reply->len)
        : "";
}

bool isError(const RedisReply& reply)
{
    return !reply || reply->type == REDIS_REPLY_ERROR;
}

// The details of a song from HGETALL's field, value list.
bool readSong(const redisReply* reply, int64_t id, SongInfo& song)
{
    if (!reply || reply->type != REDIS_REPLY_ARRAY || reply->elements == 0)
        return false;
    std::map<std::string, std::string> fields;
    for (size_t i = 0; i + 1 < reply->elements; i += 2)
        fields[text(reply->element[i])] = text(reply->element[i + 1]);
    song = SongInfo {};
    song.id = id;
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
    return !song.source.empty();
}

// Stored postings are two 32-bit little-endian numbers each, song id and
// frame: on a little-endian machine that is the layout of Posting itself.
static_assert(sizeof(Posting) == 8);
void decodePostings(const char* bytes, size_t count, Posting* out)
{
    if constexpr (std::endian::native == std::endian::little) {
        if (count > 0)
            std::memcpy(out, bytes, count * sizeof(Posting));
    } else {
        const auto* b = reinterpret_cast<const uint8_t*>(bytes);
        for (size_t i = 0; i < count; ++i, b += 8) {
            out[i].song = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
            out[i].frame = uint32_t(b[4]) | uint32_t(b[5]) << 8 | uint32_t(b[6]) << 16 | uint32_t(b[7]) << 24;
        }
    }
}

std::vector<std::string> splitSeeds(const std::string& seeds)
{
    std::vector<std::string> out;
    size_t start = 0;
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

Result RedisCatalogue::open(const std::string& seeds, const std::string& password, std::unique_ptr<Catalogue>& out,
                            bool readOnly)
{
    std::vector<std::string> addresses = splitSeeds(seeds);
    if (addresses.empty()) {
        logLine("RedisCatalogue::open", "no HOST:PORT after redis://");
        return RESULT_BAD_ARGUMENT;
    }
    RedisCluster::Options options;
    const char* fromEnvironment = std::getenv(PASSWORD_VARIABLE);
    options.password = fromEnvironment && *fromEnvironment ? fromEnvironment : password;
    std::unique_ptr<RedisCluster> cluster;
    if (RedisCluster::connect(addresses, options, cluster) != RESULT_OK) {
        logLine("RedisCatalogue::open", "cannot reach the cluster at " + seeds);
        return RESULT_IO_ERROR;
    }
    RedisReply keys;
    if (cluster->command({ "GET", KEYS_KEY }, keys) != RESULT_OK || isError(keys)) {
        logLine("RedisCatalogue::open", "cannot read the cluster at " + seeds);
        return RESULT_IO_ERROR;
    }
    std::unique_ptr<RedisCatalogue> catalogue(new RedisCatalogue(std::move(cluster)));
    if (keys->type == REDIS_REPLY_STRING && text(keys.get()) == keysName(Keys::TRIPLETS)) {
        catalogue->m_keys = Keys::TRIPLETS;
    } else if (keys->type != REDIS_REPLY_NIL) {
        logLine("RedisCatalogue::open",
                "the cluster files its postings under \"" + text(keys.get()) + "\", which this version does not know");
        return RESULT_UNSUPPORTED;
    }
    if (!readOnly) {
        if (Result emptied = catalogue->emptyPlaceholderTags(); emptied != RESULT_OK)
            return emptied;
    }
    out = std::move(catalogue);
    return RESULT_OK;
}

Result RedisCatalogue::emptyPlaceholderTags()
{
    // Earlier versions kept a missing artist or album as these words, which
    // a search then found and a CUE sheet printed. They are stored empty now,
    // as the files have them, once per cluster.
    RedisReply done;
    if (m_cluster->command({ "GET", EMPTY_TAGS_KEY }, done) != RESULT_OK || isError(done))
        return RESULT_IO_ERROR;
    if (done->type != REDIS_REPLY_NIL)
        return RESULT_OK;
    std::vector<SongInfo> songs;
    if (Result listed = list(songs); listed != RESULT_OK)
        return listed;
    std::vector<std::vector<std::string>> writes;
    int artists = 0, albums = 0;
    for (const SongInfo& song : songs) {
        if (song.artist == "Unknown artist") {
            writes.push_back({ "HSET", songKey(song.id), "artist", "" });
            ++artists;
        }
        if (song.album == "Unknown album") {
            writes.push_back({ "HSET", songKey(song.id), "album", "" });
            ++albums;
        }
    }
    writes.push_back({ "SET", EMPTY_TAGS_KEY, "1" });
    std::vector<RedisReply> replies;
    bool written = m_cluster->pipeline(writes, replies) == RESULT_OK;
    for (const RedisReply& reply : replies)
        written = written && !isError(reply);
    if (!written) {
        logLine("RedisCatalogue::open", "a master of the cluster does not answer");
        return RESULT_IO_ERROR;
    }
    if (artists + albums > 0) {
        logLine("RedisCatalogue::open",
                std::to_string(artists) + " songs' \"Unknown artist\" and " + std::to_string(albums)
                    + " songs' \"Unknown album\" now stored empty, as their files have no such tag");
    }
    return RESULT_OK;
}

Result RedisCatalogue::chooseKeys(Keys keys)
{
    RedisReply chosen;
    if (m_cluster->command({ "EVAL", CHOOSE_KEYS_SCRIPT, "2", NEXT_ID_KEY, KEYS_KEY, keysName(keys) }, chosen)
            != RESULT_OK
        || chosen->type != REDIS_REPLY_STRING) {
        logLine("RedisCatalogue::chooseKeys", "the cluster does not answer");
        return RESULT_IO_ERROR;
    }
    m_keys = text(chosen.get()) == keysName(Keys::TRIPLETS) ? Keys::TRIPLETS : Keys::PAIRS;
    if (m_keys != keys) {
        logLine("RedisCatalogue::chooseKeys",
                std::string("the cluster's songs are filed under ") + keysName(m_keys)
                    + "; another way needs an empty cluster");
        return RESULT_BAD_ARGUMENT;
    }
    return RESULT_OK;
}

Result RedisCatalogue::search(const SongQuery& query, SongPage& page)
{
    // The same search as a folder's (SongSearch) over a list of every song,
    // which takes a SCAN of all masters: made once for many keystrokes, and
    // again once it is SEARCH_LIST_SECONDS old, so that a song added shows
    // within that time.
    std::lock_guard<std::mutex> lock(m_searchMutex);
    page = {};
    auto now = std::chrono::steady_clock::now();
    if (m_searchSongs.empty() || now - m_searchListed > std::chrono::seconds(SEARCH_LIST_SECONDS)) {
        std::vector<SongInfo> songs;
        if (Result listed = list(songs); listed != RESULT_OK)
            return listed;
        std::vector<SongSearch::Entry> entries;
        m_searchSongs.clear();
        for (SongInfo& song : songs) {
            entries.push_back(SongSearch::entryOf(song.id, song.title, song.artist, song.album));
            m_searchSongs.emplace(song.id, std::move(song));
        }
        m_search.reset(std::move(entries));
        m_searchListed = now;
    }
    for (int64_t id : m_search.find(query.text, query.offset, query.limit, page.total))
        page.songs.push_back(m_searchSongs.at(id));
    return RESULT_OK;
}

Result RedisCatalogue::stats(CatalogueStats&)
{
    return RESULT_UNSUPPORTED;
}

Result RedisCatalogue::openIndex(std::unique_ptr<CatalogueIndex>& out)
{
    return ClusterIndex::open(*this, out);
}

Result RedisCatalogue::refreshIndex(std::unique_ptr<CatalogueIndex>& out)
{
    out.reset();
    return RESULT_OK;
}

std::vector<Landmark> RedisCatalogue::queryLandmarks(const std::vector<Landmark>& pairs, int fanOut) const
{
    return m_keys == Keys::TRIPLETS ? LandmarkHasher::triplets(pairs, fanOut) : pairs;
}

std::string RedisCatalogue::postingsKey(uint32_t hash) const
{
    // The braces put the keys of one tag in one slot, so that a query reads
    // them with one MGET instead of one GET each. The key is written digit
    // by digit: a query makes thousands of them.
    static constexpr char HEX[] = "0123456789abcdef";
    const bool triplets = m_keys == Keys::TRIPLETS;
    if (!triplets)
        hash &= (1u << HASH_BITS) - 1;
    char key[32] = "mx:p:{";
    if (triplets)
        key[3] = 't';
    size_t at = 6;
    auto hex = [&](uint32_t value, int minDigits) {
        int digits = minDigits;
        while (digits < 8 && (value >> (4 * digits)) != 0)
            ++digits;
        for (int d = digits - 1; d >= 0; --d)
            key[at++] = HEX[(value >> (4 * d)) & 15];
    };
    hex(tagOf(m_keys, hash), 1);
    key[at++] = '}';
    hex(hash, triplets ? 8 : 5);
    return std::string(key, at);
}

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
    return text(owner.get()) == std::to_string(id) ? RESULT_OK : RESULT_NOT_FOUND;
}

std::string RedisCatalogue::signatureOf(const std::string& source)
{
    RedisReply owner;
    if (m_cluster->command({ "GET", sourceKey(source) }, owner) != RESULT_OK || isError(owner))
        return "";
    std::string id = text(owner.get());
    if (id.empty())
        return "";
    // A song stored before songs kept their peaks has no count of them: it
    // is indexed again, since queries cannot check it.
    RedisReply fields;
    if (m_cluster->command({ "HMGET", songKey(std::atoll(id.c_str())), "signature", "peaks" }, fields) != RESULT_OK
        || !fields || fields->type != REDIS_REPLY_ARRAY || fields->elements != 2
        || fields->element[1]->type != REDIS_REPLY_STRING)
        return "";
    return text(fields->element[0]);
}

Result RedisCatalogue::newSongId(int64_t& id)
{
    std::vector<RedisReply> replies;
    if (m_cluster->pipeline({ { "EVAL", NEW_ID_SCRIPT, "3", NEXT_ID_KEY, WRITING_KEY, KEYS_KEY, keysName(m_keys) } },
                            replies, false)
            != RESULT_OK
        || replies[0]->type != REDIS_REPLY_INTEGER) {
        const redisReply* refusal = replies.size() == 1 ? replies[0].get() : nullptr;
        if (refusal && refusal->type == REDIS_REPLY_ERROR
            && std::string(refusal->str, refusal->len).rfind("WRONGKEYS", 0) == 0)
            logLine("RedisCatalogue::put",
                    std::string("the cluster no longer files postings under ") + keysName(m_keys)
                        + " (another indexer chose otherwise)");
        else
            logLine("RedisCatalogue::put", "cannot get a new song id");
        return RESULT_IO_ERROR;
    }
    id = replies[0]->integer;
    return RESULT_OK;
}

Result RedisCatalogue::writePostings(int64_t id, const std::vector<Landmark>& pairs)
{
    const std::vector<Landmark> landmarks
        = m_keys == Keys::TRIPLETS ? LandmarkHasher::triplets(pairs, catalogueSettings().fanOut) : pairs;
    std::map<uint32_t, std::string> byHash;
    for (const Landmark& l : landmarks) {
        uint8_t posting[8];
        uint32_t song = uint32_t(id), frame = l.frame;
        for (int i = 0; i < 4; ++i) {
            posting[i] = uint8_t(song >> (8 * i));
            posting[4 + i] = uint8_t(frame >> (8 * i));
        }
        byHash[l.hash].append(reinterpret_cast<const char*>(posting), 8);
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
        commands.clear();
        return RESULT_OK;
    };
    for (auto& [hash, blob] : byHash) {
        commands.push_back({ "APPEND", postingsKey(hash), std::move(blob) });
        if (commands.size() == BATCH && flush() != RESULT_OK)
            return RESULT_IO_ERROR;
    }
    return commands.empty() ? RESULT_OK : flush();
}

Result RedisCatalogue::put(SongInfo& song, const std::vector<uint8_t>& cover, const std::vector<uint8_t>& fingerprint,
                           const std::vector<uint8_t>& recordingPrint)
{
    std::vector<Landmark> landmarks;
    int64_t id = 0;
    Result result = FingerprintCodec::decode(fingerprint.data(), fingerprint.size(), landmarks) ? newSongId(id)
                                                                                                : RESULT_BAD_ARGUMENT;
    if (result == RESULT_OK)
        result = writePostings(id, landmarks);
    if (result != RESULT_OK) {
        logLine("RedisCatalogue::put", "not stored " + song.source + ": the cluster did not take its postings");
        return result;
    }
    std::vector<std::vector<std::string>> details;
    std::vector<std::string> peaks = { "HSET", peaksKey(id) };
    const std::vector<uint32_t> packed = songPeaksOf(landmarks);
    for (uint32_t peak : packed) {
        std::string piece = std::to_string(peak >> (8 + PEAK_PIECE_SHIFT));
        if (peaks.size() == 2 || peaks[peaks.size() - 2] != piece) {
            peaks.push_back(piece);
            peaks.emplace_back();
        }
        for (int i = 0; i < 4; ++i)
            peaks.back().push_back(char(uint8_t(peak >> (8 * i))));
    }
    if (peaks.size() > 2)
        details.push_back(std::move(peaks));
    if (!cover.empty())
        details.push_back({ "SET", coverKey(id), std::string(cover.begin(), cover.end()) });
    if (!recordingPrint.empty())
        details.push_back({ "SET", printKey(id), std::string(recordingPrint.begin(), recordingPrint.end()) });
    char seconds[32];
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
                        "peaks",         std::to_string(packed.size()),
                        "hasCover",      cover.empty() ? "0" : "1" });
    std::vector<RedisReply> replies;
    if (m_cluster->pipeline(details, replies) != RESULT_OK || std::any_of(replies.begin(), replies.end(), isError)) {
        logLine("RedisCatalogue::put", "not stored " + song.source + ": the cluster did not take its details");
        return RESULT_IO_ERROR;
    }
    // The write that makes the song visible, and replaces an earlier one.
    RedisReply previous;
    if (m_cluster->command({ "SET", sourceKey(song.source), std::to_string(id), "GET" }, previous) != RESULT_OK
        || isError(previous)) {
        logLine("RedisCatalogue::put", "not stored " + song.source + ": the cluster did not take its source");
        return RESULT_IO_ERROR;
    }
    // What follows only tidies up; compact() finishes it should it fail.
    m_cluster->pipeline({ { "ZREM", WRITING_KEY, std::to_string(id) } }, replies);
    std::string old = text(previous.get());
    if (!old.empty() && old != std::to_string(id)) {
        int64_t oldId = std::atoll(old.c_str());
        m_cluster->pipeline({ { "SADD", DEAD_KEY, old },
                              { "DEL", songKey(oldId) },
                              { "DEL", coverKey(oldId) },
                              { "DEL", peaksKey(oldId) },
                              { "DEL", printKey(oldId) } },
                            replies);
    }
    song.id = id;
    song.hasCover = !cover.empty();
    return RESULT_OK;
}

Result RedisCatalogue::remove(int64_t id)
{
    SongInfo song;
    Result result = visibleSong(id, song);
    if (result != RESULT_OK)
        return result;
    std::vector<RedisReply> replies;
    // Queries leave it out from now on; then the source goes, and with it
    // the song, whatever follows.
    if (m_cluster->pipeline({ { "SADD", DEAD_KEY, std::to_string(id) } }, replies) != RESULT_OK || isError(replies[0])
        || m_cluster->pipeline({ { "DEL", sourceKey(song.source) } }, replies) != RESULT_OK
        || m_cluster->pipeline(
               { { "DEL", songKey(id) }, { "DEL", coverKey(id) }, { "DEL", peaksKey(id) }, { "DEL", printKey(id) } },
               replies)
            != RESULT_OK) {
        return RESULT_IO_ERROR;
    }
    return RESULT_OK;
}

Result RedisCatalogue::scanAll(const std::string& pattern,
                               const std::function<Result(std::vector<std::string>&)>& visit)
{
    // Every master's keys, found with SCAN; a master that fails (a failover
    // under way) is asked again after the slots are learned anew. A key may
    // be visited twice.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<std::string> masters = m_cluster->masters();
    for (size_t m = 0; m < masters.size();) {
        std::string cursor = "0";
        bool complete = true;
        do {
            RedisReply reply;
            if (m_cluster->commandOn(masters[m], { "SCAN", cursor, "MATCH", pattern, "COUNT", "1000" }, reply)
                    != RESULT_OK
                || reply->type != REDIS_REPLY_ARRAY || reply->elements != 2) {
                complete = false;
                break;
            }
            cursor = text(reply->element[0]);
            std::vector<std::string> keys;
            for (size_t i = 0; i < reply->element[1]->elements; ++i)
                keys.push_back(text(reply->element[1]->element[i]));
            if (!keys.empty() && visit(keys) != RESULT_OK)
                return RESULT_IO_ERROR;
        } while (cursor != "0");
        if (complete) {
            ++m;
            continue;
        }
        if (std::chrono::steady_clock::now() > deadline)
            return RESULT_IO_ERROR;
        RedisReply ignored;
        m_cluster->command({ "EXISTS", NEXT_ID_KEY }, ignored); // learns the slots again when a node is gone
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        masters = m_cluster->masters();
        m = 0;
    }
    return RESULT_OK;
}

Result RedisCatalogue::list(std::vector<SongInfo>& songs)
{
    songs.clear();
    std::vector<std::string> keys;
    if (scanAll("mx:s:*",
                [&](std::vector<std::string>& found) {
                    keys.insert(keys.end(), found.begin(), found.end());
                    return RESULT_OK;
                })
        != RESULT_OK) {
        logLine("RedisCatalogue::list", "a master of the cluster does not answer");
        return RESULT_IO_ERROR;
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::vector<std::vector<std::string>> reads;
    std::vector<int64_t> ids;
    for (const std::string& key : keys) {
        size_t open = key.find('{');
        if (open == std::string::npos)
            continue;
        ids.push_back(std::atoll(key.c_str() + open + 1));
        reads.push_back({ "HGETALL", key });
    }
    std::vector<RedisReply> details, owners;
    if (m_cluster->pipeline(reads, details) != RESULT_OK)
        return RESULT_IO_ERROR;
    std::vector<SongInfo> found(ids.size());
    std::vector<std::vector<std::string>> sources;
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
    std::sort(songs.begin(), songs.end(), [](const SongInfo& a, const SongInfo& b) { return a.id < b.id; });
    return RESULT_OK;
}

Result RedisCatalogue::compact(CompactReport& report)
{
    report = CompactReport {};
    // What must stay: the songs being written, and any given an id after
    // this instant; then the songs that are visible.
    RedisReply snapshot;
    if (m_cluster->command(
            { "EVAL", SNAPSHOT_SCRIPT, "3", NEXT_ID_KEY, WRITING_KEY, DEAD_KEY, std::to_string(WRITING_SECONDS) },
            snapshot)
            != RESULT_OK
        || snapshot->type != REDIS_REPLY_ARRAY || snapshot->elements != 3
        || snapshot->element[1]->type != REDIS_REPLY_ARRAY || snapshot->element[2]->type != REDIS_REPLY_ARRAY) {
        logLine("RedisCatalogue::compact", "the cluster does not answer");
        return RESULT_IO_ERROR;
    }
    const int64_t lastId = std::atoll(text(snapshot->element[0]).c_str());
    std::set<int64_t> keep;
    for (size_t i = 0; i < snapshot->element[1]->elements; ++i)
        keep.insert(std::atoll(text(snapshot->element[1]->element[i]).c_str()));
    std::vector<SongInfo> songs;
    if (list(songs) != RESULT_OK)
        return RESULT_IO_ERROR;
    for (const SongInfo& song : songs)
        keep.insert(song.id);
    auto dead = [&](int64_t song) { return song <= lastId && !keep.count(song); };

    // Every postings key there is, found with SCAN (so the work follows the
    // keys that exist, however wide the hash), in groups of one slot.
    bool complete = true;
    Result result = scanAll(m_keys == Keys::TRIPLETS ? "mx:t:*" : "mx:p:*", [&](std::vector<std::string>& keys) {
        std::map<uint16_t, std::vector<std::string>> bySlot;
        for (std::string& key : keys)
            bySlot[RedisCluster::slotOf(key)].push_back(std::move(key));
        std::vector<std::vector<std::string>> groups;
        for (auto& [slot, group] : bySlot)
            groups.push_back(std::move(group));
        // A group an indexer appended to meanwhile is read and written again.
        for (int attempt = 0; attempt < 5 && !groups.empty(); ++attempt) {
            std::vector<std::vector<std::string>> changed;
            if (rewritePostings(
                    groups, [&](uint32_t song) { return dead(song); }, report, changed)
                != RESULT_OK)
                return RESULT_IO_ERROR;
            groups = std::move(changed);
        }
        complete = complete && groups.empty();
        return RESULT_OK;
    });
    // Details, covers, peaks and frame bits of songs that never became
    // visible (an indexer that died before pointing their source at them).
    if (result == RESULT_OK) {
        result = scanAll("mx:[skb]:*", [&](std::vector<std::string>& keys) {
            std::vector<std::vector<std::string>> deletes;
            for (const std::string& key : keys) {
                int64_t id = std::atoll(key.c_str() + std::strlen("mx:s:{"));
                if (dead(id)) {
                    deletes.push_back({ "DEL", key });
                    if (key[3] == 's') {
                        deletes.push_back({ "DEL", coverKey(id) });
                        ++report.songsDropped;
                    }
                }
            }
            std::vector<RedisReply> replies;
            return deletes.empty() ? RESULT_OK : m_cluster->pipeline(deletes, replies);
        });
    }
    // The songs queries left out have no postings left, unless they were
    // still visible a moment ago (a removal under way) or a key kept
    // changing: those stay left out until the next compaction.
    std::vector<std::string> forget = { "SREM", DEAD_KEY };
    for (size_t i = 0; i < snapshot->element[2]->elements; ++i) {
        if (dead(std::atoll(text(snapshot->element[2]->element[i]).c_str())))
            forget.push_back(text(snapshot->element[2]->element[i]));
    }
    if (!complete)
        logLine("RedisCatalogue::compact", "some keys kept changing while they were compacted; run it again");
    if (result == RESULT_OK && complete && forget.size() > 2) {
        RedisReply reply;
        if (m_cluster->command(forget, reply) != RESULT_OK || isError(reply))
            result = RESULT_IO_ERROR;
    }
    if (result != RESULT_OK)
        logLine("RedisCatalogue::compact", "stopped: the cluster does not answer; running it again carries on");
    return result;
}

Result RedisCatalogue::rewritePostings(const std::vector<std::vector<std::string>>& groups,
                                       const std::function<bool(uint32_t)>& dead, CompactReport& report,
                                       std::vector<std::vector<std::string>>& changed)
{
    changed.clear();
    // The keys of a group are read with one MGET and written back with one
    // script, on their master.
    std::vector<std::vector<std::string>> reads;
    for (const std::vector<std::string>& group : groups) {
        if (group.empty())
            continue;
        reads.push_back({ "MGET" });
        reads.back().insert(reads.back().end(), group.begin(), group.end());
    }
    std::vector<RedisReply> values;
    if (m_cluster->pipeline(reads, values) != RESULT_OK)
        return RESULT_IO_ERROR;
    std::vector<std::vector<std::string>> writes;
    std::vector<size_t> writeOf; // the read each write belongs to
    for (size_t r = 0; r < reads.size(); ++r) {
        const redisReply* reply = values[r].get();
        if (isError(values[r]) || reply->type != REDIS_REPLY_ARRAY || reply->elements != reads[r].size() - 1)
            return RESULT_IO_ERROR;
        std::vector<std::string> write = { "EVAL", REWRITE_SCRIPT, "" };
        std::vector<std::string> pairs; // what was read and what is to be written, per key
        for (size_t k = 0; k < reply->elements; ++k) {
            const redisReply* value = reply->element[k];
            if (value->type != REDIS_REPLY_STRING)
                continue; // gone meanwhile
            std::string kept;
            kept.reserve(value->len);
            for (size_t i = 0; i + sizeof(Posting) <= value->len; i += sizeof(Posting)) {
                Posting posting;
                decodePostings(value->str + i, 1, &posting);
                if (dead(posting.song))
                    ++report.postingsDropped;
                else
                    kept.append(value->str + i, sizeof(Posting));
            }
            ++report.keys;
            report.bytesBefore += int64_t(value->len);
            report.bytesAfter += int64_t(kept.size());
            if (kept.empty())
                ++report.keysDeleted;
            // Every key is written again, changed or not: a value grown by
            // APPEND holds room to spare, which SET gives back.
            write.push_back(reads[r][k + 1]);
            pairs.push_back(std::string(value->str, value->len));
            pairs.push_back(std::move(kept));
        }
        if (pairs.empty())
            continue;
        write[2] = std::to_string(pairs.size() / 2);
        write.insert(write.end(), std::make_move_iterator(pairs.begin()), std::make_move_iterator(pairs.end()));
        writes.push_back(std::move(write));
        writeOf.push_back(r);
    }
    std::vector<RedisReply> replies;
    if (m_cluster->pipeline(writes, replies) != RESULT_OK)
        return RESULT_IO_ERROR;
    for (size_t w = 0; w < replies.size(); ++w) {
        if (isError(replies[w]) || replies[w]->type != REDIS_REPLY_INTEGER)
            return RESULT_IO_ERROR;
        if (replies[w]->integer > 0)
            changed.emplace_back(reads[writeOf[w]].begin() + 1, reads[writeOf[w]].end());
    }
    return RESULT_OK;
}

Result RedisCatalogue::cover(int64_t id, std::vector<uint8_t>& jpeg)
{
    jpeg.clear();
    RedisReply reply;
    if (m_cluster->command({ "GET", coverKey(id) }, reply) != RESULT_OK || isError(reply))
        return RESULT_IO_ERROR;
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

Result RedisCatalogue::recordingPrint(int64_t id, std::vector<uint32_t>& bits)
{
    bits.clear();
    RedisReply reply;
    if (m_cluster->command({ "GET", printKey(id) }, reply) != RESULT_OK || isError(reply))
        return RESULT_IO_ERROR;
    std::string bytes = text(reply.get());
    if (bytes.empty() || !RecordingPrint::decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), bits))
        return RESULT_NOT_FOUND;
    return RESULT_OK;
}

Result RedisCatalogue::generation(int64_t& generation)
{
    generation = 0;
    return RESULT_OK;
}

int64_t RedisCatalogue::fingerprintBytes()
{
    return 0;
}

Result RedisCatalogue::lookup(const std::vector<uint32_t>& hashes, std::vector<uint32_t>& starts,
                              std::vector<Posting>& postings)
{
    // One MGET per group of keys that share a slot (their tag): the hashes
    // come sorted, so a tag's hashes are neighbours. All of them go out in
    // one pipeline per node.
    std::vector<std::vector<std::string>> reads;
    std::vector<size_t> firstOf; // the index in `hashes` of each MGET's first key
    for (size_t i = 0; i < hashes.size(); ++i) {
        if (i == 0 || tagOf(m_keys, hashes[i]) != tagOf(m_keys, hashes[i - 1])) {
            reads.push_back({ "MGET" });
            firstOf.push_back(i);
        }
        reads.back().push_back(postingsKey(hashes[i]));
    }
    // And in the same round, the songs replaced or removed since the last
    // compaction, which are left out.
    reads.push_back({ "SMEMBERS", DEAD_KEY });
    std::vector<RedisReply> replies;
    if (m_cluster->pipeline(reads, replies) != RESULT_OK)
        return RESULT_IO_ERROR;
    const RedisReply deadSongs = std::move(replies.back());
    replies.pop_back();
    if (!deadSongs || deadSongs->type != REDIS_REPLY_ARRAY)
        return RESULT_IO_ERROR;
    // The values are copied once, straight into their place: first their
    // sizes, then the postings.
    starts.assign(hashes.size() + 1, 0);
    for (size_t r = 0; r < replies.size(); ++r) {
        const redisReply* reply = replies[r].get();
        if (!reply || reply->type != REDIS_REPLY_ARRAY || reply->elements != reads[r].size() - 1)
            return RESULT_IO_ERROR;
        for (size_t k = 0; k < reply->elements; ++k) {
            const redisReply* value = reply->element[k];
            if (value->type == REDIS_REPLY_STRING)
                starts[firstOf[r] + k + 1] = uint32_t(value->len / sizeof(Posting));
        }
    }
    for (size_t i = 0; i < hashes.size(); ++i)
        starts[i + 1] += starts[i];
    postings.resize(starts.back());
    for (size_t r = 0; r < replies.size(); ++r) {
        const redisReply* reply = replies[r].get();
        for (size_t k = 0; k < reply->elements; ++k) {
            size_t first = starts[firstOf[r] + k], count = starts[firstOf[r] + k + 1] - first;
            decodePostings(reply->element[k]->str, count, postings.data() + first);
        }
    }
    if (deadSongs->elements > 0) {
        std::vector<uint32_t> dead;
        for (size_t i = 0; i < deadSongs->elements; ++i)
            dead.push_back(uint32_t(std::strtoul(text(deadSongs->element[i]).c_str(), nullptr, 10)));
        std::sort(dead.begin(), dead.end());
        SongNumbers::leaveOut([&](uint32_t song) { return std::binary_search(dead.begin(), dead.end(), song); }, starts,
                              postings);
    }
    return RESULT_OK;
}

Result RedisCatalogue::songPeaks(const std::vector<PeakAsk>& asks, std::vector<std::vector<uint32_t>>& peaks)
{
    std::vector<std::vector<std::string>> reads;
    for (const PeakAsk& ask : asks) {
        std::vector<std::string> read = { "HMGET", peaksKey(ask.song) };
        for (uint32_t piece = ask.fromFrame >> PEAK_PIECE_SHIFT; piece <= ask.toFrame >> PEAK_PIECE_SHIFT; ++piece)
            read.push_back(std::to_string(piece));
        reads.push_back(std::move(read));
    }
    std::vector<RedisReply> replies;
    if (!reads.empty() && m_cluster->pipeline(reads, replies) != RESULT_OK)
        return RESULT_IO_ERROR;
    peaks.assign(asks.size(), {});
    for (size_t i = 0; i < replies.size(); ++i) {
        const redisReply* reply = replies[i].get();
        if (!reply || reply->type != REDIS_REPLY_ARRAY)
            return RESULT_IO_ERROR;
        // Pieces come in frame order, and so do the peaks inside each.
        for (size_t k = 0; k < reply->elements; ++k) {
            const redisReply* piece = reply->element[k];
            if (piece->type != REDIS_REPLY_STRING)
                continue;
            for (size_t at = 0; at + 4 <= piece->len; at += 4) {
                const auto* b = reinterpret_cast<const uint8_t*>(piece->str + at);
                peaks[i].push_back(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
            }
        }
    }
    return RESULT_OK;
}

} // namespace idserver
