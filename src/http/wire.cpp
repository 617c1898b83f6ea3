/*
 * Builds the bytes sent for an answer: a status line with its reason phrase, the handler's fields,
 * then the Date, Content-Length and Connection fields the server adds, and the body. The Date text
 * is formatted once per second on each thread and reused.
 */
#include "http/wire.h"

#include <ctime>

namespace hm::http {

// Codes not listed get the generic phrase, so 418 goes out as "HTTP/1.1 418 Status".
const char* reasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 304:
            return "Not Modified";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 421:
            return "Misdirected Request";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

std::string_view httpDate() {
    // Each thread keeps its own buffer, so the returned view stays valid until that thread's next
    // call in a later second.
    thread_local time_t cached = -1;
    thread_local char text[40];
    thread_local size_t len = 0;
    const time_t now = time(nullptr);
    if (now != cached) {
        struct tm tm {};
        gmtime_r(&now, &tm);
        len = strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
        cached = now;
    }
    return {text, len};
}

WireResponse serializeResponse(ResponseWriter& w, unsigned version, bool keepAlive,
                               bool headRequest) {
    WireResponse out;
    const int status = w.status();
    std::string& h = out.head;
    h.reserve(256);
    h += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    h += std::to_string(status);
    h += ' ';
    h += reasonPhrase(status);
    h += "\r\n";
    for (const auto& [name, value] : w.finalHeaders().fields()) {
        h += name;
        h += ": ";
        h += value;
        h += "\r\n";
    }
    h += "Date: ";
    h += httpDate();
    h += "\r\n";
    // Responses with status 204, 304 or below 200 carry no Content-Length.
    if (status != 204 && status != 304 && status >= 200) {
        h += "Content-Length: ";
        h += std::to_string(w.body().size());
        h += "\r\n";
    }
    // HTTP/1.1 keeps connections open by default and 1.0 closes them, so the field is sent only
    // when the choice differs from the default.
    if (!keepAlive && version != 10) h += "Connection: close\r\n";
    if (keepAlive && version == 10) h += "Connection: keep-alive\r\n";
    h += "\r\n";
    // A HEAD answer still reports the body's length but leaves the body in the writer.
    if (!headRequest && status != 204 && status != 304) out.body = std::move(w.mutableBody());
    return out;
}

}  // namespace hm::http
