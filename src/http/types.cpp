#include "http/types.h"

#include <strings.h>

namespace hm::http {
namespace {
bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}
}  // namespace

void Headers::set(std::string_view name, std::string value) {
    remove(name);
    fields_.emplace_back(std::string(name), std::move(value));
}

void Headers::remove(std::string_view name) {
    std::erase_if(fields_, [&](const auto& f) { return sameName(f.first, name); });
}

const std::string* Headers::get(std::string_view name) const {
    for (const auto& f : fields_) {
        if (sameName(f.first, name)) return &f.second;
    }
    return nullptr;
}

void ResponseWriter::writeHeader(int status) {
    if (status_ != 0) return;
    status_ = status;
}

void ResponseWriter::write(std::string_view data) {
    if (status_ == 0) writeHeader(200);
    body_.append(data);
}

void ResponseWriter::adopt(const ResponseWriter& answer) {
    for (const auto& [name, value] : answer.headers_.fields()) headers_.set(name, value);
    writeHeader(answer.status());
    body_ = answer.body_;
    writeError_ = answer.writeError_;
}

ResponseWriter::~ResponseWriter() {
    if (suspension_) {
        std::lock_guard<std::mutex> lock(suspension_->mutex);
        suspension_->gone = true;
    }
}

ResponseWriter::Resume ResponseWriter::suspend() {
    suspension_ = std::make_shared<Suspension>();
    return [this, state = suspension_](const std::function<void(ResponseWriter&)>& fill) {
        {
            // Under the lock the writer cannot go away; once the chain has
            // returned, what sends the answer keeps it alive.
            std::lock_guard<std::mutex> lock(state->mutex);
            if (state->gone) return;
            try {
                fill(*this);
            } catch (...) {
                writeHeader(503);  // out of memory: at least the status
            }
            state->resumed = true;
            if (!state->chainReturned) return;
        }
        complete();
    };
}

void ResponseWriter::whenResumed(std::function<void()> send) {
    {
        std::lock_guard<std::mutex> lock(suspension_->mutex);
        suspension_->chainReturned = true;
        suspension_->send = std::move(send);
        if (!suspension_->resumed) return;
    }
    complete();
}

void ResponseWriter::complete() {
    // Only the second of the two sides gets here: no lock needed. A layer
    // that fails (out of memory) does not keep the answer from going out.
    for (auto& f : suspension_->after) {
        try {
            f(*this);
        } catch (...) {
        }
    }
    suspension_->after.clear();
    auto send = std::move(suspension_->send);
    send();
}

}  // namespace hm::http
