#pragma once

#include "base/result.h"

namespace vistrel {

// The thread the process started on (noted during static initialisation,
// which runs there): the Qt event loop's thread.
bool IsMainThread();

// Stops the process, naming the place, when called off the main thread.
void AssertMainThread(SourcePlace where = SourcePlace::current());

}

// Debug and sanitizer trees check that a main-thread-only function runs on
// the main thread; release builds compile the check away.
#if !defined(NDEBUG) || defined(VISTREL_SANITIZED)
#define VISTREL_ASSERT_MAIN_THREAD() ::vistrel::AssertMainThread()
#else
#define VISTREL_ASSERT_MAIN_THREAD() static_cast<void>(0)
#endif
