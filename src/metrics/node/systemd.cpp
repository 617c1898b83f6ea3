// The systemd manager: its version, whether the system is running, a count
// of units by active state, and for each unit the include and exclude
// patterns keep (loaded ones only) its state, service or mount type, and as
// the switches ask, restarts, start time and tasks; timers' last triggers
// and sockets' connections. Asked over D-Bus (host/systemd.h) within the
// host's deadline; a host where no manager answers has no data.

#include <cstdint>
#include <map>

#include "host/systemd.h"
#include "metrics/node/collectors.h"
#include "metrics/text_format.h"

namespace hm::metrics {

namespace {

using host::SystemdQuery;
using host::SystemdUnit;
using host::SystemdValue;

constexpr const char* kStates[] = {"active", "activating", "deactivating", "inactive", "failed"};

// The manager's state and timer properties came with release 212.
constexpr double kStateVersion = 212;

const char* const kService = "org.freedesktop.systemd1.Service";
const char* const kSocket = "org.freedesktop.systemd1.Socket";

// "252.39-1~deb12u2" -> 252.39: the first run of three or more digits, with
// the digits after a point that follows it.
std::optional<double> versionNumber(std::string_view v) {
    for (size_t i = 0; i < v.size(); i++) {
        size_t j = i;
        while (j < v.size() && v[j] >= '0' && v[j] <= '9') j++;
        if (j - i < 3) {
            i = j;
            continue;
        }
        if (j + 1 < v.size() && v[j] == '.' && v[j + 1] >= '0' && v[j + 1] <= '9') {
            j++;
            while (j < v.size() && v[j] >= '0' && v[j] <= '9') j++;
        }
        return parseGoFloat(v.substr(i, j - i));
    }
    return std::nullopt;
}

const uint64_t* number(const SystemdValue& v) { return std::get_if<uint64_t>(&v); }

}  // namespace

bool collectSystemd(ScrapeFiles& files, Families& out) {
    const Host& h = files.host;
    const Settings& settings = files.settings;
    const auto deadline = std::chrono::steady_clock::now() + h.systemdLimit;
    auto manager = host::SystemdManager::connect(h.systemdEndpoints, deadline);
    if (!manager) return false;  // no manager answers: no data

    // A version that cannot be read is 0, with an empty label.
    const auto versionText = manager->managerString("Version");
    const auto parsed = versionText ? versionNumber(*versionText) : std::nullopt;
    const double version = parsed.value_or(0);
    out.gauge("node_systemd_version", "Detected systemd version", version,
              {{"version", parsed ? *versionText : ""}});

    const auto all = manager->listUnits();
    if (!all) return false;
    std::map<std::string, double> summary;
    for (const char* s : kStates) summary[s] = 0;
    for (const auto& u : *all) summary[u.activeState] += 1;
    for (const auto& [state, count] : summary) {
        out.gauge("node_systemd_units", "Summary of systemd unit states", count, {{"state", state}});
    }

    std::vector<const SystemdUnit*> units;
    for (const auto& u : *all) {
        if (u.loadState == "loaded" && settings.systemdUnitInclude.matches(u.name) &&
            !settings.systemdUnitExclude.matches(u.name)) {
            units.push_back(&u);
        }
    }

    // Every property asked in one exchange; the answers are read back in
    // the order asked.
    std::vector<SystemdQuery> queries;
    struct Asked {
        size_t type = SIZE_MAX, restarts = SIZE_MAX, startTime = SIZE_MAX, tasks = SIZE_MAX, trigger = SIZE_MAX,
               socket = SIZE_MAX;
    };
    std::vector<Asked> asked(units.size());
    auto ask = [&](const SystemdUnit& u, const char* interface, const char* property, char type) {
        queries.push_back({u.path, interface, property, type});
        return queries.size() - 1;
    };
    for (size_t i = 0; i < units.size(); i++) {
        const SystemdUnit& u = *units[i];
        const bool service = u.name.ends_with(".service");
        if (service) {
            asked[i].type = ask(u, kService, "Type", 's');
        } else if (u.name.ends_with(".mount")) {
            asked[i].type = ask(u, "org.freedesktop.systemd1.Mount", "Type", 's');
        }
        if (service && settings.systemdRestartsMetrics) asked[i].restarts = ask(u, kService, "NRestarts", 'u');
        if (settings.systemdStartTimeMetrics && u.activeState == "active") {
            asked[i].startTime = ask(u, "org.freedesktop.systemd1.Unit", "ActiveEnterTimestamp", 't');
        }
        if (service && settings.systemdTaskMetrics) {
            asked[i].tasks = ask(u, kService, "TasksCurrent", 't');
            ask(u, kService, "TasksMax", 't');
        }
        if (version >= kStateVersion && u.name.ends_with(".timer")) {
            asked[i].trigger = ask(u, "org.freedesktop.systemd1.Timer", "LastTriggerUSec", 't');
        }
        if (u.name.ends_with(".socket")) {
            asked[i].socket = ask(u, kSocket, "NAccepted", 'u');
            ask(u, kSocket, "NConnections", 'u');
            ask(u, kSocket, "NRefused", 'u');
        }
    }
    const auto values = manager->properties(queries);
    if (!values) return false;

    for (size_t i = 0; i < units.size(); i++) {
        const SystemdUnit& u = *units[i];
        const Asked& a = asked[i];
        const Labels name{{"name", u.name}};
        std::string type;
        if (a.type != SIZE_MAX) {
            if (const auto* s = std::get_if<std::string>(&(*values)[a.type])) type = *s;
        }
        for (const char* state : kStates) {
            out.gauge("node_systemd_unit_state", "Systemd unit", u.activeState == state ? 1 : 0,
                      {{"name", u.name}, {"state", state}, {"type", type}});
        }
        if (a.restarts != SIZE_MAX) {
            if (const auto* n = number((*values)[a.restarts])) {
                out.counter("node_systemd_service_restart_total", "Service unit count of Restart triggers",
                            static_cast<double>(*n), name);
            }
        }
        if (settings.systemdStartTimeMetrics) {
            // A unit that is not active has no start time: 0.
            const uint64_t* micros = a.startTime == SIZE_MAX ? nullptr : number((*values)[a.startTime]);
            if (a.startTime == SIZE_MAX || micros != nullptr) {
                out.gauge("node_systemd_unit_start_time_seconds",
                          "Start time of the unit since unix epoch in seconds.",
                          micros ? static_cast<double>(*micros) / 1e6 : 0, name);
            }
        }
        if (a.tasks != SIZE_MAX) {
            // The largest number means "no limit" or "not counted".
            const uint64_t* current = number((*values)[a.tasks]);
            const uint64_t* max = number((*values)[a.tasks + 1]);
            if (current && *current != UINT64_MAX) {
                out.gauge("node_systemd_unit_tasks_current", "Current number of tasks per Systemd unit",
                          static_cast<double>(*current), name);
            }
            if (max && *max != UINT64_MAX) {
                out.gauge("node_systemd_unit_tasks_max", "Maximum number of tasks per Systemd unit",
                          static_cast<double>(*max), name);
            }
        }
        if (a.trigger != SIZE_MAX) {
            if (const auto* n = number((*values)[a.trigger])) {
                out.gauge("node_systemd_timer_last_trigger_seconds", "Seconds since epoch of last trigger.",
                          static_cast<double>(*n) / 1e6, name);
            }
        }
        if (a.socket != SIZE_MAX) {
            // Each figure only after the one before it (as the exporter
            // reads them); refused connections came with release 239.
            const uint64_t* accepted = number((*values)[a.socket]);
            const uint64_t* current = number((*values)[a.socket + 1]);
            const uint64_t* refused = number((*values)[a.socket + 2]);
            if (!accepted) continue;
            out.counter("node_systemd_socket_accepted_connections_total",
                        "Total number of accepted socket connections", static_cast<double>(*accepted), name);
            if (!current) continue;
            out.gauge("node_systemd_socket_current_connections", "Current number of socket connections",
                      static_cast<double>(*current), name);
            if (refused) {
                out.gauge("node_systemd_socket_refused_connections_total",
                          "Total number of refused socket connections", static_cast<double>(*refused), name);
            }
        }
    }

    if (version >= kStateVersion) {
        const auto state = manager->managerString("SystemState");
        if (!state) return false;
        out.gauge("node_systemd_system_running",
                  "Whether the system is operational (see 'systemctl is-system-running')",
                  *state == "running" ? 1 : 0);
    }
    return true;
}

}  // namespace hm::metrics
