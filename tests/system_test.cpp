// Collectors of the whole-system summary on fixture trees and stub tools.

#include <gtest/gtest.h>

#include "host/disk.h"
#include "host/identity.h"
#include "host/logs.h"
#include "host/packages.h"
#include "host/processes.h"
#include "host/summary.h"
#include "host/temperature.h"
#include "support.h"

namespace hm::host {
namespace {

using test::fixtureHost;
using test::TempDir;
using namespace std::chrono_literals;

// Each case builds its own sys/class tree. Millidegree files read as degrees, so 45000 is 45.0.
// The cases fix the preference order: a processor sensor's temp1, then thermal_zone0, then the
// processor's temp2, then the other zones in byte order, then non-processor devices. Readings
// outside the plausible window never win, such as 130000 and 5000. In the window case, 20040
// (20.04, rounding to 20) and 120000 sit on the excluded bounds, so nothing is left and the answer
// is 0.
TEST(SystemTemperature, PreferenceOrder) {
    using Files = std::vector<std::pair<std::string, std::string>>;
    const struct {
        const char* what;
        Files files;
        double want;
    } cases[] = {
        {"processor temp1 beats thermal_zone0",
         {{"thermal/thermal_zone0/temp", "45000"},
          {"hwmon/hwmon0/name", "coretemp"},
          {"hwmon/hwmon0/temp1_input", "50000"}},
         50.0},
        {"thermal_zone0 beats processor temp2",
         {{"thermal/thermal_zone0/temp", "45000"},
          {"hwmon/hwmon0/name", "coretemp"},
          {"hwmon/hwmon0/temp2_input", "50000"}},
         45.0},
        {"processor temp2 when thermal_zone0 is implausible",
         {{"thermal/thermal_zone0/temp", "130000"},
          {"thermal/thermal_zone1/temp", "40000"},
          {"hwmon/hwmon0/name", "k10temp"},
          {"hwmon/hwmon0/temp2_input", "55000"}},
         55.0},
        {"other zones as fallback",
         {{"thermal/thermal_zone0/temp", "130000"}, {"thermal/thermal_zone1/temp", "40000"}},
         40.0},
        {"zones in byte order: thermal_zone10 before thermal_zone2",
         {{"thermal/thermal_zone2/temp", "30000"},
          {"thermal/thermal_zone10/temp", "35000"},
          {"thermal/cooling_device0/temp", "60000"}},
         35.0},
        {"non-processor device when the processor sensor has nothing plausible",
         {{"hwmon/hwmon0/name", "nvme"},
          {"hwmon/hwmon0/temp1_input", "35000"},
          {"hwmon/hwmon1/name", "k10temp"},
          {"hwmon/hwmon1/temp1_input", "5000"}},
         35.0},
        {"first processor device by name: hwmon10 before hwmon2",
         {{"hwmon/hwmon2/name", "coretemp"},
          {"hwmon/hwmon2/temp1_input", "61000"},
          {"hwmon/hwmon10/name", "zenpower"},
          {"hwmon/hwmon10/temp1_input", "62000"}},
         62.0},
        {"names are lower-cased; acpitz is no processor sensor",
         {{"hwmon/hwmon0/name", "acpitz"},
          {"hwmon/hwmon0/temp1_input", "30000"},
          {"hwmon/hwmon1/name", "  CPU_THERMAL\n"},
          {"hwmon/hwmon1/temp1_input", "70000"}},
         70.0},
        {"window bounds excluded, after rounding",
         {{"thermal/thermal_zone0/temp", "20040"},
          {"thermal/thermal_zone1/temp", "120000"},
          {"hwmon/hwmon0/name", "cpu"},
          {"hwmon/hwmon0/temp1_input", "20000"}},
         0},
        {"nothing at all", {}, 0},
    };
    // A fresh tree per case, so no sensor file from an earlier case can win a later one.
    for (const auto& c : cases) {
        TempDir d;
        for (const auto& [file, content] : c.files) d.write("sys/class/" + file, content);
        // fixtureHost roots the host at the tree, so sys/class here stands where the host's class
        // folder would be.
        EXPECT_EQ(readSystemTemperature(fixtureHost(d)), c.want) << c.what;
    }
}

// One /proc/diskstats row for name. Major is 8 and minor 0, sectors read is the sixth field and
// sectors written the tenth, and the rest are zero. The row is long enough not to count as a short
// line.
std::string diskLine(const std::string& name, uint64_t read, uint64_t written) {
    return "   8       0 " + name + " 100 0 " + std::to_string(read) + " 0 50 0 " +
           std::to_string(written) + " 0 0 0 0 0 0 0 0 0 0\n";
}

// Each case names the (sectors read, sectors written) pair of the device getDiskSectors picks, and
// ties keep the earlier row. sda1 and dm-0 are passed over, while nvme0n1p1 stays a candidate and
// wins with 70 sectors read. In the fallback case every row left reads 0 sectors and vda is taken,
// giving {0, 3}. The unparsable 7x counts as 0, giving {0, 1}.
TEST(Disk, TheBusiestWholeDiskOrNvmePartitionIsChosen) {
    const struct {
        const char* what;
        std::string stats;
        std::pair<uint64_t, uint64_t> want;
    } cases[] = {
        {"more sectors read wins", diskLine("sda", 10, 1) + diskLine("sdb", 20, 2), {20, 2}},
        {"equal counts: the first", diskLine("sda", 20, 1) + diskLine("sdb", 20, 2), {20, 1}},
        {"partitions and numbered devices are passed over",
         diskLine("sda1", 500, 1) + diskLine("dm-0", 900, 1) + diskLine("sdb", 5, 5),
         {5, 5}},
        {"nvme disks and their partitions both stay candidates (a frozen answer)",
         diskLine("nvme0n1p1", 70, 7) + diskLine("nvme0n1", 60, 6),
         {70, 7}},
        {"loop, ram and zram never",
         diskLine("loop0", 90, 9) + diskLine("zram0", 90, 9) + diskLine("ram", 90, 9) +
             diskLine("vdb", 1, 1),
         {1, 1}},
        {"no candidate: the fallback names",
         diskLine("mmcblk0", 50, 5) + diskLine("vda", 0, 3) + diskLine("sda", 0, 4),
         {0, 3}},
        {"no candidate and no fallback",
         diskLine("mmcblk0", 50, 5) + diskLine("md0", 5, 5),
         {0, 0}},
        {"short lines are ignored", "8 0 sdz 1 2 3\n" + diskLine("sdy", 3, 4), {3, 4}},
        {"a count that is not a number is 0",
         "   8 0 sda 100 0 7x 0 50 0 1 0 0 0 0 0 0 0 0 0 0\n",
         {0, 1}},
    };
    for (const auto& c : cases) {
        TempDir d;
        d.write("proc/diskstats", c.stats);
        EXPECT_EQ(getDiskSectors(fixtureHost(d)), c.want) << c.what;
    }
    TempDir none;
    EXPECT_EQ(getDiskSectors(fixtureHost(none)), (std::pair<uint64_t, uint64_t>{0, 0}));
}

// readDiskSpeed takes one snapshot before the host's pause and one after. The stub pause records
// its length and writes the second snapshot, standing in for the second that would pass.
TEST(Disk, RatesOverTheOneSecondPause) {
    TempDir d;
    std::vector<std::chrono::milliseconds> pauses;
    std::string second;
    // second is captured by reference, so assigning it later changes what the pause writes.
    const Host h = fixtureHost(d, [&](std::chrono::milliseconds p) {
        pauses.push_back(p);
        d.write("proc/diskstats", second);
    });
    d.write("proc/diskstats", diskLine("sda", 10000, 5000));
    second = diskLine("sda", 12048, 6000);
    // 2048 more sectors read and 1000 more written over the 1000 ms pause. At 512 bytes a sector
    // that is 1048576 bytes, 1.0 MiB/s, and 512000 bytes, 0.488 MiB/s, shown as 0.49.
    EXPECT_EQ(readDiskSpeed(h), (std::pair<double, double>{1.0, 0.49}));
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>{1000ms});

    // The chosen disk vanished: sda (the fallback) has lower counts; a count
    // that went down gives no rate.
    d.write("proc/diskstats", diskLine("sdb", 10000, 5000) + diskLine("sda", 10, 10));
    // sdb read 10000 sectors in the first snapshot and is gone from the second. sda's 20 is below
    // that, so the difference would be negative and both rates are 0.
    second = diskLine("sda", 20, 10);
    EXPECT_EQ(readDiskSpeed(h), (std::pair<double, double>{0, 0}));

    pauses.clear();
    // mmcblk0 is no candidate and vda reads nothing, so there is no disk to time. pauses was
    // cleared just before, so the check sees only this call.
    d.write("proc/diskstats", diskLine("mmcblk0", 100, 100) + diskLine("vda", 0, 0));
    EXPECT_EQ(readDiskSpeed(h), (std::pair<double, double>{0, 0}));
    EXPECT_TRUE(pauses.empty());  // nothing to measure: no pause
}

TEST(Identity, OsReleaseKernelUptimeAndProcesses) {
    TempDir d;
    const Host h = fixtureHost(d);
    EXPECT_EQ(readOSRelease(h), "linux");
    // PRETTY_NAME must start the line and the first such line wins. All leading and trailing
    // double quotes are trimmed, so three before and two after leave a "b" 'c'. Without
    // PRETTY_NAME the name is linux.
    const struct {
        const char* file;
        const char* want;
    } cases[] = {
        {"NAME=x\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"PRETTY_NAME=Arch Linux\n", "Arch Linux"},
        {"PRETTY_NAME=\"\"\n", ""},
        {"PRETTY_NAME=\"\"\"a \"b\" 'c'\"\"\n", "a \"b\" 'c'"},
        {" PRETTY_NAME=\"x\"\n", "linux"},
        {"PRETTY_NAME=first\nPRETTY_NAME=second\n", "first"},
        {"NAME=only\n", "linux"},
    };
    for (const auto& c : cases) {
        d.write("etc/os-release", c.file);
        EXPECT_EQ(readOSRelease(h), c.want) << c.file;
    }
    // Surrounding spaces and the line feed are trimmed from the kernel line. Distro reads linux
    // because the last os-release written above has no PRETTY_NAME.
    d.write("proc/version", "  Linux version 6.1.0 (gcc 12) #1 SMP  \n");
    const OSInfo os = readOSInfo(h);
    EXPECT_EQ(os.Kernel, "Linux version 6.1.0 (gcc 12) #1 SMP");
    EXPECT_EQ(os.Distro, "linux");
    EXPECT_EQ(os.Architecture, "amd64");

    // No uptime file gives 0. Otherwise the first field is parsed, and a first field that is not a
    // number gives 0 again.
    EXPECT_EQ(readUptime(h), 0);
    d.write("proc/uptime", "12345.67 54321.00\n");
    EXPECT_EQ(readUptime(h), 12345.67);
    d.write("proc/uptime", "up 5\n");
    EXPECT_EQ(readUptime(h), 0);

    // Only directories whose names parse as integers count: +7, -7 and 07 do, while sys, 7a and a
    // number too large for 64 bits do not. The file proc/123 and the symlinks self and 555 are not
    // counted either.
    for (const char* dir : {"1", "42", "sys", "+7", "-7", "7a", "07", "99999999999999999999"}) {
        std::filesystem::create_directories(d.path() / "proc" / dir);
    }
    d.write("proc/123", "a file, not a process");
    std::filesystem::create_directory_symlink(d.path() / "proc/1", d.path() / "proc/self");
    std::filesystem::create_directory_symlink(d.path() / "proc/1", d.path() / "proc/555");
    EXPECT_EQ(countProcesses(h), 5);  // 1, 42, +7, -7, 07
    TempDir empty;
    EXPECT_EQ(countProcesses(fixtureHost(empty)), 0);

    // The hostname loses its trailing line feed; without the file it is empty.
    d.write("proc/sys/kernel/hostname", "web-01\n");
    EXPECT_EQ(readHostname(h), "web-01");
    EXPECT_EQ(readHostname(fixtureHost(empty)), "");
}

// dpkg is asked first and counts only ii rows with a name: bash and zsh here, not rc, hi or a bare
// ii. Once dpkg succeeds its answer stands, even at 0. A failing dpkg passes to rpm, which counts
// non-blank lines. pacman counts its lines, and no tool gives unknown.
TEST(Packages, ManagersInOrder) {
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> stubs;
        long long count;
        const char* label;
    } cases[] = {
        {"dpkg first",
         {{"dpkg",
           "printf 'Desired=Unknown\\n||/ Name\\nii  bash 5.2\\nrc  old 1\\nhi  held 2\\n"
           "ii  zsh 5\\nii\\n'\n"},
          {"rpm", "echo a; echo b; echo c\n"}},
         2,
         "dpkg (apt)"},
        {"dpkg without packages ends the search",
         {{"dpkg", "echo header\n"}, {"rpm", "echo a\n"}},
         0,
         "dpkg (apt)"},
        {"dpkg failing: rpm",
         {{"dpkg", "echo 'ii  x'; exit 1\n"}, {"rpm", "printf 'a\\nb\\n\\n'\n"}},
         2,
         "rpm (yum/dnf)"},
        {"pacman", {{"pacman", "printf 'linux 6\\nbash 5\\nvim 9\\n'\n"}}, 3, "pacman"},
        {"an empty rpm listing counts no package",
         {{"rpm", "printf '\\n \\n'\n"}},
         0,
         "rpm (yum/dnf)"},
        {"none", {}, 0, "unknown"},
    };
    for (const auto& c : cases) {
        TempDir d;
        for (const auto& [name, body] : c.stubs) d.script("bin/" + name, body);
        EXPECT_EQ(countPackages(fixtureHost(d)),
                  (std::pair<long long, std::string>{c.count, c.label}))
            << c.what;
    }
}

// The ps stub exits 9 unless called with exactly these arguments. MemTotal 16777216 kB (16 GiB)
// turns memory shares into megabytes.
TEST(TopProcesses, PsParsing) {
    TempDir d;
    const Host h = fixtureHost(d);
    d.write("proc/meminfo", "MemTotal: 16777216 kB\n");  // 16 GiB
    d.script("bin/ps",
             "[ \"$*\" = 'aux --sort=-%cpu --no-headers' ] || exit 9\n"
             "cat <<'EOF'\n"
             "root 1 12.35 2.5 1000 2000 ? Ss 10:00 0:01 /sbin/init   splash\tquiet\n"
             "\n"
             "short line with only ten words a b c d\n"
             "www 22 1.04 0.0 1 2 ? S 10:00 0:00 [kworker/0:1]\n"
             "bob x y z 1 2 ? S 10:00 0:00 " +
                 std::string(50, 'c') +
                 "\n"
                 "bob 4 0 0 1 2 ? S 10:00 0:00 " +
                 std::string(48, 'd') +
                 " e\n"
                 "bob 5 0 0 1 2 ? S 10:00 0:00 \xe4\xbd\xa0" +
                 std::string(48, 'f') +
                 "\n"
                 "bob 6 0 0 1 2 ? S 10:00 0:00 sixth\n"
                 "EOF\n");
    // The blank line and the ten-word line are dropped, since a row needs eleven fields. The x y z
    // row is kept with its numbers as 0, and sixth falls past the first five. For row one, 12.35%
    // CPU rounds to 12.4 and 2.5% of 16384 MiB is 409.6. Runs of spaces and tabs in the command
    // collapse to one space.
    const auto list = readTopProcesses(h);
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0].PID, 1);
    EXPECT_EQ(list[0].Name, "/sbin/init");
    EXPECT_EQ(list[0].Command, "/sbin/init splash quiet");
    EXPECT_EQ(list[0].CPU, 12.4);
    EXPECT_EQ(list[0].Memory, 2.5);
    EXPECT_EQ(list[0].MemoryMB, 409.6);
    EXPECT_EQ(list[1].Name, "[kworker/0:1]");
    EXPECT_EQ(list[1].CPU, 1);
    EXPECT_EQ(list[2].PID, 0);                         // not a number
    EXPECT_EQ(list[2].Command, std::string(50, 'c'));  // exactly 50 bytes stays whole
    // 48 d's, a space and e make exactly 50 bytes, so this command stays whole too. The next one
    // is 51 bytes and is cut to 50 plus ...
    EXPECT_EQ(list[3].Command, std::string(48, 'd') + " e");
    EXPECT_EQ(list[4].Command, "\xe4\xbd\xa0" + std::string(47, 'f') + "...");  // byte cut

    // Without meminfo the total memory is unknown and MemoryMB is 0.
    std::filesystem::remove(d.path() / "proc/meminfo");
    EXPECT_EQ(readTopProcesses(h)[0].MemoryMB, 0);
    // A share so large that the product overflows gives no figure, not an infinity.
    EXPECT_EQ(parseTopProcesses("u 1 1 1e308 1 1 ? S 1 1 cmd\n", 16.0)[0].MemoryMB, 0);

    // The listing's own line (the ps child's PID) is left out before the five are taken.
    d.script("bin/ps",
             "echo \"u $$ 99 0 1 1 ? R 1 1 ps aux\"\n"
             "for i in 1 2 3 4 5; do echo \"u $i 1 0 1 1 ? S 1 1 p$i\"; done\n");
    // $$ is the stub shell's own PID, the child readTopProcesses started. Its row, though first
    // with 99% CPU, is removed before the first five are taken.
    const auto withoutProbe = readTopProcesses(h);
    ASSERT_EQ(withoutProbe.size(), 5u);
    const char* names[] = {"p1", "p2", "p3", "p4", "p5"};
    for (size_t i = 0; i < 5; i++) EXPECT_EQ(withoutProbe[i].Name, names[i]);

    d.script("bin/ps", "exit 0\n");
    EXPECT_TRUE(readTopProcesses(h).empty());
    // A ps that prints one row and then hangs is cut off within 5 s. The row it printed is
    // discarded, not returned.
    d.script("bin/ps", "echo 'root 1 1 1 1 1 ? S 1 1 cmd'\nsleep 30\n");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(readTopProcesses(h).empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    std::filesystem::remove(d.path() / "bin/ps");
    EXPECT_TRUE(readTopProcesses(h).empty());
}

// journalctl is used when it succeeds, else var/log/syslog if present, else var/log/messages.
TEST(SystemLogs, JournalThenFiles) {
    TempDir d;
    const Host h = fixtureHost(d);
    EXPECT_EQ(readSystemLogs(10, h), std::vector<std::string>{});  // no source at all: []

    std::string lines;
    for (int i = 1; i <= 25; i++) lines += "line " + std::to_string(i) + "\r\n";
    d.write("var/log/messages", lines);
    auto logs = readSystemLogs(10, h);
    ASSERT_TRUE(logs.has_value());
    ASSERT_EQ(logs->size(), 10u);
    EXPECT_EQ(logs->front(), "line 16");
    EXPECT_EQ(logs->back(), "line 25");

    // Once syslog exists it is read instead of messages. Its lines come back as written, with
    // blank lines and surrounding spaces kept.
    d.write("var/log/syslog", "a\n\n  b  \n");
    EXPECT_EQ(readSystemLogs(10, h), (std::vector<std::string>{"a", "", "  b  "}));
    // An empty syslog gives null even though messages still holds lines, so an existing syslog is
    // not passed over.
    d.write("var/log/syslog", "");
    EXPECT_EQ(readSystemLogs(10, h), std::nullopt);  // opened, no line: null
    d.write("var/log/syslog", std::string(70000, 'x') + "\nafter\n");
    EXPECT_EQ(readSystemLogs(10, h), std::nullopt);

    // The stub exits 9 unless asked for exactly the last 10 entries in short form. Empty lines and
    // the first line's leading spaces go, but a later line keeps its spaces.
    d.script("bin/journalctl",
             "[ \"$*\" = '-n 10 --no-pager -o short' ] || exit 9\n"
             "printf '  first\\n\\n  indented  \\nlast\\n\\n'\n");
    EXPECT_EQ(readSystemLogs(10, h), (std::vector<std::string>{"first", "  indented  ", "last"}));
    // A journal of only blank lines gives an empty list, not the files' null.
    d.script("bin/journalctl", "printf '\\n \\n'\n");
    EXPECT_EQ(readSystemLogs(10, h), std::vector<std::string>{});
    // An empty journal's placeholder is no log line.
    d.script("bin/journalctl", "echo '-- No entries --'\n");
    EXPECT_EQ(readSystemLogs(10, h), std::vector<std::string>{});
    d.script("bin/journalctl", "echo no journal; exit 1\n");
    EXPECT_EQ(readSystemLogs(10, h), std::nullopt);  // falls back to the (empty-yielding) file
}

}  // namespace
}  // namespace hm::host
