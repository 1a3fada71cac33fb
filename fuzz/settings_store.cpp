// The settings store opened on a damaged file: refused or read, never a crash.
#include "config/settings_store.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Made once per process and shared by all inputs; mkdtemp writes the final name into the
    // string's own buffer.
    static const std::string folder = [] {
        std::string path = (std::filesystem::temp_directory_path() / "vistrel-fuzz-XXXXXX").string();
        return std::string(mkdtemp(path.data())) + "/";
    }();
    const std::string path = folder + "Vistrel.reg";
    std::error_code error;
    // Companion files left by the previous input could change how this one opens, and a failure
    // would then not repeat from its input alone.
    for (const char* suffix : { "", "-wal", "-shm", "-journal" })
        std::filesystem::remove(path + suffix, error);
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the store opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    auto store = vistrel::SettingsStore::openExisting(path);
    if (!store)
        return 0;
    for (const auto& key : store->keys()) {
        store->subKeys(key);
        for (const auto& value : store->values(key)) {
            // Every value is read in all three ways whatever its stored type, so mismatched
            // conversions run too.
            vistrel::StoredValue read;
            store->read(key, value.name, read);
            std::string text;
            store->readString(key, value.name, text);
            int32_t number = 0;
            store->readInteger(key, value.name, number);
        }
    }
    return 0;
}
