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
}  // namespace

void RequestParser::on_field_impl(bhttp::field name, string_view, string_view value,
                                  error_code& ec) {
    ec = {};
    switch (name) {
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
