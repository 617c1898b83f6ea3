#include "host/memory.h"

#include <cerrno>
#include <cstring>

#include "host/files.h"
#include "host/kernel/meminfo.h"
#include "host/sources.h"

namespace hm::host {

WithError<MemoryMetrics> readMemory(const Host& host) {
    WithError<MemoryMetrics> result;
    const std::string path = host.path("/proc/meminfo");
    const auto text = readFile(path);
    if (!text) {
        const int error = errno;
        result.error = "open " + path + ": " + std::strerror(error);
        SourceReport::failed("proc-meminfo", errnoName(error));
        return result;
    }
    // Only these keys are used; a later line with the same key replaces an earlier one.
    std::optional<uint64_t> total, available, freeMem, buffers, cached;
    for (const auto& f :
         parseMeminfo(*text, {"MemTotal", "MemAvailable", "MemFree", "Buffers", "Cached"})) {
        std::optional<uint64_t>* slot = nullptr;
        if (f.key == "MemTotal") {
            slot = &total;
        } else if (f.key == "MemAvailable") {
            slot = &available;
        } else if (f.key == "MemFree") {
            slot = &freeMem;
        } else if (f.key == "Buffers") {
            slot = &buffers;
        } else if (f.key == "Cached") {
            slot = &cached;
        } else {
            continue;
        }
        *slot = f.value * 1024;  // these are always in kB; wraps like the kernel's own counters
    }
    if (!total) {
        SourceReport::failed("proc-meminfo", text->empty() ? "empty" : "unparsed");
    } else {
        SourceReport::answered("proc-meminfo");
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
