#pragma once
// What goes on the wire for an answer: the status line, the fields the
// server adds (Date, Content-Length, Connection) and the body.

#include <string>
#include <string_view>

#include "http/types.h"

namespace hm::http {

// The reason phrase sent after a status code.
const char* reasonPhrase(int status);

// The current time as an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"),
// formatted at most once per second on each thread.
std::string_view httpDate();

struct WireResponse {
    std::string head;  // status line and fields, through the empty line
    std::string body;  // empty for HEAD, 204 and 304
};

// Serializes the handler's answer for a request of the given version; the
// body is moved out of the writer.
WireResponse serializeResponse(ResponseWriter& w, unsigned version, bool keepAlive,
                               bool headRequest);

}  // namespace hm::http
