// The parsers of the tools' output: the first byte picks the tool, the rest
// is what it printed.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/disk.h"
#include "host/docker.h"
#include "host/gpu.h"
#include "host/identity.h"
#include "host/logs.h"
#include "host/network.h"
#include "host/packages.h"
#include "host/processes.h"
#include "host/summary.h"
#include "host/temperature.h"
#include "host/text.h"

namespace {
void mustBeFinite(double v) {
    if (!std::isfinite(v)) __builtin_trap();
}
}  // namespace

// The first byte modulo 6 picks the parser; cases 0 to 4 are named, and the default handles only
// 5.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t pick = data[0] % 6;
    const std::string_view out(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (pick) {
        case 0: {  // ps aux
            // Called with 16.0 and 0 as its further arguments. At most five entries, each with a
            // command of at most 53 characters, a non-empty name and finite figures.
            const auto list = hm::host::parseTopProcesses(out, 16.0, 0);
            if (list.size() > 5) __builtin_trap();
            for (const auto& p : list) {
                if (p.Command.size() > 53 || p.Name.empty()) __builtin_trap();
                mustBeFinite(p.CPU);
                mustBeFinite(p.Memory);
                mustBeFinite(p.MemoryMB);
            }
            break;
        }
        case 1: {  // nvidia-smi
            for (const auto& g : hm::host::parseGPUList(out)) {
                mustBeFinite(g.UtilizationPercent);
                mustBeFinite(g.Temperature);
                // Every GPU the parser returns must carry status "ok".
                if (g.Status != "ok") __builtin_trap();
            }
            break;
        }
        case 2: {  // ip addr show
            // The result may be empty, but never holds a prefix length or more than one word.
            const std::string ip = hm::host::firstIPv4(out);
            if (ip.find('/') != std::string::npos || hm::host::words(ip).size() > 1)
                __builtin_trap();
            break;
        }
        case 3: {  // docker list queries
            for (const auto& name : hm::host::parseNameList(out, true)) {
                if (name.empty() || name == "<none>:<none>" || hm::host::trim(name) != name) {
                    __builtin_trap();
                }
            }
            break;
        }
        case 4: {  // dpkg -l, rpm -qa, pacman -Q
            // Neither count may be negative for any output.
            if (hm::host::countDpkgInstalled(out) < 0 || hm::host::countListedLines(out) < 0) {
                __builtin_trap();
            }
            break;
        }
        default: {  // journalctl
            // Every journal line the parser returns must be non-empty.
            for (const auto& line : hm::host::parseJournal(out)) {
                if (line.empty()) __builtin_trap();
            }
            break;
        }
    }
    return 0;
}
