#pragma once

#include <atomic>
#include <functional>

class QObject;

namespace vistrel {

// Runs work on context's thread (the main thread) and waits for it. Runs it
// at once when called on that thread or when there is no application
// object. Gives up waiting, returning false, as soon as abandon becomes
// true: a main thread that is stopping the caller's thread cannot also
// serve it. Work that was abandoned may still run later, unless context
// has been destroyed by then, so it must own what it touches.
bool RunOnMainThread(QObject* context, std::function<void()> work, const std::atomic<bool>& abandon);

}
