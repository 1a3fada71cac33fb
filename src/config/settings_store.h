#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace vistrel {

// The registry's value types, with the registry's own numbers so an export
// reads like one.
enum class ValueType : int { String = 1, Binary = 3, Dword = 4 };

// What a read found. Anything but Ok leaves the output untouched.
enum class StoreStatus {
    Ok,
    Missing,   // the value (or its key) does not exist
    WrongType, // stored with another type, or a real that is not 8 bytes
    Failed,    // the database refused
};

struct StoredValue {
    std::string name;
    ValueType type { ValueType::String };
    std::vector<uint8_t> data; // REG_SZ: the text's bytes; REG_DWORD: 4 bytes little-endian
};

// Key paths keep the registry's form: a leading and a trailing backslash.
inline constexpr std::string_view kRootKey = "\\Software\\Vistrel\\";
// "\Software\Vistrel\Kamera 1\" for index 0.
std::string CameraKey(int cameraIndex);
// "" → the root, "Kamera 3" → "\Software\Vistrel\Kamera 3\"; a text that
// already starts with a backslash is taken as a full path (a trailing
// backslash is added when missing).
std::string KeyFromRelative(std::string_view relative);

// The settings store: a SQLite file standing in for the registry. Every
// write is its own transaction with synchronous FULL, so a setting that was
// reported written survives a crash or a power cut. Key and value names
// compare without regard to ASCII case, as the registry's do.
// Main thread only (the connection is not shared between threads).
class SettingsStore {
public:
    // Opens or creates the file with mode 0600 (an existing file's mode is
    // corrected too). An existing store that cannot be written (a full disk,
    // a read-only file system) is opened for reading: isReadOnly() says so,
    // writes fail, and a read with a default gives the default. Returns
    // nullptr and an SQLite or errno text on failure.
    static std::unique_ptr<SettingsStore> open(const std::string& path, std::string* error = nullptr);
    // Opens an existing file only; nullptr when it does not exist.
    static std::unique_ptr<SettingsStore> openExisting(const std::string& path, std::string* error = nullptr);

    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    const std::string& path() const { return m_path; }
    bool isReadOnly() const { return m_readOnly; }

    // Keys exist on their own, as registry keys do: "open, creating it"
    // makes an empty key, and the dump asks whether a key exists at all.
    bool keyExists(std::string_view key);
    // Read-only: true when the key exists.
    bool createKey(std::string_view key);
    std::vector<std::string> keys();
    // Direct children of key, by their last path element ("Kamera 1").
    std::vector<std::string> subKeys(std::string_view key);
    std::vector<StoredValue> values(std::string_view key);

    StoreStatus read(std::string_view key, std::string_view name, StoredValue& out);
    bool write(std::string_view key, std::string_view name, ValueType type, const std::vector<uint8_t>& data);
    bool valueExists(std::string_view key, std::string_view name);
    // True also when there was nothing to delete.
    bool deleteValue(std::string_view key, std::string_view name);

    // Typed access. Reads check the type: a DWORD read as a string is
    // WrongType, never converted.
    StoreStatus readString(std::string_view key, std::string_view name, std::string& out);
    StoreStatus readInteger(std::string_view key, std::string_view name, int32_t& out);
    // Any non-zero DWORD is true.
    StoreStatus readBoolean(std::string_view key, std::string_view name, bool& out);
    // Exactly 8 bytes of REG_BINARY, IEEE 754 little-endian.
    StoreStatus readReal(std::string_view key, std::string_view name, double& out);

    bool writeString(std::string_view key, std::string_view name, std::string_view value);
    bool writeInteger(std::string_view key, std::string_view name, int32_t value);
    bool writeBoolean(std::string_view key, std::string_view name, bool value);
    bool writeReal(std::string_view key, std::string_view name, double value);

    // "Read with default": a missing value gets the default written first,
    // then the stored value is read back. Ok, WrongType or Failed.
    StoreStatus readString(std::string_view key, std::string_view name, std::string& out, std::string_view fallback);
    StoreStatus readInteger(std::string_view key, std::string_view name, int32_t& out, int32_t fallback);
    StoreStatus readBoolean(std::string_view key, std::string_view name, bool& out, bool fallback);
    StoreStatus readReal(std::string_view key, std::string_view name, double& out, double fallback);

    // Writes a .reg-like text of every key and value. Values whose name is
    // in hiddenNames, and every value of the keys in hiddenKeys, are listed
    // with their type but without their data.
    void exportText(std::ostream& out, const std::vector<std::string>& hiddenNames = {},
        const std::vector<std::string>& hiddenKeys = {});

    // The last SQLite error text, for messages.
    std::string lastError() const;

    // See SettingsBatch. Nested batches join the outer one.
    bool beginBatch();
    bool endBatch();
    // Nothing of the outermost batch is kept: its end rolls it back.
    void abandonBatch() { m_batchAbandoned = m_batchDepth > 0; }

private:
    struct DatabaseDeleter {
        void operator()(sqlite3* db) const;
    };
    using Database = std::unique_ptr<sqlite3, DatabaseDeleter>;

    SettingsStore(std::string path, Database db);
    static std::unique_ptr<SettingsStore> openForWriting(const std::string& path, std::string* error);
    static std::unique_ptr<SettingsStore> openForReading(const std::string& path);
    bool execute(const char* sql);

    bool inTransaction() const;

    std::string m_path;
    Database m_db;
    int m_batchDepth { 0 };
    bool m_readOnly { false };
    bool m_batchAbandoned { false }; // set inside a batch, read and cleared by its outermost end
};

// Groups the writes of one load or save into one commit, so a camera save is
// one disk sync instead of sixty and a crash sees all of it or none of it.
// The batch commits when it ends, also after a failed write: what was
// written before a failure stays written.
class SettingsBatch {
public:
    explicit SettingsBatch(SettingsStore* store)
        : m_store(store)
    {
        m_open = m_store && m_store->beginBatch();
    }
    ~SettingsBatch() { commit(); }
    SettingsBatch(const SettingsBatch&) = delete;
    SettingsBatch& operator=(const SettingsBatch&) = delete;

    // Nothing written in the batch (or the batch it joined) stays.
    void abandon()
    {
        if (!m_open)
            return;
        m_store->abandonBatch();
        m_open = false;
        m_store->endBatch();
    }

    // True when everything written in the batch is on disk.
    bool commit()
    {
        if (!m_open)
            return true;
        m_open = false;
        return m_store->endBatch();
    }

private:
    SettingsStore* m_store;
    bool m_open { false };
};

// The store of this process; nullptr until the application opens one. The
// application owns it. Everything that takes a store defaults to this one.
SettingsStore* Store();
void SetStore(SettingsStore* store);

// home + "Vistrel.reg" (a '/' is put between when home lacks one).
std::string StorePath(const std::string& home);

}
