/*
 * Answers the requests of the web page and its API. The path alone picks a handler, which asks the
 * catalogue or the identifier and replies with JSON, plain text, a built-in asset or a song's
 * audio; the common headers are added on the way out. Two results outlive a request, each under
 * its own mutex: the last song decoded for listening, and the last search for duplicates. That
 * search runs on a worker thread, so its handler replies at once and the client asks again until
 * the pairs are there.
 */
#include "web/WebService.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>

#include "base/Log.h"
#include "base/Processors.h"
#include "demo/DemoSynthesiser.h"
#include "fingerprint/AudioDecoder.h"
#include "fingerprint/FingerprintSettings.h"
#include "server/Recogniser.h"
#include "server/WavImageWriter.h"
#include "web/ByteRange.h"
#include "web/JsonWriter.h"
#include "web/WebAssets.h"

namespace idserver {

namespace {
constexpr const char* SONGS_PATH = "/api/songs";
constexpr const char* SONG_PREFIX = "/api/songs/";

// Only the service's own files; no inline script or style, no plug-ins, no
// framing. Covers are the service's own /art/ pictures.
constexpr const char* CONTENT_SECURITY_POLICY
    = "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
      "media-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// Appends to the headers the answer already has and does not look for repeats, so an answer should
// pass through here once. Whatever json() or jsonError() returns has been through it.
HttpAnswer withHeaders(HttpAnswer answer, const char* cache)
{
    answer.headers.push_back({ "Content-Security-Policy", CONTENT_SECURITY_POLICY });
    answer.headers.push_back({ "X-Content-Type-Options", "nosniff" });
    answer.headers.push_back({ "Referrer-Policy", "no-referrer" });
    answer.headers.push_back({ "Cache-Control", cache });
    return answer;
}

HttpAnswer json(unsigned status, const std::string& body)
{
    return withHeaders({ status, body + "\n", "application/json; charset=utf-8" }, "no-store");
}

HttpAnswer jsonError(unsigned status, const std::string& text)
{
    return json(status, "{\"error\":" + JsonWriter::quote(text) + "}");
}

// A whole number argument from `low` to `high`; `fallback` when absent,
// false when present and not such a number.
bool numberArgument(const HttpRequest& request, const char* name, long low, long high, long fallback, long& out)
{
    auto found = request.query.find(name);
    // An argument given without a value, as in "limit=", counts as absent and takes the fallback.
    if (found == request.query.end() || found->second.empty()) {
        out = fallback;
        return true;
    }
    const std::string& text = found->second;
    // Nine digits are at most 999999999, which fits even a 32-bit long, so atol cannot overflow. A
    // sign, a space or a decimal point is refused here as well.
    if (text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    out = std::atol(text.c_str());
    return out >= low && out <= high;
}

bool isSongId(const std::string& id)
{
    // Fifteen digits fit an int64_t with room to spare, so the handlers can pass the text to atoll
    // without checking it again. Leading zeros are accepted: "007" asks for song 7.
    return !id.empty() && id.size() <= 15 && id.find_first_not_of("0123456789") == std::string::npos;
}

bool isSongPath(const std::string& path)
{
    if (path.compare(0, std::char_traits<char>::length(SONG_PREFIX), SONG_PREFIX) != 0)
        return false;
    // All that follows the prefix must be digits, so "/api/songs/12/audio" is not a song path and
    // cannot be mistaken for one, whichever of the two tests comes first.
    return isSongId(path.substr(std::char_traits<char>::length(SONG_PREFIX)));
}

// /api/songs/ID/audio gives ID; anything else an empty text.
std::string audioSongId(const std::string& path)
{
    constexpr const char* SUFFIX = "/audio";
    size_t prefix = std::char_traits<char>::length(SONG_PREFIX), suffix = std::char_traits<char>::length(SUFFIX);
    // The length is tested first because path.size() - suffix would wrap on a shorter path and
    // make compare throw. It must exceed both parts together, which leaves at least one character
    // for the ID: "/api/songs/12/audio" has 19 characters, 11 of prefix and 6 of suffix, and so
    // gives "12".
    if (path.size() <= prefix + suffix || path.compare(0, prefix, SONG_PREFIX) != 0
        || path.compare(path.size() - suffix, suffix, SUFFIX) != 0) {
        return "";
    }
    std::string id = path.substr(prefix, path.size() - prefix - suffix);
    return isSongId(id) ? id : "";
}

// The type of a file browsers play as it is, by its name; empty for one the
// service decodes for them (tracker modules, AIFF and the rest).
std::string playableType(const std::string& path)
{
    std::string ext = std::filesystem::path(path).extension().string();
    // Lower case makes "Song.MP3" find ".mp3". The cast matters because tolower is undefined for
    // negative values, which a plain char holds for bytes above 127 where char is signed.
    for (char& c : ext)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    static const std::map<std::string, std::string> TYPES
        = { { ".mp3", "audio/mpeg" }, { ".flac", "audio/flac" }, { ".ogg", "audio/ogg" }, { ".oga", "audio/ogg" },
            { ".opus", "audio/ogg" }, { ".wav", "audio/wav" },   { ".m4a", "audio/mp4" }, { ".mp4", "audio/mp4" },
            { ".aac", "audio/aac" },  { ".webm", "audio/webm" } };
    auto found = TYPES.find(ext);
    return found == TYPES.end() ? "" : found->second;
}

// Characters, not bytes, as the API's description counts a text's length.
size_t characters(const std::string& text)
{
    size_t count = 0;
    for (unsigned char c : text)
        count += (c & 0xC0) != 0x80;
    return count;
}
} // namespace

// Gives an empty text for a path nothing is served at. It tests the same addresses as answer(), so
// a new address has to be added to both.
std::string WebService::methodsFor(const std::string& path) const
{
    if (path == "/api/identify")
        return "POST";
    if (path == SONGS_PATH || isSongPath(path) || !audioSongId(path).empty() || path == "/api/stats"
        || path == "/api/duplicates" || path == "/health" || path == "/metrics" || WebAssets::find(path)) {
        return "GET, HEAD";
    }
    return "";
}

std::string WebService::endpointOf(const std::string& path) const
{
    // The two song patterns are tested before the general "/api/" one, which returns the path
    // unchanged and would otherwise give a separate endpoint for each song ID.
    if (isSongPath(path))
        return "/api/songs/{id}";
    if (!audioSongId(path).empty())
        return "/api/songs/{id}/audio";
    if (path == "/" || path.compare(0, 5, "/api/") == 0 || path == "/health" || path == "/metrics")
        return path;
    return "/static";
}

HttpAnswer WebService::answer(const HttpRequest& request)
{
    const std::string& path = request.path;
    if (path == SONGS_PATH)
        return songs(request);
    if (isSongPath(path))
        return song(path.substr(std::char_traits<char>::length(SONG_PREFIX)));
    if (std::string id = audioSongId(path); !id.empty())
        return audio(id, request);
    if (path == "/api/identify")
        return identify(request);
    if (path == "/api/stats")
        return stats();
    if (path == "/api/duplicates")
        return duplicates();
    if (path == "/health")
        return health();
    if (path == "/metrics")
        return metrics();
    // Assets are looked up last, after the fixed addresses and the song patterns, so a path that
    // gets this far without being an asset is a 404.
    const WebAsset* asset = WebAssets::find(path);
    if (!asset)
        return jsonError(404, "no such address");
    // The files change only with the program; a short cache keeps a reload
    // quick without holding an old page for long after an upgrade.
    return withHeaders(
        { 200, std::string(reinterpret_cast<const char*>(asset->data), asset->size), asset->contentType },
        "max-age=300");
}

// Lists of songs and duplicate pairs leave the links out; a single song and a recognised one carry
// them. The audio address is given for each song without looking whether its file is still there,
// which audio() finds out when asked.
std::string WebService::songJson(const SongInfo& song, bool withLinks) const
{
    std::string out = "{\"id\":" + std::to_string(song.id) + ",\"title\":" + JsonWriter::quote(song.title)
        + ",\"artist\":" + JsonWriter::quote(song.artist) + ",\"album\":" + JsonWriter::quote(song.album)
        + ",\"seconds\":" + JsonWriter::number(song.seconds)
        + ",\"cover\":" + (song.hasCover ? JsonWriter::quote("/art/" + std::to_string(song.id) + ".jpg") : "null");
    if (withLinks) {
        // The phone's reply always carries its four links; the page offers
        // one only where the song or the settings give it, never the
        // built-in placeholders.
        const ServiceConfig& config = m_writer.config();
        const ServiceConfig builtIn;
        // A setting still equal to its built-in default is passed on as an empty pattern, so only
        // the song's own link can count. An empty outcome becomes null in the JSON. Setting a link
        // to exactly the placeholder's text is therefore the same as not setting it.
        auto given = [&](const std::string& own, const std::string& pattern, const std::string& placeholder) {
            return JsonWriter::quoteOrNull(m_writer.link(own, pattern == placeholder ? "" : pattern, song));
        };
        out += ",\"links\":{\"ringer\":" + given(song.ringer, config.ringer, builtIn.ringer)
            + ",\"fullSong\":" + given(song.fullSong, config.fullSong, builtIn.fullSong)
            + ",\"wallpaper\":" + given(song.wallpaper, config.wallpaper, builtIn.wallpaper)
            + ",\"recommend\":" + given(song.recommend, config.recommend, builtIn.recommend) + "}";
    }
    out += ",\"audio\":" + JsonWriter::quote("/api/songs/" + std::to_string(song.id) + "/audio");
    return out + "}";
}

HttpAnswer WebService::songs(const HttpRequest& request)
{
    long offset = 0, limit = 0;
    if (!numberArgument(request, "offset", 0, 1000000000, 0, offset)
        || !numberArgument(request, "limit", 1, MAX_PAGE, DEFAULT_PAGE, limit)) {
        return jsonError(400, "offset is a number from 0, limit from 1 to " + std::to_string(MAX_PAGE));
    }
    SongQuery query;
    auto text = request.query.find("q");
    if (text != request.query.end()) {
        if (characters(text->second) > MAX_QUERY)
            return jsonError(400, "q is at most " + std::to_string(MAX_QUERY) + " characters");
        query.text = text->second;
    }
    query.offset = offset;
    query.limit = limit;
    SongPage page;
    Result result = m_catalogue.search(query, page);
    // 501 tells the client that this kind of catalogue does not offer the call, so trying again is
    // pointless; 503 stands for a failure that may pass.
    if (result == RESULT_UNSUPPORTED)
        return jsonError(501, "this catalogue cannot be browsed here");
    if (result != RESULT_OK)
        return jsonError(503, "the catalogue does not answer");
    // The offset and limit are repeated as they were applied, so a client that left them out
    // learns the defaults.
    std::string out = "{\"total\":" + std::to_string(page.total) + ",\"offset\":" + std::to_string(offset)
        + ",\"limit\":" + std::to_string(limit) + ",\"songs\":[";
    for (size_t i = 0; i < page.songs.size(); ++i) {
        if (i)
            out += ',';
        out += songJson(page.songs[i], false);
    }
    return json(200, out + "]}");
}

HttpAnswer WebService::song(const std::string& idText)
{
    SongInfo found;
    Result result = m_catalogue.song(std::atoll(idText.c_str()), found);
    if (result == RESULT_NOT_FOUND)
        return jsonError(404, "no such song");
    if (result != RESULT_OK)
        return jsonError(503, "the catalogue does not answer");
    return json(200, songJson(found, true));
}

// A song browsers can play goes out as a file path with an offset and a length, its body left
// empty; any other is decoded to WAV and the part asked for is copied into the body. Both ways
// settle the full size first, because the range is worked out against it.
HttpAnswer WebService::audio(const std::string& idText, const HttpRequest& request)
{
    SongInfo found;
    Result result = m_catalogue.song(std::atoll(idText.c_str()), found);
    if (result == RESULT_NOT_FOUND)
        return jsonError(404, "no such song");
    if (result != RESULT_OK)
        return jsonError(503, "the catalogue does not answer");
    std::string type = playableType(found.source);
    HttpAnswer answer { 200, "", type };
    uint64_t size = 0;
    std::error_code error;
    std::shared_ptr<const std::string> decoded;
    if (!type.empty()) {
        // The error_code form keeps a missing or unreadable file from throwing, so a song whose
        // file was moved after indexing becomes a 404.
        size = std::filesystem::file_size(found.source, error);
        if (error)
            return jsonError(404, "the song's file is gone");
        answer.filePath = found.source;
    } else {
        if (Result made = listeningCopy(found, decoded); made != RESULT_OK)
            return jsonError(made == RESULT_NOT_FOUND ? 404 : 503, "the song's file cannot be decoded");
        size = decoded->size();
        answer.contentType = "audio/wav";
    }
    ByteRange range = ByteRange::of(request.range, size);
    answer.status = range.status;
    if (range.status == 416) {
        // The whole answer is replaced, which also drops the file path set above; otherwise the
        // error would still point at the song's file. jsonError() has added the common headers, so
        // only Content-Range is missing.
        answer = jsonError(416, "the range is not within the song's " + std::to_string(size) + " bytes");
        answer.headers.push_back({ "Content-Range", range.contentRange });
        return answer;
    }
    if (decoded) {
        // ByteRange keeps the offset within the size, so substr cannot throw. For a 200 it is
        // given 0 and the full size and copies everything.
        answer.body = decoded->substr(range.offset, range.length);
    } else {
        answer.fileOffset = range.offset;
        answer.fileLength = range.length;
    }
    if (range.status == 206)
        answer.headers.push_back({ "Content-Range", range.contentRange });
    answer.headers.push_back({ "Accept-Ranges", "bytes" });
    return withHeaders(std::move(answer), "no-cache");
}

// Keeps one decoded song, since a player tends to ask for the same one in several ranges. Source
// and signature must both match, so a file indexed again after a change is decoded afresh.
// Decoding runs without the lock: other listeners do not wait, at the price that two first
// requests for one song may both decode it, the later result staying. The shared pointer keeps a
// copy alive for a request still reading it after another song takes its place.
Result WebService::listeningCopy(const SongInfo& song, std::shared_ptr<const std::string>& out)
{
    {
        std::lock_guard<std::mutex> lock(m_listeningMutex);
        if (m_listening && m_listeningSource == song.source && m_listeningSignature == song.signature) {
            out = m_listening;
            return RESULT_OK;
        }
    }
    std::vector<uint8_t> wav;
    // The seed is the number after the five characters of the prefix: "demo:42" gives 42.
    if (song.source.compare(0, 5, "demo:") == 0) {
        // A demo song is made again from its seed, as it was indexed.
        uint32_t seed = uint32_t(std::strtoul(song.source.c_str() + 5, nullptr, 10));
        wav = WavImageWriter::pcmWav(DemoSynthesiser::song(seed, song.seconds).samples, SAMPLE_RATE, 1);
    } else {
        std::vector<float> samples;
        int rate = 0, channels = 0;
        std::string why;
        Result decoded
            = AudioDecoder::decodeForListening(song.source, samples, rate, channels, why, MAX_LISTENING_SECONDS);
        if (decoded != RESULT_OK) {
            logLine("WebService::audio", "cannot decode " + song.source + ": " + why);
            // The two results become different answers in audio(): a missing file is a 404, one
            // that is there but cannot be decoded a 503.
            return std::filesystem::exists(song.source) ? RESULT_NOT_AUDIO : RESULT_NOT_FOUND;
        }
        wav = WavImageWriter::interleavedWav(samples, rate, channels);
    }
    auto made = std::make_shared<const std::string>(wav.begin(), wav.end());
    std::lock_guard<std::mutex> lock(m_listeningMutex);
    // The three members describe one copy and change together under the lock; a copy stored with
    // another song's source or signature would be served as that song.
    m_listening = made;
    m_listeningSource = song.source;
    m_listeningSignature = song.signature;
    out = made;
    return RESULT_OK;
}

HttpAnswer WebService::identify(const HttpRequest& request)
{
    Recognition recognition = Recogniser::run(m_identifier, &m_metrics, request.body, "WebService::identify", "web");
    if (recognition.status != 200)
        return jsonError(recognition.status, recognition.refusal);
    // A recording without a match is still a 200, with "matched" false; error statuses are left to
    // recordings the recogniser refused.
    const Identification& found = recognition.found;
    // Silence is told apart from a song the catalogue does not have.
    if (!found.matched)
        return json(200,
                    std::string("{\"matched\":false,\"heard\":") + (recognition.heardNothing ? "false}" : "true}"));
    return json(200,
                "{\"matched\":true,\"score\":" + std::to_string(found.score) + ",\"offsetSeconds\":"
                    + JsonWriter::number(found.offsetSeconds) + ",\"song\":" + songJson(found.song, true) + "}");
}

HttpAnswer WebService::stats()
{
    CatalogueStats stats;
    Result result = m_catalogue.stats(stats);
    if (result == RESULT_UNSUPPORTED)
        return jsonError(501, "this catalogue (a cluster) cannot be counted here");
    if (result != RESULT_OK)
        return jsonError(503, "the catalogue does not answer");
    // When the catalogue searched was last committed (index, remove): null
    // when it was built in memory or is kept elsewhere.
    const int64_t changedMs = m_identifier.changedMs();
    // These start as the JSON word null and go into the reply unquoted, so the date has to bring
    // its own quotes.
    std::string changed = "null", changedSeconds = "null";
    if (changedMs > 0) {
        // The division drops the milliseconds for the text, while the number below keeps them:
        // 1500 gives "1970-01-01T00:00:01Z" and 1.5.
        const std::time_t at = std::time_t(changedMs / 1000);
        std::tm utc {};
        // gmtime_r fills the local struct; gmtime would use one shared by all threads.
        gmtime_r(&at, &utc);
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
        changed = JsonWriter::quote(text);
        changedSeconds = JsonWriter::number(double(changedMs) / 1000);
    }
    return json(200,
                "{\"songs\":" + std::to_string(stats.songs) + ",\"seconds\":" + JsonWriter::number(stats.seconds)
                    + ",\"hours\":" + JsonWriter::number(stats.seconds / 3600) + ",\"changedAt\":" + changed
                    + ",\"changedAtSeconds\":" + changedSeconds + "}");
}

WebService::~WebService()
{
    // Destroying a std::thread that is still joinable ends the program, and the worker writes to
    // this object's members. Destruction therefore waits for a running search to finish.
    if (m_duplicatesWorker.joinable())
        m_duplicatesWorker.join();
}

// The first call starts a search and gets 202, as do calls made while it runs. Once it is done,
// calls get the pairs for as long as the catalogue's change time equals the one the search was
// started for; after a change the next call starts a new search.
HttpAnswer WebService::duplicates()
{
    if (!m_identifier.searchesIndex())
        return jsonError(501, "this catalogue (a cluster) is not searched here");
    std::shared_ptr<const SegmentedIndex> index = m_identifier.indexSnapshot();
    const int64_t state = m_identifier.changedMs();
    std::unique_lock<std::mutex> lock(m_duplicatesMutex);
    if (m_duplicates.forState == state && !m_duplicates.running) {
        std::string out = "{\"state\":\"done\",\"pairs\":[";
        bool first = true;
        for (const DuplicatePair& pair : m_duplicates.pairs) {
            SongInfo a, b;
            // A pair holds positions in the searched index's song list, not IDs, so they must be
            // looked up in that same index, kept beside the pairs for this. A pair with a song
            // that can no longer be read, such as one removed since, is left out.
            const std::vector<int64_t>& ids = m_duplicates.index->songIds();
            if (m_catalogue.song(ids[pair.first], a) != RESULT_OK || m_catalogue.song(ids[pair.second], b) != RESULT_OK)
                continue;
            out += std::string(first ? "" : ",") + "{\"share\":" + JsonWriter::number(pair.share)
                + ",\"first\":" + songJson(a, false) + ",\"second\":" + songJson(b, false)
                + ",\"firstStartsInSecondAt\":" + JsonWriter::number(pair.offsetFrames / FRAMES_PER_SECOND) + "}";
            first = false;
        }
        return json(200, out + "]}");
    }
    if (!m_duplicates.running) {
        // Assigning to a joinable thread would end the program, so the previous one is joined
        // first. Doing so under the mutex cannot deadlock: the old worker clears the running flag
        // as its last act under that mutex, so it has already let go.
        if (m_duplicatesWorker.joinable())
            m_duplicatesWorker.join();
        // Set before the thread starts and under the lock, so a second request arriving now sees a
        // search under way and starts no other.
        m_duplicates.running = true;
        m_duplicates.forState = state;
        m_duplicates.index = index;
        m_duplicatesWorker = std::thread([this, index] {
            // Half the processors: the rest go on answering queries.
            std::vector<DuplicatePair> pairs = DuplicateFinder(*index).find(std::max(1u, allowedProcessors() / 2));
            // Locked only to hand over the result, so requests during the search get their 202
            // without waiting for it. The thread count above is at least 1, as half of a single
            // processor rounds down to 0.
            std::lock_guard<std::mutex> done(m_duplicatesMutex);
            m_duplicates.pairs = std::move(pairs);
            m_duplicates.running = false;
        });
    }
    return json(202, "{\"state\":\"looking\"}");
}

HttpAnswer WebService::health()
{
    // Serving starts only once the catalogue is loaded; what can still fail
    // is the catalogue's store. A cluster's is checked by every query
    // instead (its 503 with Retry-After).
    CatalogueStats stats;
    Result result = m_catalogue.stats(stats);
    // A catalogue that cannot be counted here is still ready; any other failure is not.
    if (result != RESULT_OK && result != RESULT_UNSUPPORTED)
        return withHeaders({ 503, "not ready: the catalogue does not answer\n", "text/plain" }, "no-store");
    return withHeaders({ 200, "ready\n", "text/plain" }, "no-store");
}

HttpAnswer WebService::metrics()
{
    std::string out = m_metrics.exposition();
    CatalogueStats stats;
    // When the catalogue cannot be counted its gauges are left out rather than reported as 0,
    // which would look like an emptied catalogue. The service's own metrics are still given.
    if (m_catalogue.stats(stats) == RESULT_OK) {
        out += "# HELP melodex_catalogue_songs Songs in the catalogue.\n"
               "# TYPE melodex_catalogue_songs gauge\n"
               "melodex_catalogue_songs "
            + std::to_string(stats.songs)
            + "\n"
              "# HELP melodex_catalogue_seconds Seconds of music in the catalogue.\n"
              "# TYPE melodex_catalogue_seconds gauge\n"
              "melodex_catalogue_seconds "
            + JsonWriter::number(stats.seconds) + "\n";
    }
    if (const int64_t changedMs = m_identifier.changedMs(); changedMs > 0) {
        out += "# HELP melodex_catalogue_changed_seconds When the catalogue served was last committed, seconds since "
               "1970.\n"
               "# TYPE melodex_catalogue_changed_seconds gauge\n"
               "melodex_catalogue_changed_seconds "
            + JsonWriter::number(double(changedMs) / 1000) + "\n";
    }
    return withHeaders({ 200, out, "text/plain; version=0.0.4; charset=utf-8" }, "no-store");
}

} // namespace idserver
