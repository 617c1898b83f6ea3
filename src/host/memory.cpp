#include "host/memory.h"

#include <cerrno>
#include <cstring>

#include "host/files.h"
#include "host/text.h"

namespace hm::host {

WithError<MemoryMetrics> readMemory(const Host& host) {
    WithError<MemoryMetrics> result;
    const std::string path = host.path("/proc/meminfo");
    LineReader reader(path);
    if (!reader.opened()) {
        result.error = "open " + path + ": " + std::strerror(errno);
        return result;
    }
    // Only these keys are used; a later line with the same key replaces an earlier one.
    std::optional<uint64_t> total, available, freeMem, buffers, cached;
    std::string_view line;
    while (reader.next(line)) {
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view key = trim(line.substr(0, colon));
        std::string_view rest = line.substr(colon + 1);
        rest = rest.substr(0, rest.find(':'));
        std::optional<uint64_t>* slot = nullptr;
        if (key == "MemTotal") {
            slot = &total;
        } else if (key == "MemAvailable") {
            slot = &available;
        } else if (key == "MemFree") {
            slot = &freeMem;
        } else if (key == "Buffers") {
            slot = &buffers;
        } else if (key == "Cached") {
            slot = &cached;
        } else {
            continue;
        }
        const auto w = words(rest);
        if (w.empty()) continue;
        uint64_t kib;
        if (parseUint(w[0], kib) != Parse::ok) continue;
        *slot = kib * 1024;  // the unit word is always kB; wraps like the kernel's own counters
    }
    MemoryMetrics& m = result.value;
    m.TotalBytes = total.value_or(0);
    if (available && *available != 0) {
        m.FreeBytes = *available;
    } else {
        m.FreeBytes = freeMem.value_or(0) + buffers.value_or(0) + cached.value_or(0);
    }
    // An inconsistent file can claim more available than total: report
    // nothing used rather than a wrapped-around figure.
    if (m.FreeBytes <= m.TotalBytes) {
        m.UsedBytes = m.TotalBytes - m.FreeBytes;
        if (m.TotalBytes != 0) {
            m.UsedPercent = round(
                static_cast<double>(m.UsedBytes) / static_cast<double>(m.TotalBytes) * 100, 2);
        }
    }
    return result;
}

}  // namespace hm::host
