#include "host/systemd.h"

#include <dlfcn.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <string_view>
#include <type_traits>

namespace hm::host {

namespace {

constexpr const char* kDestination = "org.freedesktop.systemd1";
constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
constexpr const char* kManager = "org.freedesktop.systemd1.Manager";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
// Calls in flight at once: enough to hide the round trips, few enough that
// a host with thousands of units does not flood the manager's queue.
constexpr size_t kWindow = 256;

// libsystemd is opened on the first conversation, not linked: it brings
// its compression and crypto libraries, half a megabyte of resident memory
// an idle service (or one on a host without systemd) has no use for.
struct SdBus {
    decltype(&::sd_bus_new) busNew;
    decltype(&::sd_bus_set_address) setAddress;
    decltype(&::sd_bus_set_bus_client) setBusClient;
    decltype(&::sd_bus_start) start;
    decltype(&::sd_bus_close_unref) closeUnref;
    decltype(&::sd_bus_message_new_method_call) newMethodCall;
    decltype(&::sd_bus_message_append) append;
    decltype(&::sd_bus_call_async) callAsync;
    decltype(&::sd_bus_process) process;
    decltype(&::sd_bus_wait) wait;
    decltype(&::sd_bus_message_is_method_error) isMethodError;
    decltype(&::sd_bus_message_ref) messageRef;
    decltype(&::sd_bus_message_unref) messageUnref;
    decltype(&::sd_bus_message_read) read;
    decltype(&::sd_bus_message_read_basic) readBasic;
    decltype(&::sd_bus_message_enter_container) enterContainer;
};

// nullptr when the library (or one of its functions) is not there.
const SdBus* sdBus() {
    static const SdBus* loaded = [] () -> const SdBus* {
        void* lib = ::dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) return nullptr;
        static SdBus f;
        bool all = true;
        auto load = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib, name));
            all = all && fn != nullptr;
        };
        load(f.busNew, "sd_bus_new");
        load(f.setAddress, "sd_bus_set_address");
        load(f.setBusClient, "sd_bus_set_bus_client");
        load(f.start, "sd_bus_start");
        load(f.closeUnref, "sd_bus_close_unref");
        load(f.newMethodCall, "sd_bus_message_new_method_call");
        load(f.append, "sd_bus_message_append");
        load(f.callAsync, "sd_bus_call_async");
        load(f.process, "sd_bus_process");
        load(f.wait, "sd_bus_wait");
        load(f.isMethodError, "sd_bus_message_is_method_error");
        load(f.messageRef, "sd_bus_message_ref");
        load(f.messageUnref, "sd_bus_message_unref");
        load(f.read, "sd_bus_message_read");
        load(f.readBasic, "sd_bus_message_read_basic");
        load(f.enterContainer, "sd_bus_message_enter_container");
        return all ? &f : nullptr;  // the library stays loaded for the process
    }();
    return loaded;
}

struct MessageUnref {
    void operator()(sd_bus_message* m) const { sdBus()->messageUnref(m); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

}  // namespace

struct SystemdManager::State {
    sd_bus* bus = nullptr;
    std::chrono::steady_clock::time_point deadline;
    bool broken = false;  // ran out of time or lost the connection

    ~State() { close(); }

    // Closing never waits for the peer; replies still owed are dropped with
    // their slots, unseen.
    void close() {
        if (bus != nullptr) sdBus()->closeUnref(bus);
        bus = nullptr;
    }

    // Ends the conversation at once: the calls in flight go with the
    // connection while the replies' storage they point into still exists.
    bool fail() {
        broken = true;
        close();
        return false;
    }

    uint64_t remainingMicros() const {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return 0;
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(left).count()) + 1;
    }

    Message call(const char* path, const char* interface, const char* member) {
        sd_bus_message* m = nullptr;
        if (broken || sdBus()->newMethodCall(bus, &m, kDestination, path, interface, member) < 0) return nullptr;
        return Message(m);
    }

    // Sends the calls and collects a reply for each (an error reply is a
    // reply); false when the connection failed or the deadline passed.
    bool exchange(std::vector<Message>& calls, std::vector<Message>& replies) {
        if (broken) return false;
        struct Slot {
            std::vector<Message>* replies;
            size_t index;
            size_t* waiting;
        };
        replies.clear();
        replies.resize(calls.size());
        std::vector<Slot> slots(calls.size());
        size_t sent = 0, waiting = 0;
        auto onReply = [](sd_bus_message* m, void* userdata, sd_bus_error*) -> int {
            auto* s = static_cast<Slot*>(userdata);
            (*s->replies)[s->index] = Message(sdBus()->messageRef(m));
            --*s->waiting;
            return 1;
        };
        while (sent < calls.size() || waiting > 0) {
            while (sent < calls.size() && waiting < kWindow) {
                const uint64_t left = remainingMicros();
                slots[sent] = {&replies, sent, &waiting};
                if (left == 0 || sdBus()->callAsync(bus, nullptr, calls[sent].get(), onReply, &slots[sent], left) < 0) {
                    return fail();
                }
                ++sent;
                ++waiting;
            }
            const int r = sdBus()->process(bus, nullptr);
            if (r < 0) return fail();
            if (r > 0) continue;
            const uint64_t left = remainingMicros();
            if (left == 0 || sdBus()->wait(bus, left) < 0) return fail();
        }
        return true;
    }

    Message single(Message m) {
        std::vector<Message> calls, replies;
        calls.push_back(std::move(m));
        if (!exchange(calls, replies) || sdBus()->isMethodError(replies[0].get(), nullptr)) return nullptr;
        return std::move(replies[0]);
    }
};

SystemdManager::SystemdManager(std::unique_ptr<State> state) : state_(std::move(state)) {}
SystemdManager::~SystemdManager() = default;

std::unique_ptr<SystemdManager> SystemdManager::connect(const std::vector<SystemdEndpoint>& endpoints,
                                                        std::chrono::steady_clock::time_point deadline) {
    for (const auto& e : endpoints) {
        // A socket that is not there is no manager: the library is not even
        // loaded on a host without one.
        constexpr std::string_view kUnixPath = "unix:path=";
        if (e.address.starts_with(kUnixPath) && ::access(e.address.c_str() + kUnixPath.size(), F_OK) != 0) {
            continue;
        }
        if (sdBus() == nullptr) return nullptr;  // no libsystemd: no manager to ask
        auto state = std::make_unique<State>();
        state->deadline = deadline;
        if (sdBus()->busNew(&state->bus) < 0) return nullptr;
        // The connection is made at once (a local socket that refuses says
        // so now); the authentication and, on a bus, the Hello finish while
        // the first call is under way, within the same deadline.
        if (sdBus()->setAddress(state->bus, e.address.c_str()) < 0 ||
            sdBus()->setBusClient(state->bus, e.bus ? 1 : 0) < 0 || sdBus()->start(state->bus) < 0) {
            continue;
        }
        return std::unique_ptr<SystemdManager>(new SystemdManager(std::move(state)));
    }
    return nullptr;
}

std::optional<std::string> SystemdManager::managerString(const char* property) {
    Message m = state_->call(kManagerPath, kProperties, "Get");
    if (!m || sdBus()->append(m.get(), "ss", kManager, property) < 0) return std::nullopt;
    Message reply = state_->single(std::move(m));
    const char* value = nullptr;
    if (!reply || sdBus()->read(reply.get(), "v", "s", &value) < 0 || value == nullptr) return std::nullopt;
    return std::string(value);
}

std::optional<std::vector<SystemdUnit>> SystemdManager::listUnits() {
    Message reply = state_->single(state_->call(kManagerPath, kManager, "ListUnits"));
    if (!reply || sdBus()->enterContainer(reply.get(), 'a', "(ssssssouso)") < 0) return std::nullopt;
    std::vector<SystemdUnit> units;
    for (;;) {
        const char *name, *description, *load, *active, *sub, *followed, *path, *jobType, *jobPath;
        uint32_t jobId;
        const int r = sdBus()->read(reply.get(), "(ssssssouso)", &name, &description, &load, &active,
                                          &sub, &followed, &path, &jobId, &jobType, &jobPath);
        if (r < 0) return std::nullopt;
        if (r == 0) break;
        units.push_back({name, load, active, path});
    }
    return units;
}

std::optional<std::vector<SystemdValue>> SystemdManager::properties(const std::vector<SystemdQuery>& queries) {
    std::vector<Message> calls, replies;
    calls.reserve(queries.size());
    for (const auto& q : queries) {
        Message m = state_->call(q.path.c_str(), kProperties, "Get");
        if (!m || sdBus()->append(m.get(), "ss", q.interface, q.property) < 0) return std::nullopt;
        calls.push_back(std::move(m));
    }
    if (!state_->exchange(calls, replies)) return std::nullopt;
    std::vector<SystemdValue> values(queries.size());
    for (size_t i = 0; i < queries.size(); i++) {
        sd_bus_message* r = replies[i].get();
        if (sdBus()->isMethodError(r, nullptr)) continue;
        const char signature[2] = {queries[i].type, '\0'};
        if (sdBus()->enterContainer(r, 'v', signature) <= 0) continue;
        if (queries[i].type == 's') {
            const char* s = nullptr;
            if (sdBus()->readBasic(r, 's', &s) > 0 && s != nullptr) values[i] = std::string(s);
        } else if (queries[i].type == 'u') {
            uint32_t u = 0;
            if (sdBus()->readBasic(r, 'u', &u) > 0) values[i] = static_cast<uint64_t>(u);
        } else {
            uint64_t t = 0;
            if (sdBus()->readBasic(r, 't', &t) > 0) values[i] = t;
        }
    }
    return values;
}

}  // namespace hm::host
