#include "host/systemd.h"

#include <systemd/sd-bus.h>


namespace hm::host {

namespace {

constexpr const char* kDestination = "org.freedesktop.systemd1";
constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
constexpr const char* kManager = "org.freedesktop.systemd1.Manager";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
// Calls in flight at once: enough to hide the round trips, few enough that
// a host with thousands of units does not flood the manager's queue.
constexpr size_t kWindow = 256;

struct MessageUnref {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

}  // namespace

struct SystemdManager::State {
    sd_bus* bus = nullptr;
    std::chrono::steady_clock::time_point deadline;
    bool broken = false;  // ran out of time or lost the connection

    ~State() {
        // Closing never waits for the peer; replies still owed are dropped
        // with their slots, unseen.
        if (bus != nullptr) sd_bus_close_unref(bus);
    }

    uint64_t remainingMicros() const {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return 0;
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(left).count()) + 1;
    }

    Message call(const char* path, const char* interface, const char* member) {
        sd_bus_message* m = nullptr;
        if (sd_bus_message_new_method_call(bus, &m, kDestination, path, interface, member) < 0) return nullptr;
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
            (*s->replies)[s->index] = Message(sd_bus_message_ref(m));
            --*s->waiting;
            return 1;
        };
        while (sent < calls.size() || waiting > 0) {
            while (sent < calls.size() && waiting < kWindow) {
                const uint64_t left = remainingMicros();
                slots[sent] = {&replies, sent, &waiting};
                if (left == 0 || sd_bus_call_async(bus, nullptr, calls[sent].get(), onReply, &slots[sent], left) < 0) {
                    broken = true;
                    return false;
                }
                ++sent;
                ++waiting;
            }
            const int r = sd_bus_process(bus, nullptr);
            if (r < 0) {
                broken = true;
                return false;
            }
            if (r > 0) continue;
            const uint64_t left = remainingMicros();
            if (left == 0 || sd_bus_wait(bus, left) < 0) {
                broken = true;
                return false;
            }
        }
        return true;
    }

    Message single(Message m) {
        std::vector<Message> calls, replies;
        calls.push_back(std::move(m));
        if (!exchange(calls, replies) || sd_bus_message_is_method_error(replies[0].get(), nullptr)) return nullptr;
        return std::move(replies[0]);
    }
};

SystemdManager::SystemdManager(std::unique_ptr<State> state) : state_(std::move(state)) {}
SystemdManager::~SystemdManager() = default;

std::unique_ptr<SystemdManager> SystemdManager::connect(const std::vector<SystemdEndpoint>& endpoints,
                                                        std::chrono::steady_clock::time_point deadline) {
    for (const auto& e : endpoints) {
        auto state = std::make_unique<State>();
        state->deadline = deadline;
        if (sd_bus_new(&state->bus) < 0) return nullptr;
        // The connection is made at once (a local socket that refuses says
        // so now); the authentication and, on a bus, the Hello finish while
        // the first call is under way, within the same deadline.
        if (sd_bus_set_address(state->bus, e.address.c_str()) < 0 ||
            sd_bus_set_bus_client(state->bus, e.bus ? 1 : 0) < 0 || sd_bus_start(state->bus) < 0) {
            continue;
        }
        return std::unique_ptr<SystemdManager>(new SystemdManager(std::move(state)));
    }
    return nullptr;
}

std::optional<std::string> SystemdManager::managerString(const char* property) {
    Message m = state_->call(kManagerPath, kProperties, "Get");
    if (!m || sd_bus_message_append(m.get(), "ss", kManager, property) < 0) return std::nullopt;
    Message reply = state_->single(std::move(m));
    const char* value = nullptr;
    if (!reply || sd_bus_message_read(reply.get(), "v", "s", &value) < 0 || value == nullptr) return std::nullopt;
    return std::string(value);
}

std::optional<std::vector<SystemdUnit>> SystemdManager::listUnits() {
    Message reply = state_->single(state_->call(kManagerPath, kManager, "ListUnits"));
    if (!reply || sd_bus_message_enter_container(reply.get(), 'a', "(ssssssouso)") < 0) return std::nullopt;
    std::vector<SystemdUnit> units;
    for (;;) {
        const char *name, *description, *load, *active, *sub, *followed, *path, *jobType, *jobPath;
        uint32_t jobId;
        const int r = sd_bus_message_read(reply.get(), "(ssssssouso)", &name, &description, &load, &active,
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
        if (!m || sd_bus_message_append(m.get(), "ss", q.interface, q.property) < 0) return std::nullopt;
        calls.push_back(std::move(m));
    }
    if (!state_->exchange(calls, replies)) return std::nullopt;
    std::vector<SystemdValue> values(queries.size());
    for (size_t i = 0; i < queries.size(); i++) {
        sd_bus_message* r = replies[i].get();
        if (sd_bus_message_is_method_error(r, nullptr)) continue;
        const char signature[2] = {queries[i].type, '\0'};
        if (sd_bus_message_enter_container(r, 'v', signature) <= 0) continue;
        if (queries[i].type == 's') {
            const char* s = nullptr;
            if (sd_bus_message_read_basic(r, 's', &s) > 0 && s != nullptr) values[i] = std::string(s);
        } else if (queries[i].type == 'u') {
            uint32_t u = 0;
            if (sd_bus_message_read_basic(r, 'u', &u) > 0) values[i] = static_cast<uint64_t>(u);
        } else {
            uint64_t t = 0;
            if (sd_bus_message_read_basic(r, 't', &t) > 0) values[i] = t;
        }
    }
    return values;
}

}  // namespace hm::host
