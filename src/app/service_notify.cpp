/*
 * Speaks to the service manager through environment variables: one function sends it a state
 * datagram, the other reads how often it expects a sign of life. Neither keeps state between
 * calls.
 */
#include "app/service_notify.h"

#include "base/unique_fd.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vistrel {

bool NotifyServiceManager(std::string_view state)
{
    const char* target = std::getenv("NOTIFY_SOCKET");
    if (!target || (target[0] != '/' && target[0] != '@'))
        return false;
    const size_t length = std::strlen(target);
    sockaddr_un address {};
    // A path that fills sun_path completely is refused too, which leaves a zero byte after it.
    if (length >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, target, length);
    if (target[0] == '@')
        address.sun_path[0] = '\0'; // the abstract namespace
    const UniqueFd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socket.valid())
        return false;
    // An abstract name is delimited by the address length, so passing the whole structure would
    // make the trailing zeros part of the name.
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
    ssize_t sent;
    do {
        sent = ::sendto(socket.get(), state.data(), state.size(), MSG_NOSIGNAL,
            reinterpret_cast<const sockaddr*>(&address), size);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(state.size());
}

std::optional<std::chrono::microseconds> ServiceWatchdogInterval()
{
    const char* usec = std::getenv("WATCHDOG_USEC");
    if (!usec || !*usec)
        return std::nullopt;
    if (const char* pid = std::getenv("WATCHDOG_PID"); pid && *pid && std::strtoll(pid, nullptr, 10) != ::getpid())
        return std::nullopt;
    char* end = nullptr;
    const long long value = std::strtoll(usec, &end, 10);
    // The whole text must be a positive number: "30s" stops at the "s" and gives nullopt.
    if (*end != '\0' || value <= 0)
        return std::nullopt;
    return std::chrono::microseconds(value);
}

}
