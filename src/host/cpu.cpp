/*
 * Measures CPU load by reading the /proc/stat tick counters twice with a pause in between, both
 * for the whole CPU (250 ms apart) and for each processor (100 ms apart), and turns each
 * difference into a busy percentage. readCPUMetrics runs these samplings one after another, so one
 * collection waits at least 350 ms. It also adds the model, temperature and load averages, and
 * notes each source's result in SourceReport.
 */
#include "host/cpu.h"

#include <cerrno>
#include <cstring>

#include "host/files.h"
#include "host/kernel/cpuinfo.h"
#include "host/kernel/loadavg.h"
#include "host/rate.h"
#include "host/sources.h"
#include "host/temperature.h"

namespace hm::host {
namespace {

// Example: idle rose by 75 ticks and total by 100, so the result is (1 - 0.75) * 100 = 25. Callers
// skip equal totals, so total is never divided by zero here. A negative result is clamped to 0.
double busyShare(const Ticks& a, const Ticks& b) {
    const double idle = counterDelta(a.idle, b.idle);
    const double total = counterDelta(a.total, b.total);
    const double usage = (1 - idle / total) * 100;
    return usage < 0 ? 0 : usage;
}

}  // namespace

WithError<Ticks> readCPUTicks(const Host& host) {
    WithError<Ticks> result;
    const std::string path = host.path("/proc/stat");
    const auto text = readFile(path);
    if (!text) {
        // errno is copied first, because building the message may change it.
        const int error = errno;
        result.error = "open " + path + ": " + std::strerror(error);
        SourceReport::failed("proc-stat", errnoName(error));
        return result;
    }
    const auto stat = parseStat(*text);
    // No first line is reported as "empty". A first line whose totals did not parse is reported as
    // "unparsed" below.
    if (!stat.hasFirstLine) {
        result.error = "failed to scan /proc/stat";
        SourceReport::failed("proc-stat", "empty");
        return result;
    }
    if (!stat.total) {
        result.error = "unexpected /proc/stat format";
        SourceReport::failed("proc-stat", "unparsed");
        return result;
    }
    SourceReport::answered("proc-stat");
    result.value = *stat.total;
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
    // Equal totals would make busyShare divide by a zero total delta.
    if (second.value.total == first.value.total) {
        result.error = "cpu totals unchanged";
        return result;
    }
    result.value = busyShare(first.value, second.value);
    return result;
}

std::vector<Ticks> readPerCoreTicks(const Host& host) {
    // readText gives an empty text when the read fails, so a failure returns no cores and reports
    // nothing.
    return parseStat(readText(host.path("/proc/stat"))).perCore;
}

std::vector<CoreUsage> readPerCoreUsage(const Host& host) {
    const auto a = readPerCoreTicks(host);
    host.pause(std::chrono::milliseconds(100));
    const auto b = readPerCoreTicks(host);
    std::vector<CoreUsage> out;
    // Cores are matched by position, up to the shorter of the two samples.
    for (size_t i = 0; i < a.size() && i < b.size(); i++) {
        // A core whose ticks did not move is left out. Core keeps its index, so the list can have
        // gaps.
        if (b[i].total == a[i].total) continue;
        out.push_back({static_cast<long long>(i), round(busyShare(a[i], b[i]), 1)});
    }
    return out;
}

std::vector<double> readLoadAverages(const Host& host) {
    const std::string text = readSourceText(host, "/proc/loadavg", "proc-loadavg");
    auto loads = parseLoadavg(text);
    // Only a non-empty text that yields no values is reported as unparsed.
    if (loads.empty() && !text.empty()) SourceReport::failed("proc-loadavg", "unparsed");
    return loads;
}

CPUMetrics readCPUMetrics(const Host& host) {
    CPUMetrics m;
    m.Model = parseCpuModel(readSourceText(host, "/proc/cpuinfo", "proc-cpuinfo"));
    const auto usage = readCPUUsage(host);
    // A failed sample is reported as 0 and its error is dropped.
    m.UsagePercent = usage.ok() ? round(usage.value, 2) : 0;
    m.Temperature = readCPUTemperature(host);
    m.PerCoreUsage = readPerCoreUsage(host);
    m.LoadAverages = readLoadAverages(host);
    m.Cores = host.cores;
    return m;
}

}  // namespace hm::host
