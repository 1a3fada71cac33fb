#include "base/main_thread.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace vistrel {

namespace {

const std::thread::id g_mainThread = std::this_thread::get_id();

}

bool IsMainThread() { return std::this_thread::get_id() == g_mainThread; }

void AssertMainThread(SourcePlace where)
{
    if (IsMainThread())
        return;
    std::fprintf(stderr, "%s:%u: %s runs on the main thread only\n", where.file, where.line, where.function);
    std::abort();
}

}
