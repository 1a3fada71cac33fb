#pragma once

#include <mutex>
#include <utility>

namespace vistrel {

// A value that can be reached only with its lock held: with() locks, hands
// the value to the callback and unlocks when it returns, so no reader or
// writer can forget the lock. Keep the callbacks short and never call out of
// them into code that might take the same Guarded again.
template <typename T> class Guarded {
public:
    Guarded() = default;
    template <typename... Args>
    explicit Guarded(std::in_place_t, Args&&... args)
        : m_value(std::forward<Args>(args)...)
    {
    }
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    template <typename Callback> decltype(auto) with(Callback&& callback)
    {
        std::lock_guard lock(m_lock);
        return std::forward<Callback>(callback)(m_value);
    }
    template <typename Callback> decltype(auto) with(Callback&& callback) const
    {
        std::lock_guard lock(m_lock);
        return std::forward<Callback>(callback)(static_cast<const T&>(m_value));
    }

    // A copy taken under the lock, for values small enough to copy.
    T copy() const
    {
        return with([](const T& value) { return value; });
    }
    void set(T value)
    {
        with([&](T& held) { held = std::move(value); });
    }

private:
    mutable std::mutex m_lock;
    T m_value {};
};

}
