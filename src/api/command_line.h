#pragma once
// The command line: the node exporter 1.5's flags, spelled and read as it
// reads them (--flag=value or --flag value, --[no-]flag for switches, a
// flag given twice refused unless it repeats), so that a unit, a container
// command or a configuration role written for it starts this service
// unchanged; and the service's own --hash-password. Without flags the
// environment's HOST, PORT and WEB_CONFIG apply as they always have; a
// flag wins over its variable.

#include <optional>
#include <string>
#include <vector>

#include "api/telemetry.h"
#include "metrics/settings.h"

namespace hm::api {

struct CommandLine {
    enum class Action { serve, help, version, hashPassword };
    Action action = Action::serve;

    // "host:port" each; empty: HOST and PORT.
    std::vector<std::string> listenAddresses;
    // Listen on the sockets systemd hands over instead.
    bool systemdSocket = false;
    // The web configuration file; nullopt: WEB_CONFIG.
    std::optional<std::string> webConfig;
    std::string telemetryPath = "/metrics";
    int maxRequests = 40;
    // Where the host's filesystems are (the container's view of the host).
    std::string procfs = "/proc", sysfs = "/sys", rootfs = "/", udevData = "/run/udev/data";
    // How long a filesystem's statistics may take before it counts as stuck.
    std::chrono::milliseconds mountTimeout{5000};
    metrics::Settings settings = metrics::Settings::defaults();
    // Lines for the log once it starts (deprecated flags used).
    std::vector<std::string> warnings;
};

// The parsed command line, or nullopt with error set to the one line to
// print ("hostmon: error: ..."). Nothing is opened or bound; paths are
// checked to exist.
std::optional<CommandLine> parseCommandLine(int argc, const char* const* argv,
                                            std::string& error);

// The --help text.
std::string helpText();

}  // namespace hm::api
