// The access module: one loaded web configuration, kept current while the
// service runs. Built as hostmon-access.so; its two entry points are C
// functions the service looks up after loading it.

#include "access/module.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <variant>

#include "access/guard.h"
#include "access/password.h"
#include "access/web_config.h"
#include "http/tls.h"
#include "log/log.h"

namespace hm::access {
namespace {

// What tells a file changed: its identity, size and modification time.
std::string fingerprint(const std::vector<std::string>& files) {
    // One entry per file, in the list's order. A change in inode, size or modification time (to
    // the nanosecond), or a file appearing or vanishing, changes the string. Example:
    // "a.yml:12,310,5.0;" followed by "key.pem:missing;". The inode part catches a file replaced
    // by rename even when its size and time stay the same.
    std::string out;
    for (const auto& f : files) {
        struct stat st {};
        if (::stat(f.c_str(), &st) != 0) {
            out += f + ":missing;";
            continue;
        }
        out += f + ":" + std::to_string(st.st_ino) + "," + std::to_string(st.st_size) + "," +
               std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ";";
    }
    return out;
}

AnswerRules answerRules(const WebConfig& c) {
    // The order of the braces follows AnswerRules' fields: process arguments first, then system
    // logs.
    return {c.rules.redactProcessArguments, c.rules.redactSystemLogs};
}

class AccessModule : public Module {
  public:
    AccessModule(std::string path, WebConfig config, std::shared_ptr<http::TlsTransport> tls)
        : path_(std::move(path)),
          policy_(makePolicy(config)),
          tls_(std::move(tls)),
          files_(config.files),
          seen_(fingerprint(config.files)),
          rules_(answerRules(config)) {}

    http::Handler guard(http::Handler next) override {
        // Each request calls the lambda, which loads the current policy atomically. A reload's
        // store is seen by the next request, while a request already running keeps its own
        // shared_ptr. The lambda holds this, so the handler must not outlive the module.
        return access::guard([this] { return policy_.load(); }, std::move(next));
    }

    bool mayBlock(const http::Request& r) const override {
        return access::mayBlock(*policy_.load(), r);
    }

    std::shared_ptr<http::Transport> transport() override { return tls_; }

    void watch(std::function<void(const AnswerRules&)> apply) override {
        apply_ = std::move(apply);
        // The rules are applied once before the watcher starts, so the caller has them even if the
        // file never changes.
        apply_(rules_);
        // The detached thread uses this for the rest of the process's life and is the only caller
        // of check().
        std::thread([this] {
            for (;;) {
                std::this_thread::sleep_for(kPoll);
                check();
            }
        }).detach();
    }

    // Changes are noticed within about one poll interval.
    static constexpr std::chrono::seconds kPoll{1};

  private:
    // Reloads when the file or a file it names changed. A file that does
    // not load leaves the last good one in force and says why, once per
    // change.
    void check() {
        const std::string now = fingerprint(files_);
        if (now == seen_) return;
        // seen_ is updated before the file is loaded. A bad file is then reported once per change,
        // not again on every poll.
        seen_ = now;
        auto loaded = loadWebConfig(path_);
        if (auto* why = std::get_if<std::string>(&loaded)) {
            log::print("web config: keeping the last good configuration: " + *why);
            return;
        }
        WebConfig& c = std::get<WebConfig>(loaded);
        // The transport was fixed when the service started: a plain-TCP service cannot gain TLS
        // here, nor a TLS one drop it.
        if (c.tls.has_value() != (tls_ != nullptr)) {
            log::print("web config: keeping the last good configuration: web config " + path_ +
                       ": turning TLS on or off needs a restart");
            return;
        }
        if (c.tls) {
            std::string error;
            auto context = http::makeTlsContext(*c.tls, error);
            if (!context) {
                log::print("web config: keeping the last good configuration: " + error);
                return;
            }
            // The new context goes into the existing transport, so new certificates take effect
            // without a restart.
            tls_->replace(std::move(context));
        }
        files_ = c.files;
        // The fingerprint is taken again from the new file list, because the new configuration may
        // name other certificate files.
        seen_ = fingerprint(files_);
        // The new policy is published only after every check above has passed, so a rejected file
        // leaves the old policy, TLS context and file list as they were.
        policy_.store(makePolicy(c));
        rules_ = answerRules(c);
        if (apply_) apply_(rules_);
        log::print("web config: loaded " + path_);
    }

    const std::string path_;
    std::atomic<std::shared_ptr<const Policy>> policy_;
    std::shared_ptr<http::TlsTransport> tls_;
    // seen_ and rules_ are likewise touched only by the constructor and the watcher.
    std::vector<std::string> files_;  // the watcher's alone
    std::string seen_;
    AnswerRules rules_;
    std::function<void(const AnswerRules&)> apply_;
};

}  // namespace
}  // namespace hm::access

// C linkage keeps the name unmangled, so dlsym finds it by kOpenModuleSymbol. The caller owns the
// returned object.
extern "C" hm::access::Module* hostmon_access_open(const std::string& path, std::string& error) {
    using namespace hm;
    auto loaded = access::loadWebConfig(path);
    if (auto* why = std::get_if<std::string>(&loaded)) {
        error = *why;
        return nullptr;
    }
    access::WebConfig& c = std::get<access::WebConfig>(loaded);
    std::shared_ptr<http::TlsTransport> tls;
    if (c.tls) {
        // makeTlsContext fills error itself; the path is put in front of it below.
        auto context = http::makeTlsContext(*c.tls, error);
        if (!context) {
            error = "web config " + path + ": " + error;
            return nullptr;
        }
        tls = std::make_shared<http::TlsTransport>(std::move(context));
    }
    return new access::AccessModule(path, std::move(c), std::move(tls));
}

extern "C" bool hostmon_hash_password(const std::string& password, std::string& out) {
    // An empty result is how hashPassword reports that crypt failed.
    out = hm::access::hashPassword(password, 10);
    if (!out.empty()) return true;
    out = "the system's crypt could not make a bcrypt hash";
    return false;
}
