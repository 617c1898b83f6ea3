// The distribution, from os-release.

#include "host/kernel/os_release.h"
#include "host/text.h"
#include "metrics/node/collectors.h"

namespace hm::metrics {

// Reads /etc/os-release and falls back to /usr/lib/os-release only when the first cannot be read.
// Fails only when neither can be read, so a file that lacks some keys still yields both series,
// with empty labels for those keys.
bool collectOs(ScrapeFiles& files, Families& out) {
    auto text = files.read("/etc/os-release");
    if (!text) text = files.read("/usr/lib/os-release");
    if (!text) return false;
    const auto fields = host::parseOSRelease(*text);
    // The lookup's result is ignored, so the label is whatever v holds after the call, and v
    // starts empty.
    const auto value = [&](const char* key) {
        std::string v;
        host::osReleaseValue(fields, key, v);
        return v;
    };
    out.gauge("node_os_info",
              "A metric with a constant '1' value labeled by build_id, id, id_like, image_id, "
              "image_version, name, pretty_name, variant, variant_id, version, version_codename, "
              "version_id.",
              1,
              {{"build_id", value("BUILD_ID")},
               {"id", value("ID")},
               {"id_like", value("ID_LIKE")},
               {"image_id", value("IMAGE_ID")},
               {"image_version", value("IMAGE_VERSION")},
               {"name", value("NAME")},
               {"pretty_name", value("PRETTY_NAME")},
               {"variant", value("VARIANT")},
               {"variant_id", value("VARIANT_ID")},
               {"version", value("VERSION")},
               {"version_codename", value("VERSION_CODENAME")},
               {"version_id", value("VERSION_ID")}});
    // The major.minor part of VERSION_ID ("12", "22.04", "9.3" of "9.3.2").
    const std::string id = value("VERSION_ID");
    // Worked cases: "9.3.2" gives "9.3" and "22." gives "22". A VERSION_ID that is empty or does
    // not start with a digit skips the parse, so version stays 0.
    size_t i = 0;
    double version = 0;
    if (skipDigits(id, i)) {
        size_t end = i;
        if (end < id.size() && id[end] == '.') {
            size_t j = end + 1;
            // The minor part is taken only if digits follow the point, so "22." keeps end at the
            // point and parses "22".
            if (skipDigits(id, j)) end = j;
        }
        host::parseFloat(std::string_view(id).substr(0, end), version);
    }
    out.gauge("node_os_version", "Metric containing the major.minor part of the OS version.",
              version,
              {{"id", value("ID")}, {"id_like", value("ID_LIKE")}, {"name", value("NAME")}});
    return true;
}

}  // namespace hm::metrics
