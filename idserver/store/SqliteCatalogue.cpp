#include "store/SqliteCatalogue.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include "base/Log.h"
#include "fingerprint/FingerprintCodec.h"
#include "fingerprint/RecordingPrint.h"
#include "store/HeldIndex.h"

namespace idserver {

namespace {
const char* SCHEMA = "CREATE TABLE IF NOT EXISTS songs ("
                     " id INTEGER PRIMARY KEY,"
                     " source TEXT NOT NULL UNIQUE,"
                     " signature TEXT NOT NULL,"
                     " title TEXT NOT NULL, artist TEXT NOT NULL, album TEXT NOT NULL,"
                     " ringer TEXT NOT NULL DEFAULT '', fullSong TEXT NOT NULL DEFAULT '',"
                     " wallpaper TEXT NOT NULL DEFAULT '', recommend TEXT NOT NULL DEFAULT '',"
                     " seconds REAL NOT NULL, landmarkCount INTEGER NOT NULL,"
                     " cover BLOB, fingerprint BLOB NOT NULL);";

// The index holds every column the search's list is made from (SongSearch):
// reading it after a change scans the index alone (some 10 MB at 100,000
// songs) instead of the table, whose rows carry covers and fingerprints.
const char* BROWSING_INDEX = "CREATE INDEX IF NOT EXISTS songs_for_browsing"
                             " ON songs (title COLLATE NOCASE, id, artist, album, seconds);";

// Catalogue-wide values; "generation" counts the changes, so that a copy of
// the hash index built from the catalogue can tell whether it is current.
// Each song's frame bits, apart from its row (which browsing reads) and from
// the landmarks (which move to the index file).
const char* PRINT_SCHEMA = "CREATE TABLE IF NOT EXISTS prints (id INTEGER PRIMARY KEY, bits BLOB NOT NULL);";

const char* META_SCHEMA = "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value INTEGER NOT NULL);";

const char* SONG_COLUMNS = "id, source, signature, title, artist, album, ringer, fullSong, wallpaper, recommend,"
                           " seconds, landmarkCount, cover IS NOT NULL";

std::string text(sqlite3_stmt* statement, int column)
{
    const unsigned char* value = sqlite3_column_text(statement, column);
    return value ? reinterpret_cast<const char*>(value) : "";
}

SongInfo readSong(sqlite3_stmt* s)
{
    SongInfo song;
    song.id = sqlite3_column_int64(s, 0);
    song.source = text(s, 1);
    song.signature = text(s, 2);
    song.title = text(s, 3);
    song.artist = text(s, 4);
    song.album = text(s, 5);
    song.ringer = text(s, 6);
    song.fullSong = text(s, 7);
    song.wallpaper = text(s, 8);
    song.recommend = text(s, 9);
    song.seconds = sqlite3_column_double(s, 10);
    song.landmarkCount = sqlite3_column_int64(s, 11);
    song.hasCover = sqlite3_column_int(s, 12) != 0;
    return song;
}

Result resultOf(int code)
{
    switch (code & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
        return RESULT_OK;
    case SQLITE_FULL:
        return RESULT_FULL;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return RESULT_BUSY;
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return RESULT_READ_ONLY;
    case SQLITE_IOERR:
        // A write past the process's file-size limit ends up here.
        return (code == SQLITE_IOERR_WRITE || code == SQLITE_IOERR_FSYNC) ? RESULT_FULL : RESULT_IO_ERROR;
    default:
        return RESULT_IO_ERROR;
    }
}

// A path as the path part of an SQLite URI.
std::string uriPath(const std::string& path)
{
    std::string out;
    for (unsigned char c : path) {
        if (c == '?' || c == '#' || c == '%' || c < 0x20) {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            out += escaped;
        } else {
            out += char(c);
        }
    }
    return out;
}

// Finalizes a prepared statement when it goes out of scope.
struct Statement {
    sqlite3_stmt* s = nullptr;
    Statement() = default;
    ~Statement() { sqlite3_finalize(s); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
};
} // namespace

Result SqliteCatalogue::open(const std::string& folder, bool readOnly, std::unique_ptr<Catalogue>& out,
                             int busyMilliseconds)
{
    std::string path = folder + "/catalogue.db";
    if (!readOnly) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error) {
            logLine("SqliteCatalogue::open", "cannot make the folder " + folder + ": " + error.message());
            return RESULT_READ_ONLY;
        }
        Result result = openForWriting(path, busyMilliseconds, out);
        if (result == RESULT_OK)
            static_cast<SqliteCatalogue&>(*out).m_folder = folder;
        return result;
    }
    // A reader needs to make the -shm file beside a catalogue in WAL mode.
    // Where it may not (a folder it can only read), a catalogue that was
    // closed cleanly, with no -wal file left, is opened as immutable: nobody
    // who lacks write access here could be changing it.
    std::error_code error;
    bool walLeft = std::filesystem::exists(path + "-wal", error);
    Result result = openForReading(path, false, busyMilliseconds, !walLeft, out);
    if (result == RESULT_READ_ONLY && !walLeft)
        result = openForReading(path, true, busyMilliseconds, false, out);
    if (result == RESULT_OK)
        static_cast<SqliteCatalogue&>(*out).m_folder = folder;
    return result;
}

Result SqliteCatalogue::openForWriting(const std::string& path, int busyMilliseconds, std::unique_ptr<Catalogue>& out)
{
    sqlite3* db = nullptr;
    int code = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                               nullptr);
    std::unique_ptr<SqliteCatalogue> catalogue(new SqliteCatalogue(db));
    if (code != SQLITE_OK)
        return catalogue->fail("SqliteCatalogue::open", path, code);
    sqlite3_busy_timeout(db, busyMilliseconds);
    sqlite3_extended_result_codes(db, 1);
    if (sqlite3_db_readonly(db, "main") == 1) {
        logLine("SqliteCatalogue::open", "cannot write the catalogue " + path + ": the file is read-only");
        return RESULT_READ_ONLY;
    }
    // Every statement that sets the catalogue up writes (or would, the first
    // time), so a catalogue that cannot be written fails here, once, and not
    // file by file later.
    for (const char* sql :
         { "PRAGMA journal_mode=WAL", SCHEMA, BROWSING_INDEX, PRINT_SCHEMA, META_SCHEMA,
           "INSERT OR IGNORE INTO meta (key, value) VALUES ('generation', 0)", "PRAGMA synchronous=NORMAL" }) {
        Result result = catalogue->exec(sql, path, true);
        if (result == RESULT_READ_ONLY) {
            // A file that may be written in a folder that may not: the
            // catalogue's journal beside it cannot be made.
            std::string folder = std::filesystem::path(path).parent_path().string();
            bool folderReadOnly = faccessat(AT_FDCWD, folder.empty() ? "." : folder.c_str(), W_OK, AT_EACCESS) != 0;
            logLine("SqliteCatalogue::open",
                    "cannot write the catalogue " + path + ": "
                        + (folderReadOnly ? "the folder is read-only" : std::string(sqlite3_errmsg(db))));
            return result;
        }
        if (result != RESULT_OK)
            return catalogue->fail("SqliteCatalogue::exec", path, sqlite3_extended_errcode(db));
    }
    if (Result emptied = catalogue->emptyPlaceholderTags(path); emptied != RESULT_OK)
        return emptied;
    out = std::move(catalogue);
    return RESULT_OK;
}

Result SqliteCatalogue::emptyPlaceholderTags(const std::string& path)
{
    // Catalogues made before kept a missing artist or album as these words,
    // which a search then found and a CUE sheet printed. They are stored
    // empty now, as the files have them, once per catalogue.
    Statement done;
    if (sqlite3_prepare_v2(m_db, "SELECT 1 FROM meta WHERE key = 'emptyTags'", -1, &done.s, nullptr) != SQLITE_OK)
        return fail("SqliteCatalogue::open", path, sqlite3_errcode(m_db));
    int code = sqlite3_step(done.s);
    if (code == SQLITE_ROW)
        return RESULT_OK;
    if (code != SQLITE_DONE)
        return fail("SqliteCatalogue::open", path, code);
    if (Result begun = exec("BEGIN IMMEDIATE", path); begun != RESULT_OK)
        return begun;
    int changed[2] = { 0, 0 };
    const char* updates[2] = { "UPDATE songs SET artist = '' WHERE artist = 'Unknown artist'",
                               "UPDATE songs SET album = '' WHERE album = 'Unknown album'" };
    for (int i = 0; i < 2; ++i) {
        if (Result updated = exec(updates[i], path); updated != RESULT_OK) {
            exec("ROLLBACK", path, true);
            return updated;
        }
        changed[i] = sqlite3_changes(m_db);
    }
    if (Result marked = exec("INSERT OR IGNORE INTO meta (key, value) VALUES ('emptyTags', 1)", path);
        marked != RESULT_OK || exec("COMMIT", path) != RESULT_OK) {
        exec("ROLLBACK", path, true);
        return RESULT_IO_ERROR;
    }
    if (changed[0] + changed[1] > 0) {
        logLine("SqliteCatalogue::open",
                std::to_string(changed[0]) + " songs' \"Unknown artist\" and " + std::to_string(changed[1])
                    + " songs' \"Unknown album\" now stored empty, as their files have no such tag");
    }
    return RESULT_OK;
}

Result SqliteCatalogue::openForReading(const std::string& path, bool immutable, int busyMilliseconds, bool quiet,
                                       std::unique_ptr<Catalogue>& out)
{
    std::string name = path;
    int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX;
    if (immutable) {
        name = "file:" + uriPath(path) + "?immutable=1";
        flags |= SQLITE_OPEN_URI;
    }
    sqlite3* db = nullptr;
    int code = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
    std::unique_ptr<SqliteCatalogue> catalogue(new SqliteCatalogue(db));
    if (code != SQLITE_OK)
        return catalogue->fail("SqliteCatalogue::open", path, code);
    sqlite3_busy_timeout(db, busyMilliseconds);
    sqlite3_extended_result_codes(db, 1);
    // Opening is lazy; the first read shows whether the file can be read.
    Result result = catalogue->exec("SELECT count(*) FROM songs", path, quiet);
    if (quiet && result != RESULT_OK && result != RESULT_READ_ONLY)
        result = catalogue->exec("SELECT count(*) FROM songs", path);
    if (result != RESULT_OK)
        return result;
    out = std::move(catalogue);
    return RESULT_OK;
}

SqliteCatalogue::~SqliteCatalogue()
{
    sqlite3_close(m_db);
}

Result SqliteCatalogue::exec(const char* sql, const std::string& what, bool quiet)
{
    char* message = nullptr;
    int code = sqlite3_exec(m_db, sql, nullptr, nullptr, &message);
    sqlite3_free(message);
    if (code == SQLITE_OK)
        return RESULT_OK;
    if (quiet)
        return resultOf(code);
    return fail("SqliteCatalogue::exec", what, code);
}

Result SqliteCatalogue::fail(const char* where, const std::string& what, int code)
{
    const char* message = m_db ? sqlite3_errmsg(m_db) : "out of memory";
    logLine(where, (what.empty() ? "" : what + ": ") + message);
    return resultOf(code);
}

Result SqliteCatalogue::fail(const char* where)
{
    return fail(where, "", sqlite3_extended_errcode(m_db));
}

std::string SqliteCatalogue::signatureOf(const std::string& source)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Statement st;
    if (sqlite3_prepare_v2(m_db, "SELECT signature FROM songs WHERE source = ?", -1, &st.s, nullptr) != SQLITE_OK) {
        fail("SqliteCatalogue::signatureOf");
        return "";
    }
    sqlite3_bind_text(st.s, 1, source.c_str(), -1, SQLITE_TRANSIENT);
    return sqlite3_step(st.s) == SQLITE_ROW ? text(st.s, 0) : "";
}

Result SqliteCatalogue::put(SongInfo& song, const std::vector<uint8_t>& cover, const std::vector<uint8_t>& fingerprint,
                            const std::vector<uint8_t>& recordingPrint)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // One transaction, every step checked and the commit too: a song is
    // stored whole or not at all, and a full disk or a writer that holds the
    // catalogue too long (the busy time-out) is reported, never lost.
    Result result = exec("BEGIN IMMEDIATE", song.source);
    if (result != RESULT_OK)
        return result;
    int64_t id = 0;
    result = insert(song, cover, fingerprint, id);
    if (result == RESULT_OK)
        result = insertPrint(id, recordingPrint, song.source);
    if (result == RESULT_OK)
        result = exec("UPDATE meta SET value = value + 1 WHERE key = 'generation'", song.source);
    if (result == RESULT_OK)
        result = exec("COMMIT", song.source);
    if (result != RESULT_OK) {
        exec("ROLLBACK", song.source, true);
        return result;
    }
    song.id = id;
    song.hasCover = !cover.empty();
    return RESULT_OK;
}

Result SqliteCatalogue::insert(const SongInfo& song, const std::vector<uint8_t>& cover,
                               const std::vector<uint8_t>& fingerprint, int64_t& id)
{
    Statement st;
    const char* sql = "INSERT INTO songs (source, signature, title, artist, album, ringer, fullSong, wallpaper,"
                      " recommend, seconds, landmarkCount, cover, fingerprint)"
                      " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
                      " ON CONFLICT(source) DO UPDATE SET signature = excluded.signature, title = excluded.title,"
                      " artist = excluded.artist, album = excluded.album, ringer = excluded.ringer,"
                      " fullSong = excluded.fullSong, wallpaper = excluded.wallpaper, recommend = excluded.recommend,"
                      " seconds = excluded.seconds, landmarkCount = excluded.landmarkCount, cover = excluded.cover,"
                      " fingerprint = excluded.fingerprint RETURNING id";
    if (sqlite3_prepare_v2(m_db, sql, -1, &st.s, nullptr) != SQLITE_OK)
        return fail("SqliteCatalogue::put");
    const std::string* texts[] = { &song.source, &song.signature, &song.title,     &song.artist,   &song.album,
                                   &song.ringer, &song.fullSong,  &song.wallpaper, &song.recommend };
    int column = 1;
    int bound = SQLITE_OK;
    for (const std::string* t : texts)
        bound |= sqlite3_bind_text(st.s, column++, t->c_str(), -1, SQLITE_TRANSIENT);
    bound |= sqlite3_bind_double(st.s, column++, song.seconds);
    bound |= sqlite3_bind_int64(st.s, column++, song.landmarkCount);
    if (cover.empty()) {
        bound |= sqlite3_bind_null(st.s, column++);
    } else {
        bound |= sqlite3_bind_blob(st.s, column++, cover.data(), int(cover.size()), SQLITE_TRANSIENT);
    }
    // A silent track has no landmarks; it is still stored (as an empty, not a
    // missing, fingerprint) so that indexing it again finds it unchanged.
    if (fingerprint.empty()) {
        bound |= sqlite3_bind_zeroblob(st.s, column++, 0);
    } else {
        bound |= sqlite3_bind_blob(st.s, column++, fingerprint.data(), int(fingerprint.size()), SQLITE_TRANSIENT);
    }
    if (bound != SQLITE_OK)
        return fail("SqliteCatalogue::put", song.source, sqlite3_extended_errcode(m_db));
    int code = sqlite3_step(st.s);
    if (code != SQLITE_ROW)
        return fail("SqliteCatalogue::put", song.source, code);
    id = sqlite3_column_int64(st.s, 0);
    // The row is only written when the statement runs to its end.
    code = sqlite3_step(st.s);
    if (code != SQLITE_DONE)
        return fail("SqliteCatalogue::put", song.source, code);
    return RESULT_OK;
}

Result SqliteCatalogue::insertPrint(int64_t id, const std::vector<uint8_t>& bits, const std::string& what)
{
    Statement st;
    int code = sqlite3_prepare_v2(m_db, "INSERT OR REPLACE INTO prints (id, bits) VALUES (?, ?)", -1, &st.s, nullptr);
    if (code == SQLITE_OK) {
        sqlite3_bind_int64(st.s, 1, id);
        code = bits.empty() ? sqlite3_bind_zeroblob(st.s, 2, 0)
                            : sqlite3_bind_blob(st.s, 2, bits.data(), int(bits.size()), SQLITE_TRANSIENT);
    }
    if (code == SQLITE_OK)
        code = sqlite3_step(st.s);
    return code == SQLITE_DONE ? RESULT_OK : fail("SqliteCatalogue::put", what, code);
}

Result SqliteCatalogue::recordingPrint(int64_t id, std::vector<uint32_t>& bits)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    bits.clear();
    Statement st;
    // A catalogue made before songs kept frame bits has no such table.
    if (sqlite3_prepare_v2(m_db, "SELECT bits FROM prints WHERE id = ?", -1, &st.s, nullptr) != SQLITE_OK)
        return RESULT_NOT_FOUND;
    sqlite3_bind_int64(st.s, 1, id);
    if (sqlite3_step(st.s) != SQLITE_ROW)
        return RESULT_NOT_FOUND;
    const uint8_t* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(st.s, 0));
    size_t size = size_t(sqlite3_column_bytes(st.s, 0));
    if (!bytes || size == 0 || !RecordingPrint::decode(bytes, size, bits))
        return RESULT_NOT_FOUND;
    return RESULT_OK;
}

Result SqliteCatalogue::remove(int64_t id)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::string what = "song " + std::to_string(id);
    Result result = exec("BEGIN IMMEDIATE", what);
    if (result != RESULT_OK)
        return result;
    {
        Statement st;
        int code = sqlite3_prepare_v2(m_db, "DELETE FROM songs WHERE id = ?", -1, &st.s, nullptr);
        if (code == SQLITE_OK) {
            sqlite3_bind_int64(st.s, 1, id);
            code = sqlite3_step(st.s);
        }
        if (code != SQLITE_DONE)
            result = fail("SqliteCatalogue::remove", what, code);
        else if (sqlite3_changes(m_db) == 0)
            result = RESULT_NOT_FOUND;
    }
    if (result == RESULT_OK) {
        Statement st;
        int code = sqlite3_prepare_v2(m_db, "DELETE FROM prints WHERE id = ?", -1, &st.s, nullptr);
        if (code == SQLITE_OK) {
            sqlite3_bind_int64(st.s, 1, id);
            code = sqlite3_step(st.s);
        }
        if (code != SQLITE_DONE)
            result = fail("SqliteCatalogue::remove", what, code);
    }
    if (result == RESULT_OK)
        result = exec("UPDATE meta SET value = value + 1 WHERE key = 'generation'", what);
    if (result == RESULT_OK)
        result = exec("COMMIT", what);
    if (result != RESULT_OK)
        exec("ROLLBACK", what, true);
    return result;
}

Result SqliteCatalogue::list(std::vector<SongInfo>& songs)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return listLocked(songs);
}

Result SqliteCatalogue::listLocked(std::vector<SongInfo>& songs)
{
    songs.clear();
    Statement st;
    std::string sql = std::string("SELECT ") + SONG_COLUMNS + " FROM songs ORDER BY id";
    if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &st.s, nullptr) != SQLITE_OK)
        return fail("SqliteCatalogue::list");
    int code;
    while ((code = sqlite3_step(st.s)) == SQLITE_ROW)
        songs.push_back(readSong(st.s));
    return code == SQLITE_DONE ? RESULT_OK : fail("SqliteCatalogue::list", "", code);
}

Result SqliteCatalogue::search(const SongQuery& query, SongPage& page)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    page = {};
    // The folded words and sort keys of every song are kept between
    // searches, made again only when the catalogue has changed: a search is
    // then a scan of memory (some 10 MB at 100,000 songs), not of the file.
    int64_t generation = 0;
    if (Result read = readGeneration(generation); read != RESULT_OK)
        return read;
    if (!m_searchLoaded || generation != m_searchGeneration) {
        Statement all;
        if (sqlite3_prepare_v2(m_db, "SELECT id, title, artist, album FROM songs", -1, &all.s, nullptr) != SQLITE_OK)
            return fail("SqliteCatalogue::search");
        std::vector<SongSearch::Entry> entries;
        int code = SQLITE_OK;
        while ((code = sqlite3_step(all.s)) == SQLITE_ROW) {
            entries.push_back(
                SongSearch::entryOf(sqlite3_column_int64(all.s, 0), text(all.s, 1), text(all.s, 2), text(all.s, 3)));
        }
        if (code != SQLITE_DONE)
            return fail("SqliteCatalogue::search", "", code);
        m_search.reset(std::move(entries));
        m_searchGeneration = generation;
        m_searchLoaded = true;
    }
    for (int64_t id : m_search.find(query.text, query.offset, query.limit, page.total)) {
        SongInfo song;
        Result found = this->song(id, song);
        if (found != RESULT_OK)
            return found;
        page.songs.push_back(std::move(song));
    }
    return RESULT_OK;
}

Result SqliteCatalogue::stats(CatalogueStats& stats)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Statement st;
    if (sqlite3_prepare_v2(m_db, "SELECT count(*), COALESCE(SUM(seconds), 0) FROM songs", -1, &st.s, nullptr)
        != SQLITE_OK)
        return fail("SqliteCatalogue::stats");
    int code = sqlite3_step(st.s);
    if (code != SQLITE_ROW)
        return fail("SqliteCatalogue::stats", "", code);
    stats.songs = sqlite3_column_int64(st.s, 0);
    stats.seconds = sqlite3_column_double(st.s, 1);
    return RESULT_OK;
}

// A catalogue made before the generation was kept has none: it counts as 0.
Result SqliteCatalogue::readGeneration(int64_t& generation)
{
    generation = 0;
    Statement st;
    if (sqlite3_prepare_v2(m_db, "SELECT value FROM meta WHERE key = 'generation'", -1, &st.s, nullptr) != SQLITE_OK)
        return RESULT_OK;
    int code = sqlite3_step(st.s);
    if (code == SQLITE_ROW)
        generation = sqlite3_column_int64(st.s, 0);
    else if (code != SQLITE_DONE)
        return fail("SqliteCatalogue::generation", "", code);
    return RESULT_OK;
}

Result SqliteCatalogue::generation(int64_t& generation)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return readGeneration(generation);
}

Result SqliteCatalogue::song(int64_t id, SongInfo& song)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Statement st;
    std::string sql = std::string("SELECT ") + SONG_COLUMNS + " FROM songs WHERE id = ?";
    if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &st.s, nullptr) != SQLITE_OK)
        return fail("SqliteCatalogue::song");
    sqlite3_bind_int64(st.s, 1, id);
    int code = sqlite3_step(st.s);
    if (code == SQLITE_ROW) {
        song = readSong(st.s);
        return RESULT_OK;
    }
    return code == SQLITE_DONE ? RESULT_NOT_FOUND : fail("SqliteCatalogue::song", "", code);
}

Result SqliteCatalogue::cover(int64_t id, std::vector<uint8_t>& jpeg)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    jpeg.clear();
    Statement st;
    if (sqlite3_prepare_v2(m_db, "SELECT cover FROM songs WHERE id = ?", -1, &st.s, nullptr) != SQLITE_OK) {
        return fail("SqliteCatalogue::cover");
    }
    sqlite3_bind_int64(st.s, 1, id);
    if (sqlite3_step(st.s) != SQLITE_ROW)
        return RESULT_NOT_FOUND;
    const uint8_t* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(st.s, 0));
    int size = sqlite3_column_bytes(st.s, 0);
    if (!bytes || size == 0)
        return RESULT_NOT_FOUND;
    jpeg.assign(bytes, bytes + size);
    return RESULT_OK;
}

// A song's landmarks are in its row until a segment that holds them is named
// by the commit point; from then on its row keeps an empty fingerprint and
// its count of landmarks, and they are read back from the segment, a piece
// of songs at a time (visitPiece), so that a copy of the whole catalogue
// never holds more than IndexSettings::readLandmarks of them.
Result SqliteCatalogue::forEachFingerprint(const std::function<void(const SongInfo&, const uint8_t*, size_t)>& visit,
                                           int64_t* generation)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Result result = exec("BEGIN", "fingerprints");
    if (result != RESULT_OK)
        return result;
    int64_t ignored = 0;
    std::vector<int64_t> lost;
    result = readGeneration(generation ? *generation : ignored);
    // Every song's details first, and whether its row holds its landmarks.
    std::vector<SongInfo> songs;
    std::vector<bool> inRow;
    if (result == RESULT_OK) {
        Statement st;
        std::string sql = std::string("SELECT ") + SONG_COLUMNS + ", length(fingerprint) > 0 FROM songs ORDER BY id";
        int code = sqlite3_prepare_v2(m_db, sql.c_str(), -1, &st.s, nullptr);
        while (code == SQLITE_OK && (code = sqlite3_step(st.s)) == SQLITE_ROW) {
            code = SQLITE_OK;
            songs.push_back(readSong(st.s));
            inRow.push_back(sqlite3_column_int(st.s, 13) != 0);
        }
        if (code != SQLITE_DONE)
            result = fail("SqliteCatalogue::forEachFingerprint", "", code);
    }
    // Where the others are: the live segments as the commit point names them.
    std::vector<std::shared_ptr<const HashIndex>> pieces;
    std::map<int64_t, SegmentPlace> places;
    SegmentManifest manifest;
    bool converted = false;
    if (result == RESULT_OK && segmentStore().readManifest(manifest, converted) == RESULT_OK) {
        for (const std::string& segment : manifest.segments) {
            std::vector<int64_t> ids;
            std::shared_ptr<const HashIndex> piece = segmentStore().map(segment, ids);
            if (!piece)
                continue;
            for (size_t number = 0; number < ids.size(); ++number)
                if (!manifest.isGone(segment, ids[number]))
                    places[ids[number]] = SegmentPlace { pieces.size(), uint32_t(number) };
            pieces.push_back(std::move(piece));
        }
    }
    for (size_t next = 0; result == RESULT_OK && next < songs.size();)
        next = visitPiece(songs, inRow, next, pieces, places, visit, lost);
    exec("COMMIT", "fingerprints", true);
    if (result == RESULT_OK && !lost.empty())
        forgetLost(lost);
    return result;
}

size_t SqliteCatalogue::visitPiece(const std::vector<SongInfo>& songs, const std::vector<bool>& inRow, size_t next,
                                   const std::vector<std::shared_ptr<const HashIndex>>& pieces,
                                   const std::map<int64_t, SegmentPlace>& places,
                                   const std::function<void(const SongInfo&, const uint8_t*, size_t)>& visit,
                                   std::vector<int64_t>& lost)
{
    // The songs of the piece that are in segments, by segment.
    std::vector<std::vector<uint32_t>> numbers(pieces.size());
    std::vector<std::vector<std::vector<Landmark>>> read(pieces.size());
    std::map<int64_t, std::pair<size_t, size_t>> readAt; // id: segment, place in read[segment]
    size_t end = next, landmarks = 0;
    for (; end < songs.size(); ++end) {
        const SongInfo& song = songs[end];
        if (inRow[end] || song.landmarkCount == 0)
            continue;
        auto place = places.find(song.id);
        if (place == places.end())
            continue;
        if (landmarks > 0 && landmarks + size_t(song.landmarkCount) > segmentStore().settings().readLandmarks)
            break;
        landmarks += size_t(song.landmarkCount);
        readAt[song.id] = { place->second.piece, numbers[place->second.piece].size() };
        numbers[place->second.piece].push_back(place->second.number);
        read[place->second.piece].emplace_back().reserve(size_t(song.landmarkCount));
    }
    for (size_t piece = 0; piece < pieces.size(); ++piece)
        if (!numbers[piece].empty())
            pieces[piece]->songLandmarks(numbers[piece], read[piece]);

    Statement row;
    bool prepared
        = sqlite3_prepare_v2(m_db, "SELECT fingerprint FROM songs WHERE id = ?", -1, &row.s, nullptr) == SQLITE_OK;
    for (size_t i = next; i < end; ++i) {
        const SongInfo& song = songs[i];
        if (inRow[i]) {
            sqlite3_bind_int64(row.s, 1, song.id);
            if (prepared && sqlite3_step(row.s) == SQLITE_ROW)
                visit(song, static_cast<const uint8_t*>(sqlite3_column_blob(row.s, 0)),
                      size_t(sqlite3_column_bytes(row.s, 0)));
            sqlite3_reset(row.s);
            continue;
        }
        if (song.landmarkCount == 0) {
            visit(song, nullptr, 0);
            continue;
        }
        auto at = readAt.find(song.id);
        if (at == readAt.end()) {
            lost.push_back(song.id);
            continue;
        }
        std::vector<Landmark>& kept = read[at->second.first][at->second.second];
        const std::vector<uint8_t> bytes = FingerprintCodec::encode(std::move(kept));
        std::vector<Landmark>().swap(kept);
        visit(song, bytes.data(), bytes.size());
    }
    return end;
}

// Songs whose landmarks were in an index file that is gone or damaged are
// left out; their stored signatures are cleared (where the catalogue may be
// written) so that indexing their files again fingerprints them anew.
void SqliteCatalogue::forgetLost(const std::vector<int64_t>& lost, bool inTransaction)
{
    logLine("SqliteCatalogue::forEachFingerprint",
            std::to_string(lost.size()) + " songs have no landmarks (" + indexFile()
                + " or a segment is missing or damaged) and are left out: index their files again");
    if (sqlite3_db_readonly(m_db, "main") != 0
        || (!inTransaction && exec("BEGIN IMMEDIATE", "lost songs", true) != RESULT_OK))
        return;
    Statement st;
    bool cleared
        = sqlite3_prepare_v2(m_db, "UPDATE songs SET signature = '' WHERE id = ?", -1, &st.s, nullptr) == SQLITE_OK;
    for (size_t i = 0; cleared && i < lost.size(); ++i) {
        sqlite3_bind_int64(st.s, 1, lost[i]);
        cleared = sqlite3_step(st.s) == SQLITE_DONE;
        sqlite3_reset(st.s);
    }
    if (!inTransaction)
        exec(cleared ? "COMMIT" : "ROLLBACK", "lost songs", true);
}

Result SqliteCatalogue::adoptIndexFile(const std::string& written, int64_t generation,
                                       const std::vector<int64_t>& songIds)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (sqlite3_db_readonly(m_db, "main") != 0)
        return RESULT_READ_ONLY;
    // Under the write lock, so that no song is stored or cleared between the
    // look at the generation and the rename.
    Result result = exec("BEGIN IMMEDIATE", "index file", true);
    if (result != RESULT_OK)
        return result;
    int64_t now = 0;
    result = readGeneration(now);
    if (result == RESULT_OK && now != generation)
        result = RESULT_BUSY;
    if (result == RESULT_OK && std::rename(written.c_str(), indexFile().c_str()) != 0) {
        logLine("SqliteCatalogue::adoptIndexFile", "cannot put " + indexFile() + " in place: " + std::strerror(errno));
        result = RESULT_READ_ONLY;
    }
    Statement st;
    if (result == RESULT_OK
        && sqlite3_prepare_v2(m_db,
                              "UPDATE songs SET fingerprint = zeroblob(0) WHERE id = ? AND length(fingerprint) > 0", -1,
                              &st.s, nullptr)
            != SQLITE_OK)
        result = fail("SqliteCatalogue::adoptIndexFile");
    for (size_t i = 0; result == RESULT_OK && i < songIds.size(); ++i) {
        sqlite3_bind_int64(st.s, 1, songIds[i]);
        int code = sqlite3_step(st.s);
        sqlite3_reset(st.s);
        if (code != SQLITE_DONE)
            result = fail("SqliteCatalogue::adoptIndexFile", "", code);
    }
    // The file is in place either way: rows that keep their landmarks are
    // read from the rows, as before.
    exec(result == RESULT_OK ? "COMMIT" : "ROLLBACK", "index file", true);
    if (result == RESULT_OK)
        giveBackRoom();
    return result;
}

// The landmarks moved out of the rows leave free pages; once they are a
// quarter of the file, the file is rewritten without them.
void SqliteCatalogue::giveBackRoom()
{
    auto pragma = [&](const char* sql) {
        Statement st;
        return sqlite3_prepare_v2(m_db, sql, -1, &st.s, nullptr) == SQLITE_OK && sqlite3_step(st.s) == SQLITE_ROW
            ? sqlite3_column_int64(st.s, 0)
            : 0;
    };
    int64_t pages = pragma("PRAGMA page_count"), free = pragma("PRAGMA freelist_count");
    if (free * 4 >= pages && free > 16 && exec("VACUUM", "catalogue", true) == RESULT_OK)
        exec("PRAGMA wal_checkpoint(TRUNCATE)", "catalogue", true);
}

Result SqliteCatalogue::compact(CompactReport& report)
{
    report.keepsNothing = true;
    return RESULT_OK;
}

Result SqliteCatalogue::chooseKeys(Keys keys)
{
    return keys == Keys::PAIRS ? RESULT_OK : RESULT_UNSUPPORTED;
}

namespace {
// An index file is written under its writer's process number and renamed
// into place; a writer stopped on the way (kill -9, a machine that went
// down) leaves its file behind for ever. Those of processes that no longer
// exist are removed, one line each; a writer still at work keeps its own.
void tidyIndexLeftovers(const std::string& indexFile)
{
    std::filesystem::path path(indexFile);
    std::string prefix = path.filename().string() + ".new.";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path(), error)) {
        std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) != 0 || name.size() == prefix.size() || name.size() > prefix.size() + 9
            || name.find_first_not_of("0123456789", prefix.size()) != std::string::npos) {
            continue;
        }
        pid_t writer = pid_t(std::stol(name.substr(prefix.size())));
        if (writer <= 0 || kill(writer, 0) == 0 || errno != ESRCH)
            continue;
        std::error_code removal;
        if (std::filesystem::remove(entry.path(), removal))
            logLine("SqliteCatalogue::openIndex",
                    "removed " + entry.path().string() + ", left by a run that was stopped");
        else
            logLine("SqliteCatalogue::openIndex", "cannot remove " + entry.path().string() + ": " + removal.message());
    }
}

} // namespace

Result SqliteCatalogue::openIndex(std::unique_ptr<CatalogueIndex>& out)
{
    tidyIndexLeftovers(indexFile());
    SegmentedIndex segments;
    int64_t changedMs = 0;
    Result result = openSegments(segments, changedMs);
    if (result != RESULT_OK)
        return result;
    out = HeldIndex::ofSegments(*this, std::move(segments), changedMs);
    return RESULT_OK;
}

Result SqliteCatalogue::refreshIndex(std::unique_ptr<CatalogueIndex>& out)
{
    // Songs stored since the last commit become a segment; a commit held up
    // by another writer is that writer's to make.
    Result committed = commitIndex(true);
    Result result = openIndex(out);
    return result != RESULT_OK ? result : committed == RESULT_BUSY ? RESULT_OK : committed;
}

int64_t SqliteCatalogue::fingerprintBytes()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Statement st;
    if (sqlite3_prepare_v2(m_db, "SELECT COALESCE(SUM(LENGTH(fingerprint)), 0) FROM songs", -1, &st.s, nullptr)
            != SQLITE_OK
        || sqlite3_step(st.s) != SQLITE_ROW) {
        fail("SqliteCatalogue::fingerprintBytes");
        return 0;
    }
    return sqlite3_column_int64(st.s, 0);
}

SegmentStore& SqliteCatalogue::segmentStore()
{
    if (!m_segments)
        m_segments = std::make_unique<SegmentStore>(m_folder, m_indexSettings);
    return *m_segments;
}

Result SqliteCatalogue::readRowStates(std::map<int64_t, bool>& holdsLandmarks, std::vector<int64_t>* lostCandidates,
                                      std::set<int64_t>* outdated)
{
    Statement st;
    if (sqlite3_prepare_v2(m_db, "SELECT id, length(fingerprint) > 0, landmarkCount, signature FROM songs", -1, &st.s,
                           nullptr)
        != SQLITE_OK)
        return fail("SqliteCatalogue::readRowStates");
    int code;
    while ((code = sqlite3_step(st.s)) == SQLITE_ROW) {
        const int64_t id = sqlite3_column_int64(st.s, 0);
        const bool holds = sqlite3_column_int(st.s, 1) != 0;
        holdsLandmarks[id] = holds;
        if (lostCandidates && !holds && sqlite3_column_int64(st.s, 2) > 0)
            lostCandidates->push_back(id);
        if (outdated && !isCurrentFingerprint(text(st.s, 3)))
            outdated->insert(id);
    }
    return code == SQLITE_DONE ? RESULT_OK : fail("SqliteCatalogue::readRowStates", "", code);
}

namespace {
int64_t nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Reads the rows that hold landmarks, in order of id, handing each song to
// `visit` (false stops). Songs fingerprinted by an earlier version stay in
// their rows (indexing their files again makes them anew); a damaged one is
// named and left too.
template<typename Visit> int readPendingRows(sqlite3* db, Visit&& visit)
{
    Statement st;
    int code = sqlite3_prepare_v2(db,
                                  "SELECT id, signature, fingerprint FROM songs WHERE length(fingerprint) > 0"
                                  " ORDER BY id",
                                  -1, &st.s, nullptr);
    PendingSong song;
    while (code == SQLITE_OK && (code = sqlite3_step(st.s)) == SQLITE_ROW) {
        code = SQLITE_OK;
        song.id = sqlite3_column_int64(st.s, 0);
        if (!isCurrentFingerprint(text(st.s, 1)))
            continue;
        const uint8_t* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(st.s, 2));
        if (!FingerprintCodec::decode(bytes, size_t(sqlite3_column_bytes(st.s, 2)), song.landmarks)) {
            logLine("SqliteCatalogue::commitIndex", "damaged fingerprint left out: song " + std::to_string(song.id));
            continue;
        }
        if (!visit(song))
            return SQLITE_ABORT;
    }
    return code;
}
} // namespace

Result SqliteCatalogue::flushRows(SegmentStore& store, SegmentManifest& manifest, bool& changed,
                                  std::vector<std::string>& newSegments)
{
    std::map<int64_t, bool> rows;
    std::vector<int64_t> lostCandidates;
    Result result = readRowStates(rows, &lostCandidates);
    if (result != RESULT_OK)
        return result;
    // The segments' copies of removed songs, and of songs whose rows hold
    // landmarks again (stored since: they go into the new segment), are gone.
    std::set<int64_t> inSegments;
    std::vector<std::string> kept;
    for (const std::string& segment : manifest.segments) {
        std::vector<int64_t> ids;
        if (!store.map(segment, ids)) {
            logLine("SqliteCatalogue::commitIndex",
                    "segment " + store.folder() + "/" + segment + " is missing or damaged and is dropped");
            manifest.gone.erase(segment);
            changed = true;
            continue;
        }
        kept.push_back(segment);
        for (int64_t id : ids) {
            if (manifest.isGone(segment, id))
                continue;
            auto row = rows.find(id);
            if (row == rows.end() || row->second) {
                manifest.gone[segment].insert(id);
                changed = true;
            } else {
                inSegments.insert(id);
            }
        }
    }
    manifest.segments = kept;
    std::vector<int64_t> lost;
    for (int64_t id : lostCandidates)
        if (!inSegments.count(id))
            lost.push_back(id);
    if (!lost.empty())
        forgetLost(lost, true);

    int64_t generation = 0;
    readGeneration(generation);
    std::vector<std::pair<int64_t, int64_t>> flushed; // id, landmarks
    bool stopped = false, written = true;
    // Each song goes straight into the segment being built, which is
    // written once it holds flushLandmarks: a commit holds no more.
    auto building = std::make_unique<HashIndex>();
    std::vector<int64_t> ids;
    std::vector<int64_t> counts;
    size_t landmarks = 0;
    auto writeOut = [&] {
        std::string name;
        building->finish();
        written = store.writeSegment(*building, ids, generation, name) == RESULT_OK;
        building = std::make_unique<HashIndex>();
        if (!name.empty())
            newSegments.push_back(name);
        if (!written)
            return false;
        manifest.segments.push_back(name);
        for (size_t i = 0; i < ids.size(); ++i)
            flushed.push_back({ ids[i], counts[i] });
        ids.clear();
        counts.clear();
        landmarks = 0;
        changed = true;
        stopped = store.stopsAfter(1);
        return !stopped;
    };
    int code = readPendingRows(m_db, [&](const PendingSong& song) {
        building->add(uint32_t(ids.size()), song.landmarks);
        ids.push_back(song.id);
        counts.push_back(int64_t(song.landmarks.size()));
        landmarks += song.landmarks.size();
        return landmarks < store.settings().flushLandmarks || writeOut();
    });
    if (code == SQLITE_DONE && !ids.empty() && !writeOut())
        code = SQLITE_ABORT;
    if (stopped)
        return RESULT_IO_ERROR;
    if (code == SQLITE_ABORT || !written)
        return RESULT_FULL;
    if (code != SQLITE_DONE)
        return fail("SqliteCatalogue::commitIndex", "", code);
    if (!changed)
        return RESULT_OK;
    manifest.generation = generation;
    manifest.changedMs = nowMs();
    result = manifest.write(store.folder());
    if (result != RESULT_OK || store.stopsAfter(2))
        return result != RESULT_OK ? result : RESULT_IO_ERROR;
    // Only now that the commit point names their segment do the rows let
    // go of their landmarks.
    Statement st;
    // The count of landmarks is what tells an emptied row from a silent song's.
    if (sqlite3_prepare_v2(m_db, "UPDATE songs SET fingerprint = zeroblob(0), landmarkCount = ? WHERE id = ?", -1,
                           &st.s, nullptr)
        != SQLITE_OK)
        return fail("SqliteCatalogue::commitIndex");
    for (const auto& [id, count] : flushed) {
        sqlite3_bind_int64(st.s, 1, count);
        sqlite3_bind_int64(st.s, 2, id);
        int step = sqlite3_step(st.s);
        sqlite3_reset(st.s);
        if (step != SQLITE_DONE)
            return fail("SqliteCatalogue::commitIndex", "", step);
    }
    return RESULT_OK;
}

// Each merge reads a snapshot of the commit point and writes the merged
// segment without the write lock, which may take minutes at a thousand
// hours, so that another writer is not held up past its busy timeout; then
// the lock is taken for the short commit that names it. Inputs are never
// changed once written, so the merged file is right for the snapshot; what
// another writer did meanwhile is taken into account under the lock: songs
// of the inputs marked gone since are marked gone in the merged segment,
// and a merge whose inputs are no longer all live (another writer merged
// them) is dropped.
Result SqliteCatalogue::mergeSegments(SegmentStore& store, bool finishing)
{
    for (;;) {
        SegmentManifest snapshot;
        bool converted = false;
        if (store.readManifest(snapshot, converted) != RESULT_OK || converted)
            return RESULT_OK;
        const std::vector<std::string> plan = store.planMerge(snapshot, finishing);
        if (plan.empty())
            return RESULT_OK;
        std::string merged;
        Result result = store.merge(plan, snapshot, snapshot.generation, merged);
        if (result != RESULT_OK || store.stopsAfter(3)) {
            // Stopped as a crash would leave it: the file is a leftover now.
            store.settle({ merged });
            return result != RESULT_OK ? result : RESULT_IO_ERROR;
        }
        if (store.settings().beforeMergeCommit)
            store.settings().beforeMergeCommit();
        bool named = false;
        result = nameMerged(store, snapshot, plan, merged, named);
        if (!named)
            std::remove((store.folder() + "/" + merged).c_str());
        store.settle({ merged });
        if (result != RESULT_OK || !named)
            return result;
    }
}

Result SqliteCatalogue::nameMerged(SegmentStore& store, const SegmentManifest& snapshot,
                                   const std::vector<std::string>& plan, const std::string& merged, bool& named)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Result result = exec("BEGIN IMMEDIATE", "index segments");
    if (result != RESULT_OK)
        return result;
    SegmentManifest current;
    bool converted = false;
    result = store.readManifest(current, converted);
    const bool inputsLive = std::all_of(plan.begin(), plan.end(), [&](const std::string& input) {
        return std::find(current.segments.begin(), current.segments.end(), input) != current.segments.end();
    });
    if (result != RESULT_OK || converted || !inputsLive) {
        exec("ROLLBACK", "index segments", true);
        if (result == RESULT_OK)
            logLine("SqliteCatalogue::commitIndex",
                    "dropped merged segment " + merged + ": another writer changed its inputs meanwhile");
        return result;
    }
    SegmentManifest next = current;
    next.segments.clear();
    for (const std::string& segment : current.segments) {
        const bool input = std::find(plan.begin(), plan.end(), segment) != plan.end();
        if (!input) {
            next.segments.push_back(segment);
            continue;
        }
        if (std::find(next.segments.begin(), next.segments.end(), merged) == next.segments.end())
            next.segments.push_back(merged); // where the first of them was
        next.gone.erase(segment);
        // The merged segment holds the songs that were live in the snapshot.
        auto now = current.gone.find(segment);
        if (now == current.gone.end())
            continue;
        for (int64_t id : now->second)
            if (!snapshot.isGone(segment, id))
                next.gone[merged].insert(id);
    }
    next.changedMs = nowMs();
    result = next.write(store.folder());
    if (result != RESULT_OK || store.stopsAfter(4)) {
        exec("ROLLBACK", "index segments", true);
        named = result == RESULT_OK; // stopped as a crash would: the commit point names it
        return result != RESULT_OK ? result : RESULT_IO_ERROR;
    }
    result = exec("COMMIT", "index segments");
    named = true; // the commit point names it, whatever became of the transaction
    if (result != RESULT_OK)
        return result;
    logLine("SqliteCatalogue::commitIndex", "merged " + std::to_string(plan.size()) + " segments into " + merged);
    store.removeUnused(next);
    return RESULT_OK;
}

Result SqliteCatalogue::commitIndex(bool finishing)
{
    Result result = flushIndex();
    if (result != RESULT_OK)
        return result;
    SegmentStore* store = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        store = &segmentStore();
    }
    // The merges take neither the write lock nor this object's lock while
    // they run: the songs this process stores meanwhile wait for neither.
    result = mergeSegments(*store, finishing);
    if (finishing) {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        giveBackRoom();
    }
    return result;
}

Result SqliteCatalogue::flushIndex()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (sqlite3_db_readonly(m_db, "main") != 0)
        return RESULT_READ_ONLY;
    SegmentStore& store = segmentStore();
    tidyIndexLeftovers(indexFile());
    Result result = exec("BEGIN IMMEDIATE", "index segments");
    if (result != RESULT_OK)
        return result;
    SegmentManifest manifest;
    bool converted = false;
    result = store.readManifest(manifest, converted);
    bool changed = converted;
    if (converted)
        logLine("SqliteCatalogue::commitIndex",
                "converting " + indexFile() + " into the first segment of " + commitPoint());
    if (result == RESULT_NOT_FOUND) {
        result = RESULT_OK;
        changed = true;
    }
    std::vector<std::string> newSegments;
    if (result == RESULT_OK)
        result = flushRows(store, manifest, changed, newSegments);
    if (result != RESULT_OK) {
        store.settle(newSegments);
        // A commit stopped half-way leaves what a crash would: the rows as
        // they were and, on the disk, whatever was already in place.
        exec("ROLLBACK", "index segments", true);
        if (store.settings().stopAfterStep == 0)
            logLine("SqliteCatalogue::commitIndex",
                    std::string("the index was not kept (") + resultName(result)
                        + "): the songs stored stay in their rows, searched from memory until a commit takes them");
        return result;
    }
    result = exec("COMMIT", "index segments");
    store.settle(newSegments);
    if (result != RESULT_OK)
        return result;
    store.removeUnused(manifest);
    return RESULT_OK;
}

Result SqliteCatalogue::openSegments(SegmentedIndex& index, int64_t& changedMs)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    SegmentStore& store = segmentStore();
    // The rows first, then the commit point, in one read of the database:
    // a commit renames its commit point before it empties the rows, so a
    // song is either in a named segment or still in its row.
    Result result = exec("BEGIN", "index segments");
    if (result != RESULT_OK)
        return result;
    std::map<int64_t, bool> rows;
    std::set<int64_t> outdated;
    result = readRowStates(rows, nullptr, &outdated);
    SegmentManifest manifest;
    bool converted = false;
    if (result == RESULT_OK)
        result = store.readManifest(manifest, converted);
    index = SegmentedIndex();
    for (size_t s = 0; result == RESULT_OK && s < manifest.segments.size(); ++s) {
        const std::string& segment = manifest.segments[s];
        std::vector<int64_t> ids;
        std::shared_ptr<const HashIndex> piece = store.map(segment, ids);
        if (!piece) {
            logLine("SqliteCatalogue::openIndex",
                    "segment " + store.folder() + "/" + segment + " is missing or damaged; its songs are left out");
            continue;
        }
        std::vector<bool> gone(ids.size());
        for (size_t i = 0; i < ids.size(); ++i) {
            auto row = rows.find(ids[i]);
            gone[i] = manifest.isGone(segment, ids[i]) || row == rows.end() || row->second || outdated.count(ids[i]);
        }
        index.addPiece(std::move(piece), std::move(ids), std::move(gone));
    }
    // Songs stored since the last commit (an index run still going, or one
    // that stopped) are searched from memory.
    auto pending = std::make_shared<HashIndex>();
    std::vector<int64_t> pendingIds;
    if (result == RESULT_OK) {
        int code = readPendingRows(m_db, [&](const PendingSong& song) {
            pending->add(uint32_t(pendingIds.size()), song.landmarks);
            pendingIds.push_back(song.id);
            return true;
        });
        if (code != SQLITE_DONE)
            result = fail("SqliteCatalogue::openIndex", "", code);
    }
    exec("COMMIT", "index segments", true);
    if (result != RESULT_OK)
        return result;
    if (!pendingIds.empty()) {
        pending->finish();
        index.addPiece(std::move(pending), std::move(pendingIds));
    }
    changedMs = manifest.changedMs;
    if (!outdated.empty()) {
        logLine("SqliteCatalogue::openIndex",
                std::to_string(outdated.size())
                    + " songs were fingerprinted by an earlier version and are left out: index their files again "
                      "(that fingerprints them anew) or build the catalogue again");
        if (outdated.size() == rows.size())
            return RESULT_UNSUPPORTED;
    }
    return RESULT_OK;
}

} // namespace idserver
