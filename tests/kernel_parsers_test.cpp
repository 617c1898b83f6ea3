// Each parser of a kernel file on its own: text in, values out, a table of
// cases per parser, including the malformed forms the fuzz targets feed.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/kernel/cpuinfo.h"
#include "host/kernel/diskstats.h"
#include "host/kernel/loadavg.h"
#include "host/kernel/meminfo.h"
#include "host/kernel/mounts.h"
#include "host/kernel/net_dev.h"
#include "host/kernel/os_release.h"
#include "host/kernel/sensor.h"
#include "host/kernel/stat.h"

namespace hm::host {
namespace {

// The saturated value the parsers return for a number too large for 64 bits.
constexpr uint64_t kMax = UINT64_MAX;

// A line is kept only when it has a colon followed by an unsigned number. kB records whether the
// unit follows, a trailing carriage return is tolerated, and keys may contain parentheses. The
// colonless line and the negative value are dropped, which leaves four of six lines.
TEST(MeminfoParser, FieldsUnitsAndSkippedLines) {
    const std::string text =
        "MemTotal:       16318216 kB\n"
        "HugePages_Total:       0\n"
        "Active(anon):     12 kB\r\n"
        "no colon here 5 kB\n"
        "Broken:   -3 kB\n"
        "Hugepagesize:    2048 kB";
    const auto f = parseMeminfo(text);
    ASSERT_EQ(f.size(), 4u);
    EXPECT_EQ(f[0].key, "MemTotal");
    EXPECT_EQ(f[0].value, 16318216u);
    EXPECT_TRUE(f[0].kB);
    EXPECT_EQ(f[1].key, "HugePages_Total");
    EXPECT_FALSE(f[1].kB);
    EXPECT_EQ(f[2].key, "Active(anon)");
    EXPECT_EQ(f[2].value, 12u);
    EXPECT_EQ(f[3].key, "Hugepagesize");  // the last line needs no line feed

    // With a key list, only those keys come back, in file order rather than list order: MemTotal
    // is first although it is named second.
    const auto only = parseMeminfo(text, {"Hugepagesize", "MemTotal"});
    ASSERT_EQ(only.size(), 2u);
    EXPECT_EQ(only[0].key, "MemTotal");
    EXPECT_TRUE(parseMeminfo("").empty());
}

// Ticks holds idle and total. For the first line, 10+20+30+40+50 gives a total of 150, and the
// fourth number, 40, is idle. perCore and cpus count different lines: the core line with a
// trailing word counts in perCore but not in cpus, and the four-number core line counts in cpus
// but not in perCore.
TEST(StatParser, TotalsCoresAndCounters) {
    struct Case {
        const char* text;
        std::optional<Ticks> total;
        size_t perCore, cpus;
    };
    const Case cases[] = {
        {"cpu  10 20 30 40 50 0 0 0 0 0\ncpu0 1 2 3 4 5\ncpu1 1 2 3 4 5 x\n", Ticks{40, 150}, 2, 1},
        // The first line must be all numbers, at least four.
        {"cpu  10 20 30\n", std::nullopt, 0, 0},
        {"cpu  10 20 30 x\n", std::nullopt, 0, 0},
        // A core with fewer than five numbers is no core.
        {"cpu  1 1 1 1\ncpu0 1 2 3 4\n", Ticks{1, 4}, 0, 1},
        {"", std::nullopt, 0, 0},
    };
    for (const auto& c : cases) {
        const StatFile s = parseStat(c.text);
        ASSERT_EQ(s.total.has_value(), c.total.has_value()) << c.text;
        if (c.total) {
            EXPECT_EQ(s.total->idle, c.total->idle) << c.text;
            EXPECT_EQ(s.total->total, c.total->total) << c.text;
        }
        EXPECT_EQ(s.perCore.size(), c.perCore) << c.text;
        EXPECT_EQ(s.cpus.size(), c.cpus) << c.text;
    }
    // Named counter lines each fill one field. intr keeps only its first number, and a non-numeric
    // value leaves the field empty rather than zero.
    const StatFile s = parseStat(
        "cpu  1 2 3 4 5\nintr 99 1 2 3\nctxt 7\nbtime 1700000000\nprocesses 42\n"
        "procs_running 3\nprocs_blocked x\n");
    EXPECT_EQ(s.interrupts, 99u);
    EXPECT_EQ(s.contextSwitches, 7u);
    EXPECT_EQ(s.bootTime, 1700000000u);
    EXPECT_EQ(s.forks, 42u);
    EXPECT_EQ(s.running, 3u);
    EXPECT_FALSE(s.blocked.has_value());
}

// Each line needs a major number, minor number, name and counters, so the short line is dropped.
// sectorsRead and sectorsWritten are the third and seventh counters (800 and 400 for sda). A bad
// counter does not drop its line: a word gives 0 and an overflow gives kMax.
TEST(DiskstatsParser, DevicesAndCounters) {
    const std::string text =
        "   8       0 sda 100 2 800 30 50 1 400 20 0 40 60 0 0 0 0 5 6\n"
        " 259       1 nvme0n1p1 1 2 3 4 5 6 7 8 9 10 11\n"
        "   7       0 loop0 1 2 3 4 5 6 7 8 9 10 x\n"
        "short line\n"
        "   8      16 sdb 99999999999999999999999 0 0 0 0 0 0 0 0 0 0\n";
    const auto d = parseDiskstats(text);
    ASSERT_EQ(d.size(), 4u);
    EXPECT_EQ(d[0].name, "sda");
    EXPECT_EQ(d[0].major, "8");
    EXPECT_EQ(d[0].counters.size(), 17u);
    EXPECT_EQ(d[0].sectorsRead(), 800u);
    EXPECT_EQ(d[0].sectorsWritten(), 400u);
    EXPECT_EQ(d[1].name, "nvme0n1p1");
    EXPECT_EQ(d[2].counters.back(), 0u);  // not a number: 0
    EXPECT_EQ(d[3].counters[0], kMax);    // too large: the largest value
}

// A line needs at least device, mount point and type, so the two-word line is dropped. Options
// default to empty, and octal escapes in the mount point are decoded.
TEST(MountsParser, FieldsAndEscapes) {
    const auto m = parseMounts(
        "/dev/sda1 / ext4 rw,relatime 0 0\n"
        "/dev/sdb1 /mnt/my\\040disk vfat ro 0 0\n"
        "tmpfs /run tmpfs\n"
        "two words\n");
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0].device, "/dev/sda1");
    EXPECT_EQ(m[0].mountPoint, "/");
    EXPECT_EQ(m[0].type, "ext4");
    EXPECT_EQ(m[0].options, "rw,relatime");
    EXPECT_EQ(m[1].mountPoint, "/mnt/my disk");
    EXPECT_EQ(m[2].options, "");

    struct Case {
        const char* in;
        const char* out;
    };
    // Only a backslash followed by three digits of a known escape is decoded. The \e in no\escape
    // and the truncated \04 are left as written.
    for (const auto& c : std::vector<Case>{{"a\\040b", "a b"},
                                           {"a\\011b\\012c", "a\tb\nc"},
                                           {"back\\134slash", "back\\slash"},
                                           {"no\\escape", "no\\escape"},
                                           {"end\\04", "end\\04"}}) {
        EXPECT_EQ(decodeMountPath(c.in), c.out) << c.in;
    }
}

// The two header lines are skipped. The name ends at the colon whether or not a blank follows, and
// a line with fewer than sixteen counters is dropped. receive and transmit are the eight counters
// on each side of the split.
TEST(NetDevParser, InterfacesAndCounterFiles) {
    const auto d = parseNetDev(
        "Inter-|   Receive                                                |  Transmit\n"
        " face |bytes    packets errs drop fifo frame compressed multicast|bytes ...\n"
        "    lo: 100 2 0 0 0 0 0 0 100 2 0 0 0 0 0 0\n"
        "  eth0:1000 10 1 2 3 4 5 6 2000 20 7 8 9 10 11 12\n"
        "  bad: 1 2 3\n");
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].name, "lo");
    EXPECT_EQ(d[1].name, "eth0");  // no blank after the colon
    EXPECT_EQ(d[1].receive[0], 1000u);
    EXPECT_EQ(d[1].receive[7], 6u);
    EXPECT_EQ(d[1].transmit[0], 2000u);
    EXPECT_EQ(d[1].transmit[7], 12u);

    struct Case {
        const char* text;
        uint64_t value;
    };
    // parseCounterFile reads the number on the first line after leading blanks. It gives 0 for
    // empty, signed or non-numeric text and kMax on overflow.
    for (const auto& c : std::vector<Case>{{"42\n", 42},
                                           {"  7  \n9\n", 7},
                                           {"", 0},
                                           {"-1", 0},
                                           {"abc", 0},
                                           {"123456789012345678901234567890", kMax}}) {
        EXPECT_EQ(parseCounterFile(c.text), c.value) << c.text;
    }
}

// parseLoadavg returns at most three values and skips words it cannot read. parseUptime returns
// the first number, or 0 when there is none.
TEST(LoadavgAndUptimeParsers, NumbersOnTheFirstLine) {
    EXPECT_EQ(parseLoadavg("0.52 0.58 0.59 1/388 12345\n"),
              (std::vector<double>{0.52, 0.58, 0.59}));
    EXPECT_EQ(parseLoadavg("0.5 x 0.7\n"), (std::vector<double>{0.5, 0.7}));
    EXPECT_TRUE(parseLoadavg("").empty());
    EXPECT_EQ(parseUptime("12345.67 54321.00\n"), 12345.67);
    EXPECT_EQ(parseUptime("x 1\n"), 0);
    EXPECT_EQ(parseUptime(""), 0);
}

// Quoted values are unquoted and comment lines skipped. A repeated key keeps its first value, and
// osReleaseValue returns false for a key that never appears.
TEST(OSReleaseParser, ValuesAndQuotes) {
    const auto f = parseOSRelease(
        "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
        "ID=debian\n"
        "# a comment\n"
        "VERSION_ID=\"12\"\n"
        "ID=second\n");
    std::string v;
    ASSERT_TRUE(osReleaseValue(f, "PRETTY_NAME", v));
    EXPECT_EQ(v, "Debian GNU/Linux 12 (bookworm)");
    ASSERT_TRUE(osReleaseValue(f, "ID", v));
    EXPECT_EQ(v, "debian");  // the first line of a key
    ASSERT_TRUE(osReleaseValue(f, "VERSION_ID", v));
    EXPECT_EQ(v, "12");
    EXPECT_FALSE(osReleaseValue(f, "NAME", v));
}

// The first model name line wins; text without one gives an empty string.
TEST(CpuinfoParser, FirstModelName) {
    struct Case {
        const char* text;
        const char* model;
    };
    for (const auto& c : std::vector<Case>{
             {"processor\t: 0\nmodel name\t: Intel(R) Xeon(R)\n\nmodel name\t: Other\n",
              "Intel(R) Xeon(R)"},
             {"processor\t: 0\n", ""},
             {"", ""}}) {
        EXPECT_EQ(parseCpuModel(c.text), c.model) << c.text;
    }
}

// Blank lines separate processor blocks, and runs of them create no empty block. Lines without a
// colon are skipped and an empty value is kept. cpuInfoField returns empty for a missing key, so
// an absent field and an empty one read alike.
TEST(CpuinfoParser, ProcessorBlocksAndTheirFields) {
    const auto blocks = parseCpuInfo(
        "processor\t: 0\nvendor_id\t: GenuineIntel\nflags\t\t: fpu vme aes\nbugs\t\t:\n\n"
        "processor\t: 1\nno colon here\ncache size\t: 1024 KB\n\n\n");
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(cpuInfoField(blocks[0], "vendor_id"), "GenuineIntel");
    EXPECT_EQ(cpuInfoField(blocks[0], "flags"), "fpu vme aes");
    EXPECT_EQ(cpuInfoField(blocks[0], "bugs"), "");
    EXPECT_EQ(cpuInfoField(blocks[1], "cache size"), "1024 KB");
    EXPECT_EQ(cpuInfoField(blocks[1], "microcode"), "");
    EXPECT_TRUE(parseCpuInfo("").empty());
}

// The first number after softirq is the total and is dropped; the rest become the vector. It stays
// empty when any word is not a number or no numbers follow.
TEST(StatParser, SoftirqVectors) {
    EXPECT_EQ(parseStat("softirq 55 1 2 3 4 5 6 7 8 9 10\n").softirqs,
              (std::vector<uint64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_TRUE(parseStat("softirq 55 1 x 3\n").softirqs.empty());
    EXPECT_TRUE(parseStat("softirq 55\n").softirqs.empty());
    EXPECT_TRUE(parseStat("intr 5 1 2\n").softirqs.empty());
}

// parseTemperature divides by 1000 and rounds to one decimal only above 1000 and otherwise keeps
// the value as it is, so 45 stays 45 and -5000 stays -5000; unreadable text gives 0.
// parseMillidegrees always divides by 1000 without rounding and gives nullopt for empty or
// unreadable text.
TEST(SensorParsers, TheTwoRules) {
    struct Case {
        const char* text;
        double json;                   // the JSON routes' rule
        std::optional<double> metric;  // the exposition's rule
    };
    const Case cases[] = {
        {"45000\n", 45.0, 45.0}, {"45678\n", 45.7, 45.678},
        {"45\n", 45.0, 0.045},  // whole degrees: only the JSON rule takes them as such
        {"1000\n", 1000.0, 1.0}, {"-5000\n", -5000.0, -5.0},
        {"", 0, std::nullopt},   {"hot\n", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(parseTemperature(c.text), c.json) << c.text;
        EXPECT_EQ(parseMillidegrees(c.text), c.metric) << c.text;
    }
}

}  // namespace
}  // namespace hm::host
