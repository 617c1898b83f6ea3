/*
 * Encodes the whole envelope before anything is committed, so a failed encoding can still turn
 * into a 500. Only after success are the status and body set, with later body write errors logged
 * through onBodyWriteError.
 */
#include "http/respond.h"

#include "log/log.h"

namespace hm::http {

void respondJSON(ResponseWriter& w, int status, const Envelope& body) {
    w.header().set("Content-Type", "application/json");
    std::string text;
    std::string error;
    text.reserve(256);
    if (!json::encode(body, text, error)) {
        log::print("write json error: " + error);
        w.writeHeader(500);
        w.write("{\"error\":\"failed to encode response\"}\n");
        return;
    }
    text += '\n';
    w.writeHeader(status);
    w.onBodyWriteError([](const std::string& what) { log::print("write json error: " + what); });
    w.mutableBody() = std::move(text);
}

}  // namespace hm::http
