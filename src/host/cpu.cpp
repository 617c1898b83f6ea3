#include "host/cpu.h"

#include <cerrno>
#include <cstring>

#include "host/files.h"
#include "host/text.h"

namespace hm::host {
namespace {

std::string parseError(std::string_view word) {
    uint64_t v;
    const char* why =
        parseUint(word, v) == Parse::overflow ? "value out of range" : "invalid syntax";
    return "strconv.ParseUint: parsing \"" + std::string(word) + "\": " + why;
}

double busyShare(const Ticks& a, const Ticks& b) {
    const double idle = static_cast<double>(b.idle - a.idle);
    const double total = static_cast<double>(b.total - a.total);
    const double usage = (1 - idle / total) * 100;
    return usage < 0 ? 0 : usage;
}

}  // namespace

WithError<Ticks> readCPUTicks(const Host& host) {
    WithError<Ticks> result;
    const std::string path = host.path("/proc/stat");
    LineReader reader(path);
    if (!reader.opened()) {
        result.error = "open " + path + ": " + std::strerror(errno);
        return result;
    }
    std::string_view line;
    if (!reader.next(line)) {
        result.error = "failed to scan /proc/stat";
        return result;
    }
    const auto w = words(line);
    if (w.size() < 5) {
        result.error = "unexpected /proc/stat format";
        return result;
    }
    Ticks t;
    for (size_t i = 1; i < w.size(); i++) {
        uint64_t v;
        if (parseUint(w[i], v) != Parse::ok) {
            result.error = parseError(w[i]);
            return result;
        }
        t.total += v;
        if (i == 4) t.idle = v;
    }
    result.value = t;
    return result;
}

WithError<double> readCPUUsage(const Host& host) {
    WithError<double> result;
    const auto first = readCPUTicks(host);
    if (!first.ok()) {
        result.error = first.error;
        return result;
    }
    host.pause(std::chrono::milliseconds(250));
    const auto second = readCPUTicks(host);
    if (!second.ok()) {
        result.error = second.error;
        return result;
    }
    if (second.value.total == first.value.total) {
        result.error = "cpu totals unchanged";
        return result;
    }
    result.value = busyShare(first.value, second.value);
    return result;
}

std::vector<Ticks> readPerCoreTicks(const Host& host) {
    std::vector<Ticks> out;
    LineReader reader(host.path("/proc/stat"));
    std::string_view line;
    while (reader.next(line)) {
        if (!line.starts_with("cpu") || line.starts_with("cpu ")) continue;
        const auto w = words(line);
        if (w.size() < 5) continue;
        Ticks t;
        size_t parsed = 0;
        for (size_t i = 1; i < w.size(); i++) {
            uint64_t v;
            if (parseUint(w[i], v) != Parse::ok) break;
            t.total += v;
            if (i == 4) t.idle = v;
            parsed++;
        }
        if (parsed < 5) continue;
        out.push_back(t);
    }
    return out;
}

std::vector<CoreUsage> readPerCoreUsage(const Host& host) {
    const auto a = readPerCoreTicks(host);
    host.pause(std::chrono::milliseconds(100));
    const auto b = readPerCoreTicks(host);
    std::vector<CoreUsage> out;
    for (size_t i = 0; i < a.size() && i < b.size(); i++) {
        if (b[i].total == a[i].total) continue;
        out.push_back({static_cast<long long>(i), round(busyShare(a[i], b[i]), 1)});
    }
    return out;
}

double readCPUTemperature(const Host& host) {
    for (const char* file :
         {"/sys/class/thermal/thermal_zone0/temp", "/sys/class/hwmon/hwmon0/temp1_input",
          "/sys/class/hwmon/hwmon1/temp1_input"}) {
        const double t = readTempFromFile(host.path(file));
        if (t > 0) return t;
    }
    return 0;
}

std::vector<double> readLoadAverages(const Host& host) {
    std::vector<double> out;
    const std::string line = readFirstLine(host.path("/proc/loadavg"));
    const auto w = words(line);
    for (size_t i = 0; i < w.size() && i < 3; i++) {
        double v;
        if (parseFloat(w[i], v)) out.push_back(v);
    }
    return out;
}

CPUMetrics readCPUMetrics(const Host& host) {
    CPUMetrics m;
    m.Model = firstMatchInFile(host.path("/proc/cpuinfo"), "model name");
    const auto usage = readCPUUsage(host);
    m.UsagePercent = usage.ok() ? round(usage.value, 2) : 0;
    m.Temperature = readCPUTemperature(host);
    m.PerCoreUsage = readPerCoreUsage(host);
    m.LoadAverages = readLoadAverages(host);
    m.Cores = host.cores;
    return m;
}

}  // namespace hm::host
