/*
 * Turns each host record into a json::Value whose member names and order are fixed here. Every
 * record is built as a json::Record of name-value entries. A few members carry Empty::omit, which
 * the others do not. Integer counts, sizes and ids are cast to int64_t for their JSON form. The
 * string overload lets toJsonList, in the header, turn lists of names into JSON arrays the same
 * way it turns lists of records.
 */
#include "api/to_json.h"

namespace hm::api {

using json::Empty;
using json::Record;
using json::Value;

// Used by toJsonList for the Docker name lists.
Value toJson(const std::string& s) {
    return Value(s);
}

Value toJson(const host::MemoryMetrics& m) {
    return Record{{{"totalBytes", m.TotalBytes},
                   {"usedBytes", m.UsedBytes},
                   {"freeBytes", m.FreeBytes},
                   {"usedPercent", m.UsedPercent}}};
}

Value toJson(const host::CoreUsage& c) {
    // The core number is cast to int64_t; the percentage stays a double.
    return Record{{{"core", static_cast<int64_t>(c.Core)}, {"percent", c.Percent}}};
}

Value toJson(const host::CPUMetrics& m) {
    // The load averages go through json::listOf, one Value per double. perCoreUsage reuses the
    // CoreUsage overload through toJsonList.
    return Record{{{"model", m.Model},
                   {"cores", static_cast<int64_t>(m.Cores)},
                   {"usagePercent", m.UsagePercent},
                   {"loadAverages", json::listOf(m.LoadAverages, [](double d) { return Value(d); }),
                    Empty::omit},
                   {"temperature", m.Temperature, Empty::omit},
                   {"perCoreUsage", toJsonList(m.PerCoreUsage), Empty::omit}}};
}

Value toJson(const host::StorageMetrics& s) {
    return Record{{{"mount", s.Mount},
                   {"totalBytes", s.TotalBytes},
                   {"usedBytes", s.UsedBytes},
                   {"freeBytes", s.FreeBytes},
                   {"usedPercent", s.UsedPercent}}};
}

Value toJson(const host::NetworkInterface& n) {
    return Record{{{"name", n.Name},
                   {"ipAddress", n.IPAddress},
                   {"macAddress", n.MACAddress},
                   {"rxBytes", n.RxBytes},
                   {"txBytes", n.TxBytes},
                   {"rxSpeed", n.RxSpeed},
                   {"txSpeed", n.TxSpeed}}};
}

Value toJson(const host::GPUMetrics& g) {
    // Both memory figures are cast to int64_t. Temperature carries Empty::omit; status carries no
    // such mark.
    return Record{{{"name", g.Name},
                   {"memoryTotalMB", static_cast<int64_t>(g.MemoryTotalMB)},
                   {"memoryUsedMB", static_cast<int64_t>(g.MemoryUsedMB)},
                   {"utilizationPercent", g.UtilizationPercent},
                   {"temperature", g.Temperature, Empty::omit},
                   {"status", g.Status}}};
}

Value toJson(const host::DockerStats& d) {
    // The three counts are cast to int64_t. The three name lists carry no Empty::omit mark, unlike
    // the CPU record's lists.
    return Record{{{"available", d.Available},
                   {"version", d.Version},
                   {"running", static_cast<int64_t>(d.Running)},
                   {"stopped", static_cast<int64_t>(d.Stopped)},
                   {"imageCount", static_cast<int64_t>(d.ImageCount)},
                   {"runningNames", toJsonList(d.RunningNames)},
                   {"stoppedNames", toJsonList(d.StoppedNames)},
                   {"imageNames", toJsonList(d.ImageNames)}}};
}

Value toJson(const host::OSInfo& o) {
    return Record{{{"kernel", o.Kernel}, {"distro", o.Distro}, {"architecture", o.Architecture}}};
}

Value toJson(const host::ProcessInfo& p) {
    // The pid is cast to int64_t; cpu, memory and memoryMB go in as they are.
    return Record{{{"pid", static_cast<int64_t>(p.PID)},
                   {"name", p.Name},
                   {"cpu", p.CPU},
                   {"memory", p.Memory},
                   {"memoryMB", p.MemoryMB},
                   {"command", p.Command}}};
}

}  // namespace hm::api
