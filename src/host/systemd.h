#pragma once
// The systemd manager over D-Bus (sd-bus): its version and state, its
// units, and properties of many units asked at once. Every exchange is
// driven here without blocking, against one deadline for the whole
// conversation: a manager that is stuck, or a socket that accepts and never
// answers, costs a scrape at most that long.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace hm::host {

// Where a manager may answer: its private socket (root only, no bus daemon
// between) or the system bus.
struct SystemdEndpoint {
    std::string address;  // a D-Bus address: "unix:path=/run/systemd/private"
    bool bus = false;     // a message bus (Hello, destination) rather than the manager itself
};

// The running machine's endpoints, in the order to try them.
std::vector<SystemdEndpoint> systemdEndpoints();

struct SystemdUnit {
    std::string name;
    std::string loadState;    // "loaded", "not-found", ...
    std::string activeState;  // "active", "failed", ...
    std::string path;         // the unit's object path
};

// A property asked of a unit object: its interface, name and D-Bus type
// ('s', 'u' or 't').
struct SystemdQuery {
    std::string path;
    const char* interface;
    const char* property;
    char type;
};
using SystemdValue = std::variant<std::monostate, std::string, uint64_t>;

class SystemdManager {
  public:
    // The first endpoint that accepts the connection; nullptr when none
    // does. The deadline covers everything asked of the manager after.
    static std::unique_ptr<SystemdManager> connect(const std::vector<SystemdEndpoint>& endpoints,
                                                   std::chrono::steady_clock::time_point deadline);
    ~SystemdManager();
    SystemdManager(const SystemdManager&) = delete;
    SystemdManager& operator=(const SystemdManager&) = delete;

    // A string property of the manager ("Version", "SystemState").
    std::optional<std::string> managerString(const char* property);
    // ListUnits: every unit loaded in the manager.
    std::optional<std::vector<SystemdUnit>> listUnits();
    // The properties, one answer each, in order: the value, or monostate
    // where the manager answered with an error (a property older releases
    // lack). nullopt when the conversation failed or ran out of time.
    std::optional<std::vector<SystemdValue>> properties(const std::vector<SystemdQuery>& queries);

  private:
    struct State;
    explicit SystemdManager(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace hm::host
