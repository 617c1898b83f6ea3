#pragma once
// What a handler sees of one request and how it answers. The whole answer is
// built in memory and sent by the server after the handler chain returns.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hm::http {

struct Request {
    std::string method;     // as received, case preserved
    std::string path;       // percent-decoded, without the query
    std::string rawQuery;   // as received, without the '?'
    unsigned version = 11;  // 10 for HTTP/1.0, 11 for HTTP/1.1
    // The only header fields kept (all others are dropped while parsing);
    // repeated fields are joined with ", ".
    std::string acceptEncoding;
    std::string ifNoneMatch;
    std::string authorization;
    std::string origin;
    std::string host;  // the Host field's value
    // The client's address ("203.0.113.7:51234"), filled only when the
    // server is asked to (ServerOptions::peerAddress).
    std::string peer;
};

class Headers {
  public:
    // Replaces every earlier value of the field (names compare case-insensitively).
    void set(std::string_view name, std::string value);
    void remove(std::string_view name);
    const std::string* get(std::string_view name) const;
    const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

  private:
    std::vector<std::pair<std::string, std::string>> fields_;
};

class ResponseWriter {
  public:
    // Changes made after the status was written have no effect.
    Headers& header() {
        if (status_ != 0) {
            late_ = Headers();
            return late_;
        }
        return headers_;
    }
    // Fixes the status; later calls are ignored, as are header changes after it.
    void writeHeader(int status);
    // Appends to the body; writes the status 200 first when none was written.
    void write(std::string_view data);

    // Called by the server when sending the body to the client fails.
    void onBodyWriteError(std::function<void(const std::string&)> f) { writeError_ = std::move(f); }

    int status() const { return status_ == 0 ? 200 : status_; }
    const Headers& finalHeaders() const { return headers_; }
    // The answer's fields, also after its status was written: for the
    // layers around the handlers that amend every answer (the access
    // rules), never for a handler.
    Headers& amendHeaders() { return headers_; }
    const std::string& body() const { return body_; }
    std::string& mutableBody() { return body_; }
    void reportWriteError(const std::string& what) const {
        if (writeError_) writeError_(what);
    }

    // Takes the status, fields and body of an answer made elsewhere, as if
    // its handler had written them here (fields set earlier stay first).
    void adopt(const ResponseWriter& answer);

    // A handler whose answer is made elsewhere (a collection another
    // request started) suspends it and returns at once, holding no thread.
    // Whoever makes the answer calls the function returned, once, from any
    // thread, with what writes the answer into this writer; that runs
    // unless the request is gone meanwhile (its connection failed), and the
    // answer is then sent.
    using Resume = std::function<void(const std::function<void(ResponseWriter&)>& fill)>;
    Resume suspend();
    bool suspended() const { return suspension_ != nullptr; }
    // For the layers around the handlers: runs f(*this) once the answer is
    // complete: at once, or when a suspended answer is resumed (innermost
    // layer first). Whatever f refers to must live as long as the request.
    template <class F>
    void whenComplete(F&& f) {
        if (!suspension_) {
            f(*this);
            return;
        }
        std::lock_guard<std::mutex> lock(suspension_->mutex);
        suspension_->after.emplace_back(std::forward<F>(f));
    }
    // For the server, once the handler chain has returned a suspended
    // answer: send runs when it is complete (at once if it already is).
    void whenResumed(std::function<void()> send);

    // Not copied: a copy would share the suspension, and its end would
    // tell the one resuming that the request had gone (adopt() copies an
    // answer's contents). Moved only before it is suspended.
    ResponseWriter() = default;
    ResponseWriter(const ResponseWriter&) = delete;
    ResponseWriter& operator=(const ResponseWriter&) = delete;
    ResponseWriter(ResponseWriter&&) = default;
    ResponseWriter& operator=(ResponseWriter&&) = default;
    ~ResponseWriter();

  private:
    int status_ = 0;
    Headers headers_;
    Headers late_;  // absorbs changes made after the status was written
    std::string body_;
    std::function<void(const std::string&)> writeError_;

    struct Suspension {
        std::mutex mutex;
        bool gone = false;  // the writer no longer exists
        bool resumed = false;
        bool chainReturned = false;
        std::vector<std::function<void(ResponseWriter&)>> after;
        std::function<void()> send;
    };
    // Both the resumption and the chain's return have happened: the layers
    // finish, and the answer goes out.
    void complete();
    std::shared_ptr<Suspension> suspension_;
};

using Handler = std::function<void(ResponseWriter&, const Request&)>;

}  // namespace hm::http
