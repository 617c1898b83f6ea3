// Memory errors the EDAC drivers counted, from
// /sys/devices/system/edac/mc/mcN: per controller, and per chip-select row
// (csrowN) with the errors no row could be told for as row "unknown".

#include <cerrno>

#include "host/files.h"
#include "metrics/node/collectors.h"

namespace hm::metrics {

bool collectEdac(ScrapeFiles& files, Families& out) {
    const std::string base = files.host.path("/sys/devices/system/edac/mc");
    // errno is cleared first so that the ENOENT test below reflects only this listing.
    errno = 0;
    const auto controllers = host::listDirectory(base);
    // A missing directory is success with no series; any other listing error fails the collector.
    if (!controllers) return errno == ENOENT;  // no EDAC driver loaded
    for (const auto& c : *controllers) {
        // Only entries named "mc" followed by digits count, and the digits become the controller
        // label ("mc0" → "0").
        const auto digits = digitsAfter(c.name, "mc");
        if (!digits) continue;
        const std::string number(*digits);
        const std::string dir = base + "/" + c.name;
        // Copies the value even when reading failed; callers act only on the returned flag.
        const auto count = [&](const std::string& file, uint64_t& value) {
            const auto a = readUintAttribute(dir + "/" + file);
            value = a.value;
            return a.state == UintAttribute::ok;
        };
        uint64_t ce, ceUnknown, ue, ueUnknown;
        // All four controller files are required. Any failure fails the collector, leaving earlier
        // controllers' series already emitted.
        if (!count("ce_count", ce) || !count("ce_noinfo_count", ceUnknown) ||
            !count("ue_count", ue) || !count("ue_noinfo_count", ueUnknown)) {
            return false;
        }
        const auto row = [&](const std::string& csrow, uint64_t corrected, uint64_t uncorrected) {
            out.counter("node_edac_csrow_correctable_errors_total",
                        "Total correctable memory errors for this csrow.",
                        static_cast<double>(corrected), {{"controller", number}, {"csrow", csrow}});
            out.counter("node_edac_csrow_uncorrectable_errors_total",
                        "Total uncorrectable memory errors for this csrow.",
                        static_cast<double>(uncorrected),
                        {{"controller", number}, {"csrow", csrow}});
        };
        out.counter("node_edac_correctable_errors_total", "Total correctable memory errors.",
                    static_cast<double>(ce), {{"controller", number}});
        out.counter("node_edac_uncorrectable_errors_total", "Total uncorrectable memory errors.",
                    static_cast<double>(ue), {{"controller", number}});
        // Errors not tied to a row are reported as csrow "unknown", ahead of the numbered rows.
        row("unknown", ceUnknown, ueUnknown);
        const auto rows = host::listDirectory(dir);
        if (!rows) return false;
        for (const auto& r : *rows) {
            const auto csrow = digitsAfter(r.name, "csrow");
            if (!csrow) continue;
            uint64_t rowCe, rowUe;
            // Paths are relative to the controller directory, such as "csrow0/ce_count"; a row
            // missing either file fails the collector.
            if (!count(r.name + "/ce_count", rowCe) || !count(r.name + "/ue_count", rowUe))
                return false;
            row(std::string(*csrow), rowCe, rowUe);
        }
    }
    return true;
}

}  // namespace hm::metrics
