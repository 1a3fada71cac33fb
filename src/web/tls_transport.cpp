#include "web/tls_transport.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <sys/socket.h>

#include <cerrno>
#include <cstdint>

namespace vistrel {

namespace {

int SocketOf(BIO* bio) { return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio))); }

bool WouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }

// A socket BIO of our own: OpenSSL's writes with write(), which raises
// SIGPIPE on a connection the client reset.
BIO_METHOD* SocketMethod()
{
    static BIO_METHOD* const method = [] {
        BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "vistrel socket");
        BIO_meth_set_write(made, [](BIO* bio, const char* data, int length) {
            BIO_clear_retry_flags(bio);
            const ssize_t sent = send(SocketOf(bio), data, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0 && WouldBlock())
                BIO_set_retry_write(bio);
            return static_cast<int>(sent);
        });
        BIO_meth_set_read(made, [](BIO* bio, char* data, int length) {
            BIO_clear_retry_flags(bio);
            const ssize_t got = recv(SocketOf(bio), data, static_cast<size_t>(length), MSG_DONTWAIT);
            if (got < 0 && WouldBlock())
                BIO_set_retry_read(bio);
            return static_cast<int>(got);
        });
        BIO_meth_set_ctrl(made, [](BIO*, int command, long, void*) -> long { return command == BIO_CTRL_FLUSH ? 1 : 0; });
        BIO_meth_set_create(made, [](BIO* bio) {
            BIO_set_init(bio, 1);
            return 1;
        });
        return made;
    }();
    return method;
}

struct SslDeleter {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

class TlsTransport final : public ConnectionTransport {
public:
    TlsTransport(SSL_CTX* context, int socket)
        : m_socket(socket)
    {
        BIO_METHOD* method = SocketMethod();
        if (!context || !method)
            return;
        m_ssl.reset(SSL_new(context));
        BIO* bio = m_ssl ? BIO_new(method) : nullptr;
        if (!bio) {
            m_ssl.reset();
            return;
        }
        BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(socket)));
        SSL_set_bio(m_ssl.get(), bio, bio);
        // Partial writes as a socket's, the caller retrying from elsewhere in
        // its buffer; the record buffers go back while the connection idles,
        // so thousands of waiting ones stay cheap.
        SSL_set_mode(m_ssl.get(),
            SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);
        SSL_set_accept_state(m_ssl.get());
    }

    TransportResult handshake() override
    {
        if (!m_ssl)
            return { TransportResult::Kind::Failed, 0 };
        ERR_clear_error();
        const int result = SSL_do_handshake(m_ssl.get());
        return result == 1 ? TransportResult { TransportResult::Kind::Done, 0 } : failure(result);
    }

    TransportResult receive(char* buffer, size_t size) override
    {
        if (!m_ssl)
            return { TransportResult::Kind::Failed, 0 };
        ERR_clear_error();
        size_t got = 0;
        const int result = SSL_read_ex(m_ssl.get(), buffer, size, &got);
        return result == 1 ? TransportResult { TransportResult::Kind::Done, got } : failure(result);
    }

    TransportResult send(const char* buffer, size_t size) override
    {
        if (!m_ssl)
            return { TransportResult::Kind::Failed, 0 };
        if (size == 0)
            return { TransportResult::Kind::Done, 0 };
        ERR_clear_error();
        size_t sent = 0;
        const int result = SSL_write_ex(m_ssl.get(), buffer, size, &sent);
        return result == 1 ? TransportResult { TransportResult::Kind::Done, sent } : failure(result);
    }

    void endSending() override
    {
        // One try at close_notify: a client that takes nothing gets the FIN alone.
        if (m_ssl && SSL_is_init_finished(m_ssl.get())) {
            ERR_clear_error();
            SSL_shutdown(m_ssl.get());
            ERR_clear_error();
        }
        shutdown(m_socket, SHUT_WR);
    }

private:
    TransportResult failure(int result)
    {
        const int error = SSL_get_error(m_ssl.get(), result);
        // The thread's error queue is left empty for the next connection it serves.
        ERR_clear_error();
        switch (error) {
        case SSL_ERROR_WANT_READ:
            return { TransportResult::Kind::WantRead, 0 };
        case SSL_ERROR_WANT_WRITE:
            return { TransportResult::Kind::WantWrite, 0 };
        case SSL_ERROR_ZERO_RETURN:
            return { TransportResult::Kind::Closed, 0 };
        default:
            return { TransportResult::Kind::Failed, 0 };
        }
    }

    const int m_socket;
    std::unique_ptr<SSL, SslDeleter> m_ssl;
};

}

std::unique_ptr<ConnectionTransport> MakeTlsTransport(SSL_CTX* context, int socket)
{
    return std::make_unique<TlsTransport>(context, socket);
}

}
