#include "http/tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <array>
#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#include <cstring>

#include "http/session.h"

namespace hm::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = boost::asio::ssl;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

namespace detail {

template <>
struct StreamTraits<TlsStream> {
    // Asio's SSL stream writes only the first buffer of a sequence per
    // call, and once the head is out that first buffer is an empty one: a
    // gathered write of head and body ends with the head (the body never
    // sent). Encryption copies the bytes anyway; the head and body are
    // joined first.
    static constexpr bool writesOneBuffer = true;
    // Says goodbye (close_notify) within a second, then closes the socket.
    static void end(TlsStream& stream, const std::shared_ptr<void>& keep) {
        auto& tcp = beast::get_lowest_layer(stream);
        if (!tcp.socket().is_open()) return;
        tcp.expires_after(std::chrono::seconds(1));
        stream.async_shutdown([keep, &tcp](beast::error_code) {
            beast::error_code ec;
            tcp.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
            tcp.socket().close(ec);
        });
    }
    // Records the TLS library has decrypted but the session not yet read.
    static bool holdsUnread(TlsStream& stream) { return SSL_pending(stream.native_handle()) > 0; }
};

}  // namespace detail

namespace {

std::string lastError() {
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (e == 0) return "unknown error";
    char text[256];
    ERR_error_string_n(e, text, sizeof text);
    return text;
}

// Offers http/1.1 when the client lists it; nothing else is spoken.
int selectProtocol(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
                   unsigned int inlen, void*) {
    for (unsigned i = 0; i < inlen;) {
        const unsigned len = in[i];
        if (i + 1 + len > inlen) break;
        if (len == 8 && std::memcmp(in + i + 1, "http/1.1", 8) == 0) {
            *out = in + i + 1;
            *outlen = static_cast<unsigned char>(len);
            return SSL_TLSEXT_ERR_OK;
        }
        i += 1 + len;
    }
    return SSL_TLSEXT_ERR_NOACK;
}

int acceptAnyCertificate(int, X509_STORE_CTX*) {
    return 1;
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) {
        if (!out.empty()) out += ':';
        out += n;
    }
    return out;
}

// One connection from acceptance to its session: the first bytes tell a TLS
// handshake from a plain HTTP request; the header deadline that started at
// acceptance bounds both.
class Handshake : public std::enable_shared_from_this<Handshake> {
  public:
    Handshake(beast::tcp_stream stream, std::shared_ptr<ssl::context> context,
              detail::Shared& shared, WorkerPool& pool)
        : context_(std::move(context)),
          stream_(std::move(stream), *context_),
          shared_(shared),
          pool_(pool) {}

    void start() {
        beast::get_lowest_layer(stream_).async_read_some(
            asio::buffer(first_), [self = shared_from_this()](beast::error_code ec, size_t n) {
                self->onFirstBytes(ec, n);
            });
    }

  private:
    void onFirstBytes(beast::error_code ec, size_t n) {
        auto& tcp = beast::get_lowest_layer(stream_);
        if (ec || n == 0) {
            close();
            return;
        }
        if (first_[0] != 0x16) {  // not a TLS handshake record
            if (first_[0] >= 'A' && first_[0] <= 'Z') {
                // A request line: say where it went, once, and close.
                static const std::string kPlain =
                    "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
                    "Connection: close\r\n\r\nClient sent an HTTP request to an HTTPS server.\n";
                tcp.async_write_some(
                    asio::buffer(kPlain),
                    [self = shared_from_this()](beast::error_code, size_t) { self->close(); });
                return;
            }
            close();
            return;
        }
        // The bytes already read are the start of the handshake. (The handler
        // takes any count after the error: Beast checks one signature and
        // calls with the other.)
        stream_.async_handshake(ssl::stream_base::server, asio::buffer(first_.data(), n),
                                [self = shared_from_this()](beast::error_code ec, auto&&...) {
                                    self->onHandshake(ec);
                                });
    }

    void onHandshake(beast::error_code ec) {
        if (ec) {
            close();
            return;
        }
        // The stream's SSL object holds its own reference to the context.
        std::make_shared<detail::Session<TlsStream>>(std::move(stream_), shared_, pool_)->start();
    }

    void close() {
        beast::error_code ec;
        auto& socket = beast::get_lowest_layer(stream_).socket();
        socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
        socket.close(ec);
    }

    std::shared_ptr<ssl::context> context_;
    TlsStream stream_;
    detail::Shared& shared_;
    WorkerPool& pool_;
    std::array<unsigned char, 1024> first_{};
};

}  // namespace

std::shared_ptr<ssl::context> makeTlsContext(const TlsSettings& s, std::string& error) {
    auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
    SSL_CTX* ctx = context->native_handle();
    ERR_clear_error();
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
    if (SSL_CTX_set_min_proto_version(ctx, s.minVersion) != 1 ||
        SSL_CTX_set_max_proto_version(ctx, s.maxVersion) != 1) {
        error = "tls_server_config: unusable min_version or max_version: " + lastError();
        return nullptr;
    }
    if (SSL_CTX_use_certificate_chain_file(ctx, s.certFile.c_str()) != 1) {
        error = "cert_file " + s.certFile + ": " + lastError();
        return nullptr;
    }
    if (SSL_CTX_use_PrivateKey_file(ctx, s.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        error = "key_file " + s.keyFile + ": " + lastError();
        return nullptr;
    }
    if (SSL_CTX_check_private_key(ctx) != 1) {
        error = "key_file " + s.keyFile + " does not match cert_file " + s.certFile + ": " +
                lastError();
        return nullptr;
    }
    if (!s.cipherSuites.empty() &&
        SSL_CTX_set_cipher_list(ctx, joined(s.cipherSuites).c_str()) != 1) {
        error = "cipher_suites: " + lastError();
        return nullptr;
    }
    if (s.preferServerCipherSuites) SSL_CTX_set_options(ctx, SSL_OP_CIPHER_SERVER_PREFERENCE);
    if (!s.curves.empty() && SSL_CTX_set1_groups_list(ctx, joined(s.curves).c_str()) != 1) {
        error = "curve_preferences: " + lastError();
        return nullptr;
    }
    if (!s.clientCaFile.empty()) {
        if (SSL_CTX_load_verify_locations(ctx, s.clientCaFile.c_str(), nullptr) != 1) {
            error = "client_ca_file " + s.clientCaFile + ": " + lastError();
            return nullptr;
        }
        // The names of the acceptable authorities go into the request.
        if (STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(s.clientCaFile.c_str())) {
            SSL_CTX_set_client_CA_list(ctx, names);
        }
    }
    switch (s.clientAuth) {
        case ClientAuth::none:
            SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
            break;
        case ClientAuth::request:
            SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, acceptAnyCertificate);
            break;
        case ClientAuth::requireAny:
            SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                               acceptAnyCertificate);
            break;
        case ClientAuth::verifyIfGiven:
            SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
            break;
        case ClientAuth::requireAndVerify:
            SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
            break;
    }
    SSL_CTX_set_alpn_select_cb(ctx, selectProtocol, nullptr);
    // Resumed sessions skip the certificate work for returning clients.
    SSL_CTX_set_session_id_context(ctx, reinterpret_cast<const unsigned char*>("hostmon"), 7);
    return context;
}

TlsTransport::TlsTransport(std::shared_ptr<ssl::context> context) : context_(std::move(context)) {}

void TlsTransport::replace(std::shared_ptr<ssl::context> context) {
    std::lock_guard lock(mutex_);
    context_ = std::move(context);
}

void TlsTransport::start(beast::tcp_stream stream, detail::Shared& shared, WorkerPool& pool) {
    std::shared_ptr<ssl::context> context;
    {
        std::lock_guard lock(mutex_);
        context = context_;
    }
    std::make_shared<Handshake>(std::move(stream), std::move(context), shared, pool)->start();
}

}  // namespace hm::http
