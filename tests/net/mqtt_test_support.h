#pragma once

#include "support/held_port.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <mosquitto.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <sys/wait.h>
#include <thread>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vistrel::test {

// Polls a condition that a broker, a publisher or a station brings about.
template <typename Condition>
bool Eventually(Condition condition, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        // The time is checked only after the condition has failed, so the condition is tried at
        // least once, even with a limit of zero.
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A port on loopback for a broker, held until the test program ends: nobody
// else takes it between the choice and the broker's start, nor while a
// killed broker is away.
inline int FreeLoopbackPort()
{
    // Statics of an inline function are shared by the whole program, so all test files draw on one
    // list of held ports.
    static std::mutex lock;
    static std::vector<std::unique_ptr<HeldPort>> held;
    auto port = std::make_unique<HeldPort>();
    // Read before the move below, which leaves port null.
    const int number = port->port();
    std::lock_guard guard(lock);
    held.push_back(std::move(port));
    return number;
}

// A completed TCP handshake is the whole test; no MQTT is spoken and the connection is closed at
// once.
inline bool PortAccepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool accepted = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return accepted;
}

inline std::string MosquittoBinary()
{
    for (const char* path : { "/usr/sbin/mosquitto", "/usr/bin/mosquitto", "/usr/local/sbin/mosquitto" })
        if (::access(path, X_OK) == 0)
            return path;
    // An empty string means no executable was found; start() turns it into false.
    return {};
}

// A real broker on loopback, run by the test; it can be killed and started
// again on the same port. Optional password file: "user:password".
class Broker {
public:
    // The default argument is evaluated on every call, so each broker made without a port gets one
    // of its own. Pass a port to choose it yourself.
    explicit Broker(int port = FreeLoopbackPort(), std::optional<std::pair<std::string, std::string>> account = {})
        : m_port(port)
    {
        std::string config = "listener " + std::to_string(m_port) + " 127.0.0.1\n";
        // Run as root, the broker would switch to its own user, who cannot
        // read the test's private folder.
        if (const passwd* user = ::getpwuid(::geteuid()))
            config += std::string("user ") + user->pw_name + "\n";
        if (account) {
            const std::string passwords = m_folder.path() + "passwords";
            const std::string command = "mosquitto_passwd -c -b " + passwords + " '" + account->first + "' '"
                + account->second + "' >/dev/null 2>&1";
            EXPECT_EQ(std::system(command.c_str()), 0);
            ::chmod(passwords.c_str(), 0600);
            // With anonymous access off, a client must present the account's name and password to
            // be let in.
            config += "allow_anonymous false\npassword_file " + passwords + "\n";
        } else {
            config += "allow_anonymous true\n";
        }
        // The temporary stream closes at the end of the statement, so the file is complete before
        // start() or addConfig(), which appends to it.
        std::ofstream(m_folder.path() + "mosquitto.conf") << config;
    }
    ~Broker() { kill(); }

    // More of the broker's configuration (another listener…), before start().
    void addConfig(const std::string& lines) { std::ofstream(m_folder.path() + "mosquitto.conf", std::ios::app) << lines; }

    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;

    // Returns true once the port accepts, or false if there is no binary or ten seconds pass. It
    // can be called again after kill(): port, folder and configuration stay the same.
    bool start()
    {
        const std::string binary = MosquittoBinary();
        if (binary.empty())
            return false;
        const std::string configPath = m_folder.path() + "mosquitto.conf";
        const std::string logPath = m_folder.path() + "mosquitto.log";
        m_pid = fork();
        if (m_pid == 0) {
            // Append mode keeps the output of earlier runs when the broker is started again.
            FILE* log = std::fopen(logPath.c_str(), "a");
            if (log) {
                dup2(fileno(log), 1);
                dup2(fileno(log), 2);
            }
            execl(binary.c_str(), "mosquitto", "-c", configPath.c_str(), nullptr);
            // Reached only if execl fails. _exit leaves without running the test program's exit
            // handlers or flushing its copied buffers; the parent notices merely that the port
            // does not open.
            _exit(127);
        }
        return Eventually([&] { return PortAccepts(m_port); }, std::chrono::seconds(10));
    }

    void kill()
    {
        // Without a child there is nothing to end, and the guard matters: a pid of -1 would send
        // the signal to every process the user may signal.
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        // Reaps the child, so the old process is gone before a restart asks for the same port.
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

    int port() const { return m_port; }

private:
    TempHome m_folder;
    int m_port;
    pid_t m_pid { -1 };
};

struct Received {
    std::string topic;
    std::string payload;
    bool retained { false };
};

// Subscribes to everything and keeps what arrives; reconnects by itself.
class Subscriber {
public:
    explicit Subscriber(int port, std::string filter = "#")
        : m_filter(std::move(filter))
    {
        mosquitto_lib_init();
        // A null id makes the library generate one, which requires a clean session. The broker
        // then forgets the subscription when the connection ends, which is why it is made in the
        // connect callback.
        m_client = mosquitto_new(nullptr, true, this);
        mosquitto_connect_callback_set(m_client, [](mosquitto* client, void* self, int rc) {
            if (rc == 0)
                mosquitto_subscribe(client, nullptr, static_cast<Subscriber*>(self)->m_filter.c_str(), 1);
        });
        mosquitto_subscribe_callback_set(m_client, [](mosquitto*, void* self, int, int, const int*) {
            static_cast<Subscriber*>(self)->m_subscriptions.fetch_add(1);
        });
        // Runs on the library's thread. The library frees the message after the callback returns,
        // so topic and payload are copied.
        mosquitto_message_callback_set(m_client, [](mosquitto*, void* self, const mosquitto_message* message) {
            auto* subscriber = static_cast<Subscriber*>(self);
            std::lock_guard lock(subscriber->m_lock);
            subscriber->m_messages.push_back({ message->topic,
                std::string(static_cast<const char*>(message->payload), static_cast<size_t>(message->payloadlen)),
                message->retain });
        });
        // A fixed delay of one second without growing pauses, so the client is soon back after a
        // broker restart.
        mosquitto_reconnect_delay_set(m_client, 1, 1, false);
        mosquitto_connect_async(m_client, "127.0.0.1", port, 30);
        mosquitto_loop_start(m_client);
    }
    ~Subscriber()
    {
        // Disconnecting first ends the wish to reconnect, stopping waits for the thread, and only
        // then may the client go: no callback can reach this object any more.
        mosquitto_disconnect(m_client);
        mosquitto_loop_stop(m_client, true);
        mosquitto_destroy(m_client);
    }

    // Subscriptions are made again on every connection.
    bool awaitSubscriptions(int count = 1)
    {
        // The counter runs over all connections and is not reset. After one broker restart, wait
        // for 2: the first subscription and its renewal.
        return Eventually([&] { return m_subscriptions.load() >= count; }, std::chrono::seconds(15));
    }

    std::vector<Received> messages()
    {
        // Returns a copy made under the lock, so the caller can walk through it while new messages
        // arrive.
        std::lock_guard lock(m_lock);
        return m_messages;
    }
    std::vector<Received> on(const std::string& topic)
    {
        std::vector<Received> found;
        for (const auto& message : messages())
            if (message.topic == topic)
                found.push_back(message);
        return found;
    }
    // Waits for a message on topic whose payload satisfies the test.
    std::optional<Received> await(const std::string& topic,
        const std::function<bool(const std::string&)>& test = {},
        std::chrono::milliseconds limit = std::chrono::seconds(15))
    {
        // Stays empty if the limit passes. Each poll searches the whole list from the start, so a
        // message that came before the call counts too, and the earliest match wins.
        std::optional<Received> hit;
        Eventually(
            [&] {
                for (const auto& message : on(topic))
                    if (!test || test(message.payload)) {
                        hit = message;
                        return true;
                    }
                return false;
            },
            limit);
        return hit;
    }

private:
    std::string m_filter;
    mosquitto* m_client { nullptr };
    std::atomic<int> m_subscriptions { 0 };
    std::mutex m_lock;
    std::vector<Received> m_messages;
};

// What the broker keeps on topic, as a subscriber that starts now is told.
inline std::optional<Received> KeptOn(int port, const std::string& topic)
{
    Subscriber later(port, topic);
    return later.await(topic);
}
}
