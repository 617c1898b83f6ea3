#pragma once
// /proc/stat: processor time in ticks, and the kernel's activity counters.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hm::host {

struct Ticks {
    uint64_t idle = 0;
    uint64_t total = 0;
};

// One "cpuN" line: the name and every tick count, in the kernel's order
// (user nice system idle iowait irq softirq steal guest guest_nice).
struct CpuTimes {
    std::string_view name;
    std::vector<uint64_t> ticks;
};

struct StatFile {
    bool hasFirstLine = false;
    // The first line, when it has at least four numbers and all parse.
    std::optional<Ticks> total;
    // The "cpuN" lines with at least five numbers, summed up to the first
    // word that is not a number.
    std::vector<Ticks> perCore;
    // The "cpuN" lines whose every word after the name is a number.
    std::vector<CpuTimes> cpus;
    std::optional<uint64_t> bootTime, contextSwitches, forks, interrupts, running, blocked;
    // The "softirq" line's counts after its total, one per vector in the
    // kernel's order (hi timer net_tx net_rx block irq_poll tasklet sched
    // hrtimer rcu); empty when the line is missing or not all numbers.
    std::vector<uint64_t> softirqs;
};

StatFile parseStat(std::string_view text);

}  // namespace hm::host
