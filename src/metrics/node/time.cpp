// The clock, the time zone offset and the clocksources.

#include <ctime>

#include "host/files.h"
#include "host/text.h"
#include "metrics/node/collectors.h"

namespace hm::metrics {

bool collectTime(ScrapeFiles& files, Families& out) {
    const Host& h = files.host;
    struct timespec now {};
    // CLOCK_REALTIME is the wall clock, so the value follows any setting of the system time.
    clock_gettime(CLOCK_REALTIME, &now);
    // Seconds and nanoseconds joined into one fraction: tv_sec 100 and tv_nsec 500000000 give
    // 100.5.
    out.gauge("node_time_seconds", "System time in seconds since epoch (1970).",
              static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9);
    struct tm local {};
    // localtime_r fills tm_gmtoff, the offset east of UTC in seconds, and tm_zone, the zone's
    // abbreviation, for the same instant as node_time_seconds.
    localtime_r(&now.tv_sec, &local);
    out.gauge("node_time_zone_offset_seconds", "System time zone offset in seconds.",
              static_cast<double>(local.tm_gmtoff),
              {{"time_zone", local.tm_zone != nullptr ? local.tm_zone : ""}});
    const std::string base = h.path("/sys/devices/system/clocksource");
    // Without a clocksource directory the clock series are still reported and the collector
    // succeeds.
    if (const auto entries = host::listDirectory(base)) {
        for (const auto& e : *entries) {
            if (!e.name.starts_with("clocksource")) continue;
            // substr(11) drops "clocksource", so "clocksource0" is labelled device="0".
            const std::string device = e.name.substr(11);
            const std::string dir = base + "/" + e.name;
            // The views of words() point into the line: it must outlive them.
            const std::string available = host::readFirstLine(dir + "/available_clocksource");
            // One series of value 1 for each name listed on the line.
            for (const auto name : host::words(available)) {
                out.gauge("node_time_clocksource_available_info",
                          "Available clocksources read from '/sys/devices/system/clocksource'.", 1,
                          {{"clocksource", std::string(name)}, {"device", device}});
            }
            const std::string current(
                host::trim(host::readFirstLine(dir + "/current_clocksource")));
            // No current-clocksource series when the file is missing or blank.
            if (!current.empty()) {
                out.gauge("node_time_clocksource_current_info",
                          "Current clocksource read from '/sys/devices/system/clocksource'.", 1,
                          {{"clocksource", current}, {"device", device}});
            }
        }
    }
    return true;
}

}  // namespace hm::metrics
