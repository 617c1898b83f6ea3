#pragma once
// TLS for the server: the context built from the web configuration's
// tls_server_config, and the transport that runs each accepted connection's
// handshake before the ordinary session. Built into the access module,
// which the service loads only when a web configuration asks for it, so a
// service without one never maps the TLS library.

#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http/transport.h"

namespace hm::http {

enum class ClientAuth {
    none,              // NoClientCert
    request,           // RequestClientCert: asked for, not required, not verified
    requireAny,        // RequireAnyClientCert: required, not verified
    verifyIfGiven,     // VerifyClientCertIfGiven
    requireAndVerify,  // RequireAndVerifyClientCert
};

struct TlsSettings {
    std::string certFile, keyFile;
    ClientAuth clientAuth = ClientAuth::none;
    std::string clientCaFile;
    int minVersion = 0x0303;  // TLS 1.2 (the protocol's own version numbers)
    int maxVersion = 0x0304;  // TLS 1.3
    // OpenSSL names of the TLS 1.2-and-older suites, in preference order;
    // empty: OpenSSL's defaults.
    std::vector<std::string> cipherSuites;
    bool preferServerCipherSuites = true;
    // OpenSSL group names ("P-256", "X25519"), in preference order.
    std::vector<std::string> curves;
};

// A server context for the settings, or nullptr with the reason in error
// (it names the file or the setting).
std::shared_ptr<boost::asio::ssl::context> makeTlsContext(const TlsSettings& settings,
                                                          std::string& error);

// Runs accepted connections over TLS with the current context. A client that
// speaks plain HTTP to the port is told so (400) and closed.
class TlsTransport : public Transport {
  public:
    explicit TlsTransport(std::shared_ptr<boost::asio::ssl::context> context);
    // New connections use the given context; running ones keep theirs.
    void replace(std::shared_ptr<boost::asio::ssl::context> context);
    void start(boost::beast::tcp_stream stream, detail::Shared& shared, WorkerPool& pool) override;

  private:
    std::mutex mutex_;
    std::shared_ptr<boost::asio::ssl::context> context_;
};

}  // namespace hm::http
