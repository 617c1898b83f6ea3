#pragma once
// Reading one request off a connection: the header parser the sessions use
// and the request-target rules.

#include <boost/beast/http/basic_parser.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/types.h"

namespace hm::http {

// Keeps only what the service uses of a request (method, target, version
// and the few fields it negotiates on); other header fields and body bytes
// are looked at for framing and keep-alive and then dropped, so neither is
// ever held whole in memory. Beast's own request parser with `fields` caps a
// field or the target at 64 KiB, below the service's 1 MiB header limit.
class RequestParser : public boost::beast::http::basic_parser<true> {
  public:
    std::string method;
    std::string target;
    unsigned version = 11;
    bool expectContinue = false;
    unsigned hostFields = 0;
    // Repeated fields are joined with ", "; bounded by the header limit.
    std::string acceptEncoding;
    std::string ifNoneMatch;
    std::string authorization;
    std::string origin;
    std::string host;

  private:
    using string_view = boost::beast::string_view;
    using error_code = boost::beast::error_code;

    void on_request_impl(boost::beast::http::verb, string_view methodText, string_view targetText,
                         int v, error_code& ec) override;
    void on_response_impl(int, string_view, int, error_code& ec) override;
    void on_field_impl(boost::beast::http::field name, string_view, string_view value,
                       error_code& ec) override;
    void on_header_impl(error_code& ec) override;
    void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code& ec) override {
        ec = {};
    }
    std::size_t on_body_impl(string_view body, error_code& ec) override {
        ec = {};
        return body.size();
    }
    void on_chunk_header_impl(std::uint64_t, string_view, error_code& ec) override { ec = {}; }
    std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code& ec) override {
        ec = {};
        return body.size();
    }
    void on_finish_impl(error_code& ec) override { ec = {}; }

    // Framing the service does not take on trust (RFC 9112): a transfer
    // coding it does not know or a final coding other than chunked (the
    // body's end would be unknown, and a proxy in front may read it
    // otherwise), Transfer-Encoding beside Content-Length, and obsolete line
    // folding. Each ends the parse with an error, answered 400.
    bool transferEncoding_ = false;
    bool chunkedLast_ = false;  // chunked seen, and nothing after it yet
    bool badTransferCoding_ = false;
    bool contentLength_ = false;
};

// Splits a request target (origin-form, absolute-form or "*") into the
// percent-decoded path and the raw query. False when it is none of those
// forms or its path does not decode.
bool parseTarget(std::string_view target, Request& r);

}  // namespace hm::http
