// Batteries, mains and USB supplies from /sys/class/power_supply: the
// numeric properties in SI units (the kernel's micro-units and tenths of a
// degree converted), and an info series labelled with the text ones.

#include <cerrno>

#include "host/files.h"
#include "metrics/node/collectors.h"
#include "metrics/text_format.h"

namespace hm::metrics {

namespace {

// One numeric sysfs file, the suffix of its series name, and the divisor that converts it. For
// example, voltage_now in microvolts, 12345000 / 1e6, gives 12.345, and temp in tenths of a
// degree, 315 / 10, gives 31.5.
struct Property {
    const char* file;
    const char* series;
    double divisor;  // the file's unit per the series' unit
};

// In the order of the series' names.
constexpr Property kNumeric[] = {
    {"authentic", "authentic", 1},
    {"calibrate", "calibrate", 1},
    {"capacity", "capacity", 1},
    {"capacity_alert_max", "capacity_alert_max", 1},
    {"capacity_alert_min", "capacity_alert_min", 1},
    {"charge_now", "charge_ampere", 1e6},
    {"charge_control_limit", "charge_control_limit", 1e6},
    {"charge_control_limit_max", "charge_control_limit_max", 1e6},
    {"charge_counter", "charge_counter", 1e6},
    {"charge_empty", "charge_empty", 1e6},
    {"charge_empty_design", "charge_empty_design", 1e6},
    {"charge_full", "charge_full", 1e6},
    {"charge_full_design", "charge_full_design", 1e6},
    {"charge_term_current", "charge_term_current", 1e6},
    {"constant_charge_current", "constant_charge_current", 1e6},
    {"constant_charge_current_max", "constant_charge_current_max", 1e6},
    {"constant_charge_voltage", "constant_charge_voltage", 1e6},
    {"constant_charge_voltage_max", "constant_charge_voltage_max", 1e6},
    {"current_now", "current_ampere", 1e6},
    {"current_boot", "current_boot", 1e6},
    {"current_max", "current_max", 1e6},
    {"cycle_count", "cyclecount", 1},
    {"energy_empty", "energy_empty", 1e6},
    {"energy_empty_design", "energy_empty_design", 1e6},
    {"energy_full", "energy_full", 1e6},
    {"energy_full_design", "energy_full_design", 1e6},
    {"energy_now", "energy_watthour", 1e6},
    {"input_current_limit", "input_current_limit", 1e6},
    {"online", "online", 1},
    {"power_now", "power_watt", 1e6},
    {"precharge_current", "precharge_current", 1e6},
    {"present", "present", 1},
    {"temp_alert_max", "temp_alert_max_celsius", 10},
    {"temp_alert_min", "temp_alert_min_celsius", 10},
    {"temp_ambient", "temp_ambient_celsius", 10},
    {"temp_ambient_max", "temp_ambient_max_celsius", 10},
    {"temp_ambient_min", "temp_ambient_min_celsius", 10},
    {"temp", "temp_celsius", 10},
    {"temp_max", "temp_max_celsius", 10},
    {"temp_min", "temp_min_celsius", 10},
    {"time_to_empty_now", "time_to_empty_seconds", 1},
    {"time_to_full_now", "time_to_full_seconds", 1},
    {"voltage_boot", "voltage_boot", 1e6},
    {"voltage_max", "voltage_max", 1e6},
    {"voltage_max_design", "voltage_max_design", 1e6},
    {"voltage_min", "voltage_min", 1e6},
    {"voltage_min_design", "voltage_min_design", 1e6},
    {"voltage_ocv", "voltage_ocv", 1e6},
    {"voltage_now", "voltage_volt", 1e6},
};

// The text properties, each a label of the info series (in label order).
constexpr const char* kText[] = {"capacity_level", "charge_type", "health",        "manufacturer",
                                 "model_name",     "scope",       "serial_number", "status",
                                 "technology",     "type",        "usb_type"};

// A property's text; nullopt where the supply has none. False when it could
// not be read for another reason.
bool property(const std::string& dir, const char* name, std::optional<std::string>& value) {
    // When the read fails, errno decides the result. ENOENT, EINVAL, EOPNOTSUPP, ENODATA and
    // EISDIR count as the supply lacking the property, so the call returns true with value empty.
    // Any other failure returns false. errno is examined only when no value was read.
    value = host::readAttribute(dir + "/" + name);
    return value || errno == ENOENT || errno == EINVAL || errno == EOPNOTSUPP || errno == ENODATA ||
           errno == EISDIR;
}

}  // namespace

// Lists the power_supply directory and fails if it cannot. For each supply, reads the text
// properties into the info labels first, then emits one gauge per numeric file present. Any
// property that cannot be read or parsed ends the whole scrape with false, and gauges already
// added to out for earlier supplies stay there.
bool collectPowersupplyclass(ScrapeFiles& files, Families& out) {
    const std::string base = files.host.path("/sys/class/power_supply");
    const auto supplies = host::listDirectory(base);
    if (!supplies) return false;
    for (const auto& s : *supplies) {
        // Plain files in the class directory are not supplies, and names matching the ignore
        // setting are skipped entirely.
        if (s.isRegular || files.settings.powerSupplyIgnored.matches(s.name)) continue;
        const std::string dir = base + "/" + s.name;
        // v is reused for every property, and each property() call reassigns it, so moving out of
        // it below is harmless.
        std::optional<std::string> v;
        Labels info;
        for (const char* name : kText) {
            if (!property(dir, name, v)) return false;
            // An empty value adds no label.
            if (v && !v->empty()) info.push_back({name, std::move(*v)});
            // The power_supply label goes in right after model_name, so it sits between model_name
            // and scope in the sorted kText order.
            if (name == std::string_view("model_name")) info.push_back({"power_supply", s.name});
        }
        for (const auto& p : kNumeric) {
            if (!property(dir, p.file, v)) return false;
            // A file the supply lacks simply produces no series, unlike a bad number, which fails.
            if (!v) continue;
            const auto n = parseGoInt(*v);
            if (!n) return false;
            const std::string name = std::string("node_power_supply_") + p.series;
            // The raw integer is divided by the table's divisor. For example, charge_now 4200000
            // becomes node_power_supply_charge_ampere 4.2.
            out.gauge(name,
                      std::string(p.series) + " value of /sys/class/power_supply/<power_supply>.",
                      static_cast<double>(*n) / p.divisor, {{"power_supply", s.name}});
        }
        // Emitted for every supply that gets this far, even one with no text properties, whose
        // only label is then power_supply.
        out.gauge("node_power_supply_info", "info of /sys/class/power_supply/<power_supply>.", 1,
                  std::move(info));
    }
    return true;
}

}  // namespace hm::metrics
