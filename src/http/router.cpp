/*
 * Keeps routes in a vector, in the order they were added, and matches them by exact string
 * equality, with "/" as the fallback. serve cleans the path first and redirects whenever cleaning
 * changes it, so only clean paths reach a handler. routeFor and blocking answer questions about a
 * request without serving it.
 */
#include "http/router.h"

#include "http/path.h"

namespace hm::http {

void Router::handle(std::string pattern, Handler handler, Runs runs) {
    routes_.push_back({std::move(pattern), std::move(handler), runs});
}

const Router::Route* Router::match(const std::string& path) const {
    const Route* fallback = nullptr;
    for (const auto& route : routes_) {
        // An exact match returns at once; with duplicate patterns the first exact one wins, while
        // the fallback is the last "/" route.
        if (route.pattern == path) return &route;
        if (route.pattern == "/") fallback = &route;
    }
    return fallback;
}

const std::string& Router::routeFor(const Request& r) const {
    // Static, so the reference returned for unknown paths stays valid after the call.
    static const std::string kNone = "/";
    // A route's own path is clean: the common case needs no cleaning.
    const Route* route = match(r.path);
    if (route != nullptr && route->pattern == r.path) return route->pattern;
    route = match(cleanPath(r.path));
    return route != nullptr ? route->pattern : kNone;
}

bool Router::blocking(const Request& r) const {
    // An unclean path gets a redirect at once, so it never goes to the pool.
    if (cleanPath(r.path) != r.path) return false;
    const Route* route = match(r.path);
    return route != nullptr && route->runs == Runs::onHandlerPool;
}

void Router::serve(ResponseWriter& w, const Request& r) const {
    std::string clean = cleanPath(r.path);
    if (clean != r.path) {
        // The location is re-encoded from the decoded clean path, and the raw query is appended
        // unchanged: "/a//b?x=1" redirects to "/a/b?x=1".
        std::string location = percentEncodePath(clean);
        if (!r.rawQuery.empty()) {
            location += '?';
            location += r.rawQuery;
        }
        redirect(w, r, location);
        return;
    }
    const Route* route = match(r.path);
    if (route == nullptr) {
        w.header().set("Content-Type", "text/plain; charset=utf-8");
        w.writeHeader(404);
        w.write("404 page not found\n");
        return;
    }
    route->handler(w, r);
}

void redirect(ResponseWriter& w, const Request& r, const std::string& location) {
    w.header().set("Location", location);
    // HEAD gets the page's Content-Type but no body.
    const bool page = r.method == "GET" || r.method == "HEAD";
    if (page) w.header().set("Content-Type", "text/html; charset=utf-8");
    w.writeHeader(301);
    if (r.method == "GET") {
        // A short page for clients that do not follow redirects by themselves.
        std::string body = "<a href=\"";
        // The location is HTML-escaped for the attribute, so a quote or '<' in it cannot end the
        // href early.
        for (char c : location) {
            switch (c) {
                case '<':
                    body += "&lt;";
                    break;
                case '>':
                    body += "&gt;";
                    break;
                case '&':
                    body += "&amp;";
                    break;
                case '\'':
                    body += "&#39;";
                    break;
                case '"':
                    body += "&#34;";
                    break;
                default:
                    body += c;
            }
        }
        body += "\">Moved Permanently</a>.\n\n";
        w.write(body);
    }
}

}  // namespace hm::http
