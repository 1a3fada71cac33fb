#pragma once

#include "config/settings_observer.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace vistrel {

struct CurlEasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct CurlMimeDeleter {
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

using CurlHandle = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlMime = std::unique_ptr<curl_mime, CurlMimeDeleter>;

// A string list that keeps its head, so appending cannot leak on failure.
class CurlList {
public:
    bool append(const std::string& item);
    curl_slist* get() const { return m_list.get(); }
    bool isEmpty() const { return !m_list; }

private:
    std::unique_ptr<curl_slist, CurlListDeleter> m_list;
};

// The sockets of one easy handle, so another thread can cut them: a
// shut-down socket ends every wait of the transfer at once, also the
// blocking ones that never call the progress function.
class AbortableSockets {
public:
    // Installs the open and close functions on the handle.
    void attach(CURL* handle);
    // Any thread.
    void shutdownAll();
    // A plain connection that carries a password goes only to the
    // station's own networks (loopback, private, link-local): a socket to
    // any other address is refused before it connects, and the address is
    // kept for the log line.
    void setLocalNetworksOnly(bool only);
    // The address refused since attach(); empty when none was.
    std::string refusedPeer();

private:
    static curl_socket_t open(void* self, curlsocktype purpose, curl_sockaddr* address);
    static int close(void* self, curl_socket_t socket);

    // Written and read under m_lock: by the transfer's thread and by the
    // thread that aborts it.
    std::mutex m_lock;
    std::set<curl_socket_t> m_sockets;
    bool m_shutDown { false };
    bool m_localNetworksOnly { false };
    std::string m_refusedPeer;
};

// A reply body that may grow only to its limit: a server that sends more
// ends the transfer (CURLE_WRITE_ERROR) and the body is dropped, so outside
// input never makes the station hold more than the limit.
struct CappedBody {
    explicit CappedBody(size_t limitBytes)
        : limit(limitBytes)
    {
    }
    std::string text;
    size_t limit;
    bool overflowed { false };

    // Sets the write function and data of the handle to this body.
    void attach(CURL* handle);
};

// A fresh easy handle; libcurl's global state is set up once per process
// before the first one, so threads may create handles at any time.
CurlHandle MakeCurlHandle();

// The URL scheme of a protocol ("smtp", "ftp") under a TLS mode: the
// implicit mode adds its "s".
std::string SchemeFor(const char* protocol, TlsMode mode);

// Sets the handle's TLS options for the account: TLS 1.2 or later, the
// certificate and host name verified against the system's store or the
// account's CA file, and whether TLS is asked for, tried, or left off. With
// TlsMode::WhenOffered, sendsPassword makes TLS a condition of the
// connection: a server that does not offer it gets no password. False with
// the reason in error when the CA file cannot be used; nothing is then to
// be sent.
bool ApplyTls(CURL* handle, const ServerAccount& account, bool sendsPassword, std::string* error);

// Whether the account would send its password without TLS: the mode is
// Never and a password is sent.
bool SendsPasswordInTheClear(const ServerAccount& account, bool sendsPassword);
// The log sentence for a plain connection with a password refused because
// the address is outside the station's own networks.
std::string PlainPasswordRefusalText(const std::string& server, const std::string& address);

// A clear sentence for a transfer that failed over TLS (not offered while
// required, a certificate not trusted, a failed handshake, a CA file libcurl
// refused), naming the server; empty for every other failure. detail is
// libcurl's own message.
std::string TlsFailureText(CURLcode code, const std::string& server, const std::string& detail);

// Percent-encodes every byte outside the unreserved set.
std::string UrlEncode(std::string_view text);

// "host" or "host:port" with a default port, for URLs of a scheme; an IPv6
// address in brackets ("[2001:db8::1]:25").
std::string HostWithPort(const std::string& host, int port);

}
