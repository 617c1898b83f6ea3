#pragma once
// Exact-path routing with "/" as the catch-all. A path that is not in its
// clean form is answered with a permanent redirect to the clean form, and no
// handler runs for it.

#include <string>
#include <vector>

#include "http/types.h"

namespace hm::http {

class Router {
  public:
    // blocking: the handler sleeps or waits on child processes or the
    // network, so the server runs it away from the I/O threads.
    void handle(std::string pattern, Handler handler, bool blocking = false);

    void serve(ResponseWriter& w, const Request& r) const;

    // Whether serving r may block: false for redirects and quick handlers.
    bool blocking(const Request& r) const;

  private:
    struct Route {
        std::string pattern;
        Handler handler;
        bool blocking;
    };
    const Route* match(const std::string& path) const;
    std::vector<Route> routes_;
};

// Writes a 301 to location, as the router does for unclean paths.
void redirect(ResponseWriter& w, const Request& r, const std::string& location);

}  // namespace hm::http
