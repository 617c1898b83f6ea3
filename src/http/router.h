#pragma once
// Exact-path routing with "/" as the catch-all. A path that is not in its
// clean form is answered with a permanent redirect to the clean form, and no
// handler runs for it.

#include <string>
#include <vector>

#include "http/types.h"

namespace hm::http {

// Where a route's handler runs. Handlers sleep through sampling windows,
// wait for tools and the network, and read files: by default they run on the
// handler pool, never on an I/O thread. Only a handler that answers at once
// from memory (or from a kernel file the kernel generates in memory), or one
// that suspends its answer and hands the work to a thread of its own
// (ResponseWriter::suspend), may be named to run on the I/O thread that read
// its request.
enum class Runs { onHandlerPool, onIOThread };

class Router {
  public:
    void handle(std::string pattern, Handler handler, Runs runs = Runs::onHandlerPool);

    void serve(ResponseWriter& w, const Request& r) const;

    // The pattern of the route that answers r (for an unclean path, the
    // route of its clean form); "/" for unknown paths.
    const std::string& routeFor(const Request& r) const;

    // Whether serving r goes to the handler pool: false for redirects and
    // the routes named to run on the I/O thread.
    bool blocking(const Request& r) const;

  private:
    struct Route {
        std::string pattern;
        Handler handler;
        Runs runs;
    };
    const Route* match(const std::string& path) const;
    std::vector<Route> routes_;
};

// Writes a 301 to location, as the router does for unclean paths.
void redirect(ResponseWriter& w, const Request& r, const std::string& location);

}  // namespace hm::http
