#pragma once
// How an accepted TCP connection becomes a session. The server's own way is
// plain TCP; a transport given in ServerOptions (TLS) wraps the stream first
// and then starts the same session (http/session.h).

#include <boost/beast/core/tcp_stream.hpp>

namespace hm::http {

class WorkerPool;
namespace detail {
struct Shared;
}

class Transport {
  public:
    virtual ~Transport() = default;
    // Takes over a connection whose header deadline is already running.
    virtual void start(boost::beast::tcp_stream stream, detail::Shared& shared,
                       WorkerPool& pool) = 0;
};

}  // namespace hm::http
