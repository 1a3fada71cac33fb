/*
 * Answers two independent questions about a path: whether the installed query claims it, read
 * through an atomic pointer, and whether a live FileRepairMark holds it, looked up in a
 * mutex-guarded registry.
 */
#include "images/file_use.h"

#include <atomic>
#include <mutex>
#include <set>

namespace vistrel {

namespace {

std::atomic<const FileUseQuery*> g_fileUseQuery { nullptr };

struct RepairRegistry {
    std::mutex mutex;
    // A multiset, so two marks on one path count separately and it stays marked until both are
    // gone.
    std::multiset<std::string> paths;
};

RepairRegistry& Repairs()
{
    static RepairRegistry registry;
    return registry;
}

}

void SetFileUseQuery(const FileUseQuery* query) { g_fileUseQuery.store(query); }

bool IsFileInUse(const std::string& path)
{
    const FileUseQuery* query = g_fileUseQuery.load();
    return query != nullptr && query->isFileInUse(path);
}

FileRepairMark::FileRepairMark(std::string path)
    : m_path(std::move(path))
{
    RepairRegistry& registry = Repairs();
    std::lock_guard lock(registry.mutex);
    registry.paths.insert(m_path);
}

FileRepairMark::~FileRepairMark()
{
    RepairRegistry& registry = Repairs();
    std::lock_guard lock(registry.mutex);
    // Erasing through the iterator drops one entry; erasing by value would also drop other marks'
    // entries.
    const auto found = registry.paths.find(m_path);
    if (found != registry.paths.end())
        registry.paths.erase(found);
}

bool IsFileUnderRepair(const std::string& path)
{
    RepairRegistry& registry = Repairs();
    std::lock_guard lock(registry.mutex);
    return registry.paths.contains(path);
}

}
