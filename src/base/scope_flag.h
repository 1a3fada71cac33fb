#pragma once

#include <atomic>

namespace vistrel {

// Sets a cross-thread flag for a scope and clears it however the scope is
// left (the frame callback's InCallback, the detection's InDetection, the
// detector's Busy).
class ScopeFlag {
public:
    explicit ScopeFlag(std::atomic<bool>& flag)
        : m_flag(flag)
    {
        m_flag.store(true);
    }
    ~ScopeFlag() { m_flag.store(false); }
    ScopeFlag(const ScopeFlag&) = delete;
    ScopeFlag& operator=(const ScopeFlag&) = delete;

private:
    std::atomic<bool>& m_flag;
};

}
