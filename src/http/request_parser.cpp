#include "http/request_parser.h"

#include <boost/beast/core/string.hpp>

#include "http/path.h"

namespace hm::http {

namespace bhttp = boost::beast::http;

void RequestParser::on_request_impl(bhttp::verb, string_view methodText, string_view targetText,
                                    int v, error_code& ec) {
    method.assign(methodText.data(), methodText.size());
    target.assign(targetText.data(), targetText.size());
    version = v == 10 ? 10 : 11;
    ec = {};
}

void RequestParser::on_response_impl(int, string_view, int, error_code& ec) {
    ec = bhttp::error::bad_version;  // never a response on a server connection
}

namespace {
// Repeated fields are joined with ", ", as one field with a list would be.
[[gnu::noinline]] void keep(std::string& into, boost::beast::string_view value) {
    if (!into.empty()) into += ", ";
    into.append(value.data(), value.size());
}

// The parser has the whole header in one buffer before it calls back, and
// the field's name points into it; the line ends at its first LF (the
// header's own end is a CRLF CRLF, so the byte after it is there to read).
// A next line starting with a blank is a folded continuation, which the
// parser would join into the value.
bool foldedAfter(boost::beast::string_view rawName) {
    const char* p = rawName.data() + rawName.size();
    while (*p != '\n') ++p;
    return p[1] == ' ' || p[1] == '\t';
}

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool knownTransferCoding(std::string_view coding) {
    for (const char* known : {"chunked", "gzip", "x-gzip", "deflate", "compress", "x-compress"}) {
        if (boost::beast::iequals(coding, known)) return true;
    }
    return false;
}
}  // namespace

void RequestParser::on_header_impl(error_code& ec) {
    ec = {};
    if (transferEncoding_ && (badTransferCoding_ || !chunkedLast_ || contentLength_)) {
        ec = bhttp::error::bad_transfer_encoding;
    }
}

void RequestParser::on_field_impl(bhttp::field name, string_view rawName, string_view value,
                                  error_code& ec) {
    ec = {};
    if (foldedAfter(rawName)) {
        ec = bhttp::error::bad_value;
        return;
    }
    switch (name) {
        case bhttp::field::transfer_encoding: {
            transferEncoding_ = true;
            std::string_view rest(value.data(), value.size());
            while (!rest.empty()) {
                const size_t comma = rest.find(',');
                std::string_view element = rest.substr(0, comma);
                rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
                element = trimBlanks(element.substr(0, element.find(';')));
                if (element.empty()) continue;  // empty list elements are allowed
                // chunked is applied once, last; anything after it is a coding
                // whose end nobody could find.
                if (chunkedLast_ || !knownTransferCoding(element)) badTransferCoding_ = true;
                chunkedLast_ = boost::beast::iequals(element, "chunked");
            }
            break;
        }
        case bhttp::field::content_length:
            contentLength_ = true;
            break;
        case bhttp::field::expect:
            expectContinue = expectContinue || boost::beast::iequals(value, "100-continue");
            break;
        case bhttp::field::host:
            hostFields++;
            host.assign(value.data(), value.size());
            break;
        case bhttp::field::accept_encoding:
            keep(acceptEncoding, value);
            break;
        case bhttp::field::if_none_match:
            keep(ifNoneMatch, value);
            break;
        case bhttp::field::authorization:
            keep(authorization, value);
            break;
        case bhttp::field::origin:
            keep(origin, value);
            break;
        default:
            break;
    }
}

bool parseTarget(std::string_view target, Request& r) {
    if (target == "*") {
        r.path = "*";
        return true;
    }
    if (target.empty()) return false;
    if (target.front() != '/') {
        // absolute-form: scheme "://" authority path
        const size_t scheme = target.find("://");
        if (scheme == std::string_view::npos || scheme == 0) return false;
        const size_t pathStart = target.find_first_of("/?", scheme + 3);
        target =
            pathStart == std::string_view::npos ? std::string_view{} : target.substr(pathStart);
    }
    std::string_view rawPath = target;
    const size_t q = target.find('?');
    if (q != std::string_view::npos) {
        rawPath = target.substr(0, q);
        r.rawQuery = std::string(target.substr(q + 1));
    }
    auto decoded = percentDecode(rawPath);
    if (!decoded) return false;
    r.path = std::move(*decoded);
    return true;
}

}  // namespace hm::http
