#include "config/settings_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace vistrel {

namespace {

// Borrowed, not owned: whoever sets it keeps the store alive while others may fetch it.
std::atomic<SettingsStore*> g_store { nullptr };

struct StatementDeleter {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// Returns null when the SQL cannot be compiled, for example when a table is absent, so callers
// test the result before binding.
Statement Prepare(sqlite3* db, const char* sql)
{
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK)
        return nullptr;
    return Statement(raw);
}

// SQLITE_TRANSIENT makes SQLite copy the bytes during the call, which is why callers may bind a
// temporary such as the result of NormaliseKey. The explicit size means the view needs no
// terminating zero.
bool BindText(sqlite3_stmt* statement, int index, std::string_view text)
{
    return sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT)
        == SQLITE_OK;
}

bool BindBlob(sqlite3_stmt* statement, int index, const std::vector<uint8_t>& data)
{
    // A zero-length blob must still be a blob, not NULL: the column is NOT NULL.
    if (data.empty())
        return sqlite3_bind_zeroblob(statement, index, 0) == SQLITE_OK;
    return sqlite3_bind_blob(statement, index, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT)
        == SQLITE_OK;
}

std::string ColumnText(sqlite3_stmt* statement, int column)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    // Asked for after the text, because fetching the text may convert the column and so change its
    // size. Using the size also keeps embedded zero bytes.
    const int size = sqlite3_column_bytes(statement, column);
    return text ? std::string(text, static_cast<size_t>(size)) : std::string();
}

std::vector<uint8_t> ColumnBlob(sqlite3_stmt* statement, int column)
{
    // SQLite returns a null pointer for a zero-length blob, so that case ends as an empty vector
    // below.
    const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(statement, column));
    const int size = sqlite3_column_bytes(statement, column);
    if (!data || size <= 0)
        return {};
    return std::vector<uint8_t>(data, data + size);
}

// Every key path has a leading and a trailing backslash, so "Kamera 1" and
// "\Software\Vistrel\Kamera 1" name the same key as the stored form.
std::string NormaliseKey(std::string_view key)
{
    std::string path(key);
    // "A\B" becomes "\A\B\" and an empty key becomes a single backslash. No root is added here;
    // KeyFromRelative does that.
    if (path.empty() || path.front() != '\\')
        path.insert(path.begin(), '\\');
    if (path.back() != '\\')
        path.push_back('\\');
    return path;
}

// Folds A to Z and leaves other bytes alone, which matches SQLite's NOCASE on the table columns.
// Bytes of UTF-8 letters such as "Ł" therefore stay case-sensitive in both.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (LowerAscii(text[i]) != LowerAscii(prefix[i]))
            return false;
    }
    return true;
}

// "Kamera 2" before "Kamera 12": runs of digits compare as numbers.
bool NaturalLess(std::string_view a, std::string_view b)
{
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            size_t endA = i;
            size_t endB = j;
            while (endA < a.size() && isDigit(a[endA]))
                ++endA;
            while (endB < b.size() && isDigit(b[endB]))
                ++endB;
            const std::string_view numberA = a.substr(i, endA - i);
            const std::string_view numberB = b.substr(j, endB - j);
            // A longer run counts as the larger number, so 2 comes before 12 without converting
            // and without overflow. Runs of equal length compare correctly as text. Leading zeros
            // count as length: "7" comes before "07".
            if (numberA.size() != numberB.size())
                return numberA.size() < numberB.size();
            if (numberA != numberB)
                return numberA < numberB;
            i = endA;
            j = endB;
            continue;
        }
        const char x = LowerAscii(a[i]);
        const char y = LowerAscii(b[j]);
        if (x != y)
            return x < y;
        ++i;
        ++j;
    }
    // One text has run out here, so the one with less left comes first. Equal texts give false,
    // which std::sort requires of its comparison.
    return a.size() - i < b.size() - j;
}

std::vector<uint8_t> Bytes(std::string_view text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Lowest byte first, whatever the machine's byte order: 258 becomes 02 01 00 00. readInteger
// reassembles the same order, so the two must change together.
std::vector<uint8_t> DwordBytes(int32_t value)
{
    const auto bits = static_cast<uint32_t>(value);
    return { static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits >> 16),
        static_cast<uint8_t>(bits >> 24) };
}

// Copies the double's bits into an integer and shifts them out lowest byte first, so readReal
// restores the same value bit for bit, with no rounding through text.
std::vector<uint8_t> RealBytes(double value)
{
    uint64_t bits = 0;
    static_assert(sizeof bits == sizeof value);
    std::memcpy(&bits, &value, sizeof bits);
    std::vector<uint8_t> bytes(8);
    for (size_t i = 0; i < 8; ++i)
        bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
    return bytes;
}

// Creates the file with owner-only rights before SQLite sees it, and takes
// group and other rights away from a file that already has them.
bool PrepareFile(const std::string& path, bool create, std::string* error)
{
    const int flags = O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0);
    const int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0) {
        if (error)
            *error = path + ": " + std::strerror(errno);
        return false;
    }
    // The mode given to open counts only when the file is created, so an existing file needs this
    // call to lose its wider rights.
    const bool modeSet = ::fchmod(fd, 0600) == 0;
    // Saved at once because close may overwrite errno before the message is built.
    const int savedErrno = errno;
    ::close(fd);
    if (!modeSet) {
        if (error)
            *error = path + ": " + std::strerror(savedErrno);
        return false;
    }
    return true;
}

// A path as SQLite's URI file names want it: every byte but the plain ones
// percent-encoded, so a '?' or '#' in a folder name stays part of the path.
std::string UriPath(const std::string& path)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri;
    for (const unsigned char c : path) {
        const bool plain = std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
        if (plain) {
            uri.push_back(static_cast<char>(c));
            continue;
        }
        uri.push_back('%');
        uri.push_back(kHex[c >> 4]);
        uri.push_back(kHex[c & 15]);
    }
    return uri;
}

// Room for a commit: a few pages in the WAL and its index.
bool HasRoomToWrite(const std::string& path)
{
    constexpr uint64_t kCommitRoom = 256 * 1024;
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0)
        return true; // unknown: let the writes say
    return static_cast<uint64_t>(info.f_bavail) * info.f_frsize >= kCommitRoom;
}

void FixSideFileModes(const std::string& path)
{
    // SQLite gives its journal files the database's mode, but files left by
    // an older run may still be wider.
    for (const char* suffix : { "-wal", "-shm" }) {
        // The result of chmod is ignored on purpose of the loop: these files need not exist, and
        // then there is nothing to change.
        const std::string side = path + suffix;
        ::chmod(side.c_str(), 0600);
    }
}

}

std::string CameraKey(int cameraIndex)
{
    return std::string(kRootKey) + "Kamera " + std::to_string(cameraIndex + 1) + "\\";
}

// A leading backslash marks a full path, which skips the root; other text is placed under it.
// "Kamera 1" gives the same key as CameraKey(0), and an empty text gives the root itself.
std::string KeyFromRelative(std::string_view relative)
{
    if (!relative.empty() && relative.front() == '\\')
        return NormaliseKey(relative);
    if (relative.empty())
        return std::string(kRootKey);
    std::string key = std::string(kRootKey) + std::string(relative);
    if (key.back() != '\\')
        key.push_back('\\');
    return key;
}

// The v2 form accepts null and, if a statement is still open, puts off the real closing until that
// statement is finalised.
void SettingsStore::DatabaseDeleter::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

SettingsStore::SettingsStore(std::string path, Database db)
    : m_path(std::move(path))
    , m_db(std::move(db))
{
}

SettingsStore::~SettingsStore() = default;

std::unique_ptr<SettingsStore> SettingsStore::open(const std::string& path, std::string* error)
{
    struct stat info {};
    const bool existed = ::stat(path.c_str(), &info) == 0 && info.st_size > 0;
    std::string writeError;
    std::unique_ptr<SettingsStore> store = openForWriting(path, &writeError);
    // SQLite opens a store it cannot write without a word; the first write
    // would fail, and with it the start.
    if (store && (!existed || HasRoomToWrite(path)))
        return store;
    store.reset();
    // A full disk (or a file system mounted read-only) still lets the
    // station start with the settings it has.
    if (existed) {
        if (store = openForReading(path); store)
            return store;
    }
    if (error)
        *error = writeError;
    return nullptr;
}

std::unique_ptr<SettingsStore> SettingsStore::openForWriting(const std::string& path, std::string* error)
{
    if (!PrepareFile(path, true, error))
        return nullptr;
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    Database db(raw);
    if (rc != SQLITE_OK) {
        if (error)
            *error = raw ? sqlite3_errmsg(raw) : "cannot open the settings store";
        return nullptr;
    }
    std::unique_ptr<SettingsStore> store(new SettingsStore(path, std::move(db)));
    // The station and vistrel-reg may touch the store at the same time.
    sqlite3_busy_timeout(store->m_db.get(), 5000);
    const bool ready = store->execute("PRAGMA journal_mode=WAL")
        && store->execute("PRAGMA synchronous=FULL")
        && store->execute("CREATE TABLE IF NOT EXISTS keys ("
                          " path TEXT NOT NULL COLLATE NOCASE PRIMARY KEY)")
        && store->execute("CREATE TABLE IF NOT EXISTS vals ("
                          " key TEXT NOT NULL COLLATE NOCASE,"
                          " name TEXT NOT NULL COLLATE NOCASE,"
                          " type INTEGER NOT NULL,"
                          " data BLOB NOT NULL,"
                          " PRIMARY KEY (key, name))");
    if (!ready) {
        if (error)
            *error = store->lastError();
        return nullptr;
    }
    FixSideFileModes(path);
    return store;
}

std::unique_ptr<SettingsStore> SettingsStore::openForReading(const std::string& path)
{
    struct Way {
        std::string uri;
        int flags;
        const char* pragma;
    };
    const std::string uri = "file:" + UriPath(path);
    struct stat wal {};
    const bool walHoldsWrites = ::stat((path + "-wal").c_str(), &wal) == 0 && wal.st_size > 0;
    std::vector<Way> ways = {
        // Shared with vistrel-reg; needs the WAL's shared-memory file, which
        // a full disk may not let SQLite create.
        { uri + "?mode=ro", SQLITE_OPEN_READONLY, nullptr },
        // The WAL's index in this process's memory instead: the store is
        // held for the station alone until it closes.
        { uri, SQLITE_OPEN_READWRITE, "PRAGMA locking_mode=EXCLUSIVE" },
    };
    // Without the WAL's last writes the settings would be older than the
    // owner left them; only a store with none there is read as it lies.
    if (!walHoldsWrites)
        ways.push_back({ uri + "?immutable=1", SQLITE_OPEN_READONLY, nullptr });
    for (const Way& way : ways) {
        sqlite3* raw = nullptr;
        const int flags = way.flags | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
        const int rc = sqlite3_open_v2(way.uri.c_str(), &raw, flags, nullptr);
        Database db(raw);
        if (rc != SQLITE_OK)
            continue;
        std::unique_ptr<SettingsStore> store(new SettingsStore(path, std::move(db)));
        store->m_readOnly = true;
        sqlite3_busy_timeout(store->m_db.get(), 5000);
        if (way.pragma && !store->execute(way.pragma))
            continue;
        if (store->execute("SELECT count(*) FROM keys") && store->execute("SELECT count(*) FROM vals"))
            return store;
    }
    return nullptr;
}

// Looks for the file first because open would create it. A missing file thus gives null and an
// error text, and nothing appears on disk.
std::unique_ptr<SettingsStore> SettingsStore::openExisting(const std::string& path, std::string* error)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (error)
            *error = path + ": " + std::strerror(errno);
        return nullptr;
    }
    return open(path, error);
}

bool SettingsStore::execute(const char* sql)
{
    Statement statement = Prepare(m_db.get(), sql);
    if (!statement)
        return false;
    int rc = SQLITE_ROW;
    while (rc == SQLITE_ROW)
        rc = sqlite3_step(statement.get());
    return rc == SQLITE_DONE;
}

std::string SettingsStore::lastError() const
{
    if (m_readOnly && sqlite3_errcode(m_db.get()) == SQLITE_OK)
        return "the settings store is open for reading only";
    return sqlite3_errmsg(m_db.get());
}

// SQLite turns autocommit off between BEGIN and COMMIT or ROLLBACK, so zero means a transaction is
// open.
bool SettingsStore::inTransaction() const { return sqlite3_get_autocommit(m_db.get()) == 0; }

bool SettingsStore::beginBatch()
{
    if (m_readOnly)
        return false;
    if (m_batchDepth > 0) {
        ++m_batchDepth;
        return true;
    }
    if (!execute("BEGIN IMMEDIATE"))
        return false;
    m_batchDepth = 1;
    return true;
}

bool SettingsStore::endBatch()
{
    if (m_batchDepth <= 0)
        return false;
    if (--m_batchDepth > 0)
        return !m_batchAbandoned;
    if (m_batchAbandoned) {
        m_batchAbandoned = false;
        execute("ROLLBACK");
        return false;
    }
    if (execute("COMMIT"))
        return true;
    execute("ROLLBACK");
    return false;
}

// A failed query also gives false, so false does not prove that the key is absent.
bool SettingsStore::keyExists(std::string_view key)
{
    Statement statement = Prepare(m_db.get(), "SELECT 1 FROM keys WHERE path = ?1");
    if (!statement || !BindText(statement.get(), 1, NormaliseKey(key)))
        return false;
    return sqlite3_step(statement.get()) == SQLITE_ROW;
}

bool SettingsStore::createKey(std::string_view key)
{
    // Opening a key that is there needs no write.
    if (m_readOnly)
        return keyExists(key);
    // A key brings its parents with it, as in the registry.
    const std::string path = NormaliseKey(key);
    // Inside a batch the key joins the batch's transaction.
    const bool ownTransaction = !inTransaction();
    if (ownTransaction && !execute("BEGIN IMMEDIATE"))
        return false;
    Statement statement = Prepare(m_db.get(), "INSERT OR IGNORE INTO keys (path) VALUES (?1)");
    bool ok = statement != nullptr;
    for (size_t end = path.find('\\', 1); ok && end != std::string::npos; end = path.find('\\', end + 1)) {
        sqlite3_reset(statement.get());
        ok = BindText(statement.get(), 1, std::string_view(path).substr(0, end + 1))
            && sqlite3_step(statement.get()) == SQLITE_DONE;
    }
    statement.reset();
    if (!ownTransaction)
        return ok;
    if (!ok) {
        execute("ROLLBACK");
        return false;
    }
    return execute("COMMIT");
}

std::vector<std::string> SettingsStore::keys()
{
    std::vector<std::string> result;
    Statement statement = Prepare(m_db.get(), "SELECT path FROM keys ORDER BY path");
    if (!statement)
        return result;
    while (sqlite3_step(statement.get()) == SQLITE_ROW)
        result.push_back(ColumnText(statement.get(), 0));
    // SQL sorts as plain text and would put "Kamera 12" before "Kamera 2", so the list is sorted
    // again by number. subKeys and exportText take their order from this.
    std::sort(result.begin(), result.end(), [](const std::string& a, const std::string& b) { return NaturalLess(a, b); });
    return result;
}

std::vector<std::string> SettingsStore::subKeys(std::string_view key)
{
    const std::string parent = NormaliseKey(key);
    std::vector<std::string> result;
    for (const std::string& path : keys()) {
        // Skipping paths no longer than the parent also drops the parent itself, so rest is never
        // empty and rest.size() - 1 cannot wrap. Under "\A\", the path "\A\B\" yields "B", while
        // "\A\B\C\" is passed over.
        if (path.size() <= parent.size() || !StartsWithNoCase(path, parent))
            continue;
        const std::string_view rest = std::string_view(path).substr(parent.size());
        // Only direct children: the rest is "name\" with no other backslash.
        if (rest.find('\\') == rest.size() - 1)
            result.emplace_back(rest.substr(0, rest.size() - 1));
    }
    return result;
}

std::vector<StoredValue> SettingsStore::values(std::string_view key)
{
    std::vector<StoredValue> result;
    Statement statement = Prepare(m_db.get(), "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY name");
    if (!statement || !BindText(statement.get(), 1, NormaliseKey(key)))
        return result;
    while (sqlite3_step(statement.get()) == SQLITE_ROW) {
        StoredValue value;
        value.name = ColumnText(statement.get(), 0);
        // Cast without a check, so the type may be a number that ValueType does not name;
        // exportText has a branch for that.
        value.type = static_cast<ValueType>(sqlite3_column_int(statement.get(), 1));
        value.data = ColumnBlob(statement.get(), 2);
        result.push_back(std::move(value));
    }
    return result;
}

// Keeps "no such value" apart from a store error, because the reads with a default write one on
// Missing but not on Failed. out is changed only when a row was found, and its name has the stored
// spelling.
StoreStatus SettingsStore::read(std::string_view key, std::string_view name, StoredValue& out)
{
    Statement statement = Prepare(m_db.get(), "SELECT name, type, data FROM vals WHERE key = ?1 AND name = ?2");
    if (!statement || !BindText(statement.get(), 1, NormaliseKey(key)) || !BindText(statement.get(), 2, name))
        return StoreStatus::Failed;
    const int rc = sqlite3_step(statement.get());
    if (rc == SQLITE_DONE)
        return StoreStatus::Missing;
    if (rc != SQLITE_ROW)
        return StoreStatus::Failed;
    out.name = ColumnText(statement.get(), 0);
    out.type = static_cast<ValueType>(sqlite3_column_int(statement.get(), 1));
    out.data = ColumnBlob(statement.get(), 2);
    return StoreStatus::Ok;
}

bool SettingsStore::valueExists(std::string_view key, std::string_view name)
{
    StoredValue ignored;
    // Any failure counts as not existing here; use read where the difference matters.
    return read(key, name, ignored) == StoreStatus::Ok;
}

bool SettingsStore::write(std::string_view key, std::string_view name, ValueType type, const std::vector<uint8_t>& data)
{
    if (m_readOnly)
        return false;
    const std::string path = NormaliseKey(key);
    if (!keyExists(path) && !createKey(path))
        return false;
    Statement statement = Prepare(m_db.get(), "INSERT INTO vals (key, name, type, data) VALUES (?1, ?2, ?3, ?4)"
                                              " ON CONFLICT (key, name) DO UPDATE SET type = ?3, data = ?4");
    if (!statement || !BindText(statement.get(), 1, path) || !BindText(statement.get(), 2, name)
        || sqlite3_bind_int(statement.get(), 3, static_cast<int>(type)) != SQLITE_OK
        || !BindBlob(statement.get(), 4, data))
        return false;
    // One statement outside a transaction commits on its own, with the
    // synchronous FULL of the connection.
    return sqlite3_step(statement.get()) == SQLITE_DONE;
}

bool SettingsStore::deleteValue(std::string_view key, std::string_view name)
{
    if (m_readOnly)
        return false;
    Statement statement = Prepare(m_db.get(), "DELETE FROM vals WHERE key = ?1 AND name = ?2");
    if (!statement || !BindText(statement.get(), 1, NormaliseKey(key)) || !BindText(statement.get(), 2, name))
        return false;
    return sqlite3_step(statement.get()) == SQLITE_DONE;
}

StoreStatus SettingsStore::readString(std::string_view key, std::string_view name, std::string& out)
{
    StoredValue value;
    const StoreStatus status = read(key, name, value);
    if (status != StoreStatus::Ok)
        return status;
    // Types are never converted: a number stored under this name is reported as WrongType and out
    // is left alone.
    if (value.type != ValueType::String)
        return StoreStatus::WrongType;
    out.assign(value.data.begin(), value.data.end());
    return StoreStatus::Ok;
}

StoreStatus SettingsStore::readInteger(std::string_view key, std::string_view name, int32_t& out)
{
    StoredValue value;
    const StoreStatus status = read(key, name, value);
    if (status != StoreStatus::Ok)
        return status;
    // The size is tested along with the type because the four bytes are indexed directly below.
    if (value.type != ValueType::Dword || value.data.size() != 4)
        return StoreStatus::WrongType;
    // Each byte is widened to unsigned before the shift, so a top byte of 0x80 or more does not
    // run into the sign bit of an int.
    const uint32_t bits = static_cast<uint32_t>(value.data[0]) | (static_cast<uint32_t>(value.data[1]) << 8)
        | (static_cast<uint32_t>(value.data[2]) << 16) | (static_cast<uint32_t>(value.data[3]) << 24);
    out = static_cast<int32_t>(bits);
    return StoreStatus::Ok;
}

// A flag has no type of its own: it is a Dword, and any number other than 0 reads as true. A flag
// and an integer are thus indistinguishable in the store.
StoreStatus SettingsStore::readBoolean(std::string_view key, std::string_view name, bool& out)
{
    int32_t number = 0;
    const StoreStatus status = readInteger(key, name, number);
    if (status == StoreStatus::Ok)
        out = number != 0;
    return status;
}

StoreStatus SettingsStore::readReal(std::string_view key, std::string_view name, double& out)
{
    StoredValue value;
    const StoreStatus status = read(key, name, value);
    if (status != StoreStatus::Ok)
        return status;
    // Binary is also the type for other raw data, so the length of 8 is the remaining sign that
    // this can be a double.
    if (value.type != ValueType::Binary || value.data.size() != 8)
        return StoreStatus::WrongType;
    uint64_t bits = 0;
    for (size_t i = 0; i < 8; ++i)
        bits |= static_cast<uint64_t>(value.data[i]) << (8 * i);
    std::memcpy(&out, &bits, sizeof out);
    return StoreStatus::Ok;
}

bool SettingsStore::writeString(std::string_view key, std::string_view name, std::string_view value)
{
    return write(key, name, ValueType::String, Bytes(value));
}

bool SettingsStore::writeInteger(std::string_view key, std::string_view name, int32_t value)
{
    return write(key, name, ValueType::Dword, DwordBytes(value));
}

bool SettingsStore::writeBoolean(std::string_view key, std::string_view name, bool value)
{
    return writeInteger(key, name, value ? 1 : 0);
}

bool SettingsStore::writeReal(std::string_view key, std::string_view name, double value)
{
    return write(key, name, ValueType::Binary, RealBytes(value));
}

namespace {

template <typename T, typename Read, typename Write>
StoreStatus ReadWithDefault(T& out, const Read& read, const Write& write, bool readOnly, const T& fallback)
{
    StoreStatus status = read(out);
    if (status != StoreStatus::Missing)
        return status;
    // Nothing can be written: the default stands in for the value.
    if (readOnly) {
        out = fallback;
        return StoreStatus::Ok;
    }
    if (!write())
        return StoreStatus::Failed;
    status = read(out);
    // A value we have just written that still reads as missing is a store fault.
    return status == StoreStatus::Missing ? StoreStatus::Failed : status;
}

}

StoreStatus SettingsStore::readString(std::string_view key, std::string_view name, std::string& out,
    std::string_view fallback)
{
    return ReadWithDefault(
        out, [&](std::string& v) { return readString(key, name, v); },
        [&] { return writeString(key, name, fallback); }, m_readOnly, std::string(fallback));
}

StoreStatus SettingsStore::readInteger(std::string_view key, std::string_view name, int32_t& out, int32_t fallback)
{
    return ReadWithDefault(
        out, [&](int32_t& v) { return readInteger(key, name, v); },
        [&] { return writeInteger(key, name, fallback); }, m_readOnly, fallback);
}

StoreStatus SettingsStore::readBoolean(std::string_view key, std::string_view name, bool& out, bool fallback)
{
    return ReadWithDefault(
        out, [&](bool& v) { return readBoolean(key, name, v); },
        [&] { return writeBoolean(key, name, fallback); }, m_readOnly, fallback);
}

StoreStatus SettingsStore::readReal(std::string_view key, std::string_view name, double& out, double fallback)
{
    return ReadWithDefault(
        out, [&](double& v) { return readReal(key, name, v); },
        [&] { return writeReal(key, name, fallback); }, m_readOnly, fallback);
}

namespace {

// Puts a backslash before quotes and backslashes, so a key path inside a value comes out with its
// backslashes doubled and a quote inside the text cannot end it early.
std::string QuoteRegText(std::string_view text)
{
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            quoted.push_back('\\');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    return quoted;
}

std::string HexBytes(const std::vector<uint8_t>& data)
{
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < data.size(); ++i) {
        if (i > 0)
            text.push_back(',');
        // High half first: the bytes 10 and 255 give "0a,ff". Empty data gives an empty text.
        text.push_back(digits[data[i] >> 4]);
        text.push_back(digits[data[i] & 15]);
    }
    return text;
}

bool IsKnownType(ValueType type)
{
    return type == ValueType::String || type == ValueType::Binary || type == ValueType::Dword;
}

bool IsHidden(const std::string& name, const std::vector<std::string>& hiddenNames)
{
    return std::any_of(hiddenNames.begin(), hiddenNames.end(), [&](const std::string& hidden) {
        // Equal length plus a matching prefix means equal names, ignoring ASCII case as the store
        // does.
        return hidden.size() == name.size() && StartsWithNoCase(name, hidden);
    });
}

}

void SettingsStore::exportText(
    std::ostream& out, const std::vector<std::string>& hiddenNames, const std::vector<std::string>& hiddenKeys)
{
    bool first = true;
    for (const std::string& key : keys()) {
        if (!first)
            out << '\n';
        first = false;
        out << '[' << key << "]\n";
        const bool hiddenKey = IsHidden(key, hiddenKeys);
        for (const StoredValue& value : values(key)) {
            out << QuoteRegText(value.name) << '=';
            const bool hidden = hiddenKey || IsHidden(value.name, hiddenNames);
            if (!IsKnownType(value.type)) {
                out << "hex(" << static_cast<int>(value.type) << "):" << (hidden ? "<hidden>" : HexBytes(value.data))
                    << '\n';
                continue;
            }
            switch (value.type) {
            case ValueType::String:
                out << (hidden ? std::string("<hidden>")
                               : QuoteRegText(std::string(value.data.begin(), value.data.end())));
                break;
            case ValueType::Dword: {
                if (hidden || value.data.size() != 4) {
                    out << "dword:" << (hidden ? "<hidden>" : HexBytes(value.data));
                    break;
                }
                char text[16];
                const uint32_t bits = static_cast<uint32_t>(value.data[0])
                    | (static_cast<uint32_t>(value.data[1]) << 8) | (static_cast<uint32_t>(value.data[2]) << 16)
                    | (static_cast<uint32_t>(value.data[3]) << 24);
                std::snprintf(text, sizeof text, "%08x", bits);
                out << "dword:" << text;
                break;
            }
            case ValueType::Binary:
                out << "hex:" << (hidden ? std::string("<hidden>") : HexBytes(value.data));
                break;
            }
            out << '\n';
        }
    }
}

// Null until SetStore has been called, so callers have to allow for that. Replacing the pointer
// does not delete the earlier store.
SettingsStore* Store() { return g_store.load(); }
void SetStore(SettingsStore* store) { g_store.store(store); }

// "/data" and "/data/" both give "/data/Vistrel.reg". An empty home gives a bare file name, which
// is resolved against the working directory.
std::string StorePath(const std::string& home)
{
    if (home.empty())
        return "Vistrel.reg";
    return home.back() == '/' ? home + "Vistrel.reg" : home + "/Vistrel.reg";
}

}
