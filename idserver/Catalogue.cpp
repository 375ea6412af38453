/*
 * Keeps songs, with their cover and fingerprint bytes, as rows of one SQLite table. open makes the
 * connection and, when writing is allowed, the folder and the table; the Catalogue then owns the
 * connection until its destructor closes it. The operations on songs share that connection, so
 * each holds m_mutex from start to end. Rows become SongInfo through readSong, while fail and exec
 * log SQLite's own words for an error and give RESULT_IO_ERROR.
 */
#include "Catalogue.h"

#include <filesystem>
#include <sqlite3.h>

#include "Log.h"

namespace idserver {

namespace {
// The UNIQUE on source is what ON CONFLICT(source) in put relies on. IF NOT EXISTS leaves an
// existing table as it is, so a column added here does not reach databases made earlier.
const char* SCHEMA = "CREATE TABLE IF NOT EXISTS songs ("
                     " id INTEGER PRIMARY KEY,"
                     " source TEXT NOT NULL UNIQUE,"
                     " signature TEXT NOT NULL,"
                     " title TEXT NOT NULL, artist TEXT NOT NULL, album TEXT NOT NULL,"
                     " ringer TEXT NOT NULL DEFAULT '', fullSong TEXT NOT NULL DEFAULT '',"
                     " wallpaper TEXT NOT NULL DEFAULT '', recommend TEXT NOT NULL DEFAULT '',"
                     " seconds REAL NOT NULL, landmarkCount INTEGER NOT NULL,"
                     " cover BLOB, fingerprint BLOB NOT NULL);";

// The order is a contract with readSong, which reads columns 0 to 12 by position;
// forEachFingerprint appends the fingerprint as column 13. The last entry tells whether there is a
// cover without fetching the picture.
const char* SONG_COLUMNS = "id, source, signature, title, artist, album, ringer, fullSong, wallpaper, recommend,"
                           " seconds, landmarkCount, cover IS NOT NULL";

std::string text(sqlite3_stmt* statement, int column)
{
    // SQLite gives a null pointer for an SQL NULL, from which a std::string must not be built. The
    // copy is needed too: the pointer dies with the next step or finalize.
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

// Finalizes a prepared statement when it goes out of scope.
struct Statement {
    // Stays null when preparing fails; sqlite3_finalize accepts that, so early returns need no
    // special case.
    sqlite3_stmt* s = nullptr;
    ~Statement() { sqlite3_finalize(s); }
};
} // namespace

Result Catalogue::open(const std::string& folder, bool readOnly, std::unique_ptr<Catalogue>& out)
{
    std::error_code ignored;
    // An error here needs no handling: without the folder the open below fails and is logged.
    if (!readOnly)
        std::filesystem::create_directories(folder, ignored);
    std::string path = folder + "/catalogue.db";
    sqlite3* db = nullptr;
    int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) | SQLITE_OPEN_FULLMUTEX;
    // A failed open usually still yields a handle, which holds the error text and has to be
    // closed.
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        logLine("Catalogue::open", "cannot open " + path + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
        sqlite3_close(db);
        return RESULT_IO_ERROR;
    }
    // Waits up to 5000 ms for a lock held by another connection instead of failing at once.
    sqlite3_busy_timeout(db, 5000);
    // From here the Catalogue owns the handle, so out.reset() below also closes the database.
    out.reset(new Catalogue(db));
    if (!readOnly) {
        if (out->exec("PRAGMA journal_mode=WAL;") != RESULT_OK || out->exec(SCHEMA) != RESULT_OK) {
            out.reset();
            return RESULT_IO_ERROR;
        }
        // Under WAL this may lose the latest commits in a power cut but does not corrupt the file.
        // The catalogue works without it, so the result is not checked.
        out->exec("PRAGMA synchronous=NORMAL;");
    }
    return RESULT_OK;
}

Catalogue::~Catalogue()
{
    // sqlite3_close refuses while statements are open; here each one is local to a method and
    // finalized before that returns.
    sqlite3_close(m_db);
}

Result Catalogue::exec(const char* sql)
{
    char* message = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        logLine("Catalogue::exec", message ? message : "failed");
        sqlite3_free(message);
        return RESULT_IO_ERROR;
    }
    return RESULT_OK;
}

// Call it with m_mutex held and before any other use of the connection, since the next call may
// replace the error text.
Result Catalogue::fail(const char* where)
{
    logLine(where, sqlite3_errmsg(m_db));
    return RESULT_IO_ERROR;
}

std::string Catalogue::signatureOf(const std::string& source)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Declared after the lock, so it is finalized before the mutex is released.
    Statement st;
    if (sqlite3_prepare_v2(m_db, "SELECT signature FROM songs WHERE source = ?", -1, &st.s, nullptr) != SQLITE_OK) {
        fail("Catalogue::signatureOf");
        return "";
    }
    sqlite3_bind_text(st.s, 1, source.c_str(), -1, SQLITE_TRANSIENT);
    return sqlite3_step(st.s) == SQLITE_ROW ? text(st.s, 0) : "";
}

// A new source inserts a row; a known one overwrites every column except id, so a song keeps its
// id when indexed again. RETURNING gives the id in both cases.
Result Catalogue::put(SongInfo& song, const std::vector<uint8_t>& cover, const std::vector<uint8_t>& fingerprint)
{
    std::lock_guard<std::mutex> lock(m_mutex);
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
        return fail("Catalogue::put");
    // Same order as the first nine columns of the INSERT, because the parameters are bound by
    // position.
    const std::string* texts[] = { &song.source, &song.signature, &song.title,     &song.artist,   &song.album,
                                   &song.ringer, &song.fullSong,  &song.wallpaper, &song.recommend };
    int column = 1;
    for (const std::string* t : texts)
        sqlite3_bind_text(st.s, column++, t->c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(st.s, column++, song.seconds);
    sqlite3_bind_int64(st.s, column++, song.landmarkCount);
    // NULL rather than an empty blob, since hasCover is read back as "cover IS NOT NULL".
    if (cover.empty()) {
        sqlite3_bind_null(st.s, column++);
    } else {
        sqlite3_bind_blob(st.s, column++, cover.data(), int(cover.size()), SQLITE_TRANSIENT);
    }
    // A silent track has no landmarks; it is still stored (as an empty, not a
    // missing, fingerprint) so that indexing it again finds it unchanged.
    if (fingerprint.empty()) {
        // An empty vector may have a null data pointer, which sqlite3_bind_blob would bind as NULL
        // and the NOT NULL column would refuse.
        sqlite3_bind_zeroblob(st.s, column++, 0);
    } else {
        sqlite3_bind_blob(st.s, column++, fingerprint.data(), int(fingerprint.size()), SQLITE_TRANSIENT);
    }
    if (sqlite3_step(st.s) != SQLITE_ROW)
        return fail("Catalogue::put");
    song.id = sqlite3_column_int64(st.s, 0);
    song.hasCover = !cover.empty();
    return RESULT_OK;
}

Result Catalogue::remove(int64_t id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Statement st;
    if (sqlite3_prepare_v2(m_db, "DELETE FROM songs WHERE id = ?", -1, &st.s, nullptr) != SQLITE_OK) {
        return fail("Catalogue::remove");
    }
    sqlite3_bind_int64(st.s, 1, id);
    if (sqlite3_step(st.s) != SQLITE_DONE)
        return fail("Catalogue::remove");
    // Deleting an unknown id also ends in SQLITE_DONE; only the count of changed rows tells the
    // difference.
    return sqlite3_changes(m_db) > 0 ? RESULT_OK : RESULT_NOT_FOUND;
}

Result Catalogue::list(std::vector<SongInfo>& songs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    songs.clear();
    Statement st;
    std::string sql = std::string("SELECT ") + SONG_COLUMNS + " FROM songs ORDER BY id";
    if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &st.s, nullptr) != SQLITE_OK)
        return fail("Catalogue::list");
    while (sqlite3_step(st.s) == SQLITE_ROW)
        songs.push_back(readSong(st.s));
    return RESULT_OK;
}

Result Catalogue::cover(int64_t id, std::vector<uint8_t>& jpeg)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    jpeg.clear();
    Statement st;
    if (sqlite3_prepare_v2(m_db, "SELECT cover FROM songs WHERE id = ?", -1, &st.s, nullptr) != SQLITE_OK) {
        return fail("Catalogue::cover");
    }
    sqlite3_bind_int64(st.s, 1, id);
    if (sqlite3_step(st.s) != SQLITE_ROW)
        return RESULT_NOT_FOUND;
    const uint8_t* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(st.s, 0));
    int size = sqlite3_column_bytes(st.s, 0);
    // A song without a cover gives the same answer as an unknown id.
    if (!bytes || size == 0)
        return RESULT_NOT_FOUND;
    jpeg.assign(bytes, bytes + size);
    return RESULT_OK;
}

// visit runs with m_mutex held, so it must not call back into this catalogue, or it would
// deadlock. The bytes are valid only during the call, and the pointer is null for an empty
// fingerprint.
Result Catalogue::forEachFingerprint(const std::function<void(const SongInfo&, const uint8_t*, size_t)>& visit)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Statement st;
    std::string sql = std::string("SELECT ") + SONG_COLUMNS + ", fingerprint FROM songs ORDER BY id";
    if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &st.s, nullptr) != SQLITE_OK) {
        return fail("Catalogue::forEachFingerprint");
    }
    while (sqlite3_step(st.s) == SQLITE_ROW) {
        SongInfo song = readSong(st.s);
        const uint8_t* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(st.s, 13));
        visit(song, bytes, size_t(sqlite3_column_bytes(st.s, 13)));
    }
    return RESULT_OK;
}

int64_t Catalogue::fingerprintBytes()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Statement st;
    // SUM over no rows is NULL, which COALESCE turns into 0.
    if (sqlite3_prepare_v2(m_db, "SELECT COALESCE(SUM(LENGTH(fingerprint)), 0) FROM songs", -1, &st.s, nullptr)
            != SQLITE_OK
        || sqlite3_step(st.s) != SQLITE_ROW) {
        fail("Catalogue::fingerprintBytes");
        return 0;
    }
    return sqlite3_column_int64(st.s, 0);
}

} // namespace idserver
