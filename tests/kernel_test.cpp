// Memory, CPU, filesystem and network collectors on fixture trees.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "host/cpu.h"
#include "host/kernel/mounts.h"
#include "host/memory.h"
#include "host/files.h"
#include "host/links.h"
#include "host/network.h"
#include "host/storage.h"
#include "host/temperature.h"
#include "support.h"

namespace hm::host {
namespace {

using test::fixtureHost;
using test::TempDir;
using namespace std::chrono_literals;

// Byte figures are kB times 1024, used is total minus available, and the percent is rounded to two
// decimals. In the first case, 16318284 kB is 16709922816 bytes and 9000000 kB available is
// 9216000000, so 7493922816 is used, which is 44.847 percent, stored as 44.85.
TEST(Memory, AvailableFigureAndFallbacks) {
    TempDir d;
    const Host h = fixtureHost(d);
    const struct {
        std::string meminfo;
        uint64_t total, used, free;
        double percent;
    } cases[] = {
        {"MemTotal: 16318284 kB\nMemFree: 1000 kB\nMemAvailable: 9000000 kB\nBuffers: 5 kB\n"
         "Cached: 7 kB\n",
         16709922816u, 7493922816u, 9216000000u, 44.85},
        // MemAvailable 0 or missing: MemFree + Buffers + Cached.
        {"MemTotal: 2048000 kB\nMemFree: 512000 kB\nMemAvailable: 0 kB\nBuffers: 102400 kB\n"
         "Cached: 409600 kB\n",
         2097152000u, 1048576000u, 1048576000u, 50},
        {"MemTotal: 2048000 kB\nMemFree: 512000 kB\nBuffers: 102400 kB\nCached: 409600 kB\n",
         2097152000u, 1048576000u, 1048576000u, 50},
        {"MemTotal: 2048000 kB\nMemFree: 512000 kB\nCached: 409600 kB\n", 2097152000u, 1153433600u,
         943718400u, 55},
        {"", 0, 0, 0, 0},
        // Values with a sign or a point are passed over; later lines replace earlier ones.
        {"MemTotal: 1000 kB\nMemTotal: 2000 kB\nMemTotal: +3000 kB\nMemAvailable: 1.5 kB\n"
         "MemAvailable: 500 kB\nnocolon 5\nEmpty:\n",
         2048000u, 1536000u, 512000u, 75},
        // More available than total: nothing is used rather than a wrapped figure.
        {"MemAvailable: 500 kB\n", 0, 0, 512000u, 0},
        {"MemTotal: 100 kB\nMemAvailable: 500 kB\n", 102400u, 0, 512000u, 0},
    };
    // The same host h reads each case's file after it is rewritten in place.
    for (const auto& c : cases) {
        d.write("proc/meminfo", c.meminfo);
        const auto m = readMemory(h);
        ASSERT_TRUE(m.ok()) << c.meminfo;
        EXPECT_EQ(m.value.TotalBytes, c.total) << c.meminfo;
        EXPECT_EQ(m.value.UsedBytes, c.used) << c.meminfo;
        EXPECT_EQ(m.value.FreeBytes, c.free) << c.meminfo;
        EXPECT_EQ(m.value.UsedPercent, c.percent) << c.meminfo;
    }
    // A missing file makes readMemory fail, with its value left zeroed.
    std::filesystem::remove(d.path() / "proc/meminfo");
    const auto missing = readMemory(h);
    EXPECT_FALSE(missing.ok());
    EXPECT_EQ(missing.value.TotalBytes, 0u);
}

// A host whose /proc/stat is rewritten at each pause, from a list of contents.
struct StatSequence {
    TempDir dir;
    std::vector<std::string> stats;
    // The index of the next content to write. The constructor writes the first, and each pause
    // writes the next until the list runs out, after which the file stays unchanged.
    size_t next = 0;
    Host host;
    // Every pause the collector requested, in order, so tests can check how long it waited between
    // readings.
    std::vector<std::chrono::milliseconds> pauses;

    // dir, stats and next are declared before host, so they exist when the body writes the first
    // content. The pause lambda captures this, so the object must stay where it was built while
    // host is in use.
    explicit StatSequence(std::vector<std::string> s) : stats(std::move(s)) {
        dir.write("proc/stat", stats.at(next++));
        host = fixtureHost(dir, [this](std::chrono::milliseconds d) {
            pauses.push_back(d);
            if (next < stats.size()) dir.write("proc/stat", stats[next++]);
        });
    }
};

// readCPUUsage reads the aggregate line, pauses 250 ms, reads it again and reports the share of
// the total delta that was not idle. Here idle grows by 150 while the total grows by 200, so 1 -
// 150/200 is 25 percent.
TEST(CPU, WholeUsageFromTwoReadings) {
    // (idle 1000, total 4000) then (idle 1150, total 4200): 25 percent.
    StatSequence s({"cpu  1000 1000 1000 1000 0\n", "cpu  1050 1000 1000 1150 0\n"});
    const auto u = readCPUUsage(s.host);
    ASSERT_TRUE(u.ok());
    EXPECT_EQ(u.value, 25);
    EXPECT_EQ(s.pauses, std::vector<std::chrono::milliseconds>{250ms});

    // An unchanged total is an error, while idle growing faster than total or going backwards
    // gives 0 instead of a value outside 0 to 100. The first line is used whatever its first word,
    // so in the intr case the idle delta is 0 over a total delta of 10, which is 100 percent.
    const struct {
        std::string first, second;
        std::optional<double> want;  // nullopt: an error
    } cases[] = {
        {"cpu  10 10 10 10 0\n", "cpu  10 10 10 10 0\n", std::nullopt},  // totals unchanged
        {"cpu  10 10 10 10 0\n", "cpu  10 0 0 35 0\n", 0},        // idle grew more than total
        {"cpu  10 10 10 100 0\n", "cpu  100 100 100 50 0\n", 0},  // idle went backwards
        {"cpu  1 2 3\n", "cpu  1 2 3\n", std::nullopt},           // too few words
        {"cpu  1 2 x 4 5\n", "cpu  1 2 3 4 5\n", std::nullopt},   // not a number
        {"", "", std::nullopt},                                   // no first line
        {"intr 1 2 3 4 5\n", "intr 1 2 3 4 15\n", 100},           // first word not examined
    };
    for (const auto& c : cases) {
        // Each case gets its own sequence, so its pause writes that case's second text.
        StatSequence q({c.first, c.second});
        const auto r = readCPUUsage(q.host);
        if (!c.want) {
            EXPECT_FALSE(r.ok()) << c.first;
            EXPECT_EQ(r.value, 0);
        } else {
            ASSERT_TRUE(r.ok()) << c.first;
            EXPECT_EQ(r.value, *c.want) << c.first;
        }
    }
    // The two error messages tell an empty file apart from a first line with fewer than four
    // numbers.
    StatSequence empty({""});
    EXPECT_EQ(readCPUTicks(empty.host).error.value(), "failed to scan /proc/stat");
    StatSequence shortLine({"cpu 1 2 3\n"});
    EXPECT_EQ(readCPUTicks(shortLine.host).error.value(), "unexpected /proc/stat format");
}

TEST(CPU, PerCoreUsagePairsLinesByPosition) {
    // Pairs (100,400) (50,400) (10,300) then (150,500) (50,400) (40,400):
    // core 0 50 percent, core 1 nothing, core 2 70 percent.
    StatSequence s(
        {"cpu  1 1 1 1 1\ncpu0 100 100 100 100 0\ncpu1 100 100 150 50 0\n"
         "cpu2 90 100 100 10 0\nintr 5 5 5 5 5\n",
         "cpu  2 2 2 2 2\ncpu0 150 100 100 150 0\ncpu1 100 100 150 50 0\n"
         "cpu2 160 100 100 40 0\n"});
    // Lines are paired by position, and a pair whose total does not change gives no entry. Core 0
    // goes from (100,400) to (150,500), idle 50 over 100, which is 50 percent. Core 2 gives idle
    // 30 over 100, which is 70 percent.
    const auto cores = readPerCoreUsage(s.host);
    ASSERT_EQ(cores.size(), 2u);
    EXPECT_EQ(cores[0].Core, 0);
    EXPECT_EQ(cores[0].Percent, 50);
    EXPECT_EQ(cores[1].Core, 2);
    EXPECT_EQ(cores[1].Percent, 70);
    EXPECT_EQ(s.pauses, std::vector<std::chrono::milliseconds>{100ms});

    // Offline processor 1: lines for 0, 2, 3 become positions 0, 1, 2; a
    // short line and the aggregate line (even when not first) do not count.
    TempDir d;
    d.write("proc/stat",
            "cpu0 1 1 1 1 1\ncpu  9 9 9 9 9\ncpu2 1 1 1 1 1\ncpu9 1 1 1\ncpu3 1 1 1 1 x\n"
            "cpu4 1 1 1 1 1 x 7\n");
    // Parsing of a core line stops at the first non-number and needs at least five numbers.
    // ticks[2] is cpu4: its five numbers sum to 5 with idle 1, and the trailing words are ignored.
    const auto ticks = readPerCoreTicks(fixtureHost(d));
    ASSERT_EQ(ticks.size(), 3u);  // cpu0, cpu2, cpu4 (cpu3 has four numbers before the x)
    EXPECT_EQ(ticks[2].total, 5u);
    EXPECT_EQ(ticks[2].idle, 1u);
}

// With no sensor files the reading is 0. A thermal zone reading 0 is passed over for the first
// hwmon input, giving 42 rather than the later 50. Once the zone reads 38500 it is taken instead,
// giving 38.5.
TEST(CPU, TemperatureLoadAndTheWholeRecord) {
    TempDir d;
    const Host h = fixtureHost(d);
    EXPECT_EQ(readCPUTemperature(h), 0);
    d.write("sys/class/thermal/thermal_zone0/temp", "0\n");
    d.write("sys/class/hwmon/hwmon0/temp1_input", "42000\n");
    d.write("sys/class/hwmon/hwmon1/temp1_input", "50000\n");
    EXPECT_EQ(readCPUTemperature(h), 42);
    d.write("sys/class/thermal/thermal_zone0/temp", "38500\n");
    EXPECT_EQ(readCPUTemperature(h), 38.5);

    // Readable numbers are kept, so nan is dropped and fewer than three values are accepted; a
    // missing file gives an empty list.
    d.write("proc/loadavg", "0.52 0.58 0.59 2/345 12345\n");
    EXPECT_EQ(readLoadAverages(h), (std::vector<double>{0.52, 0.58, 0.59}));
    d.write("proc/loadavg", "0.52 nan 0.59\n");
    EXPECT_EQ(readLoadAverages(h), (std::vector<double>{0.52, 0.59}));
    d.write("proc/loadavg", "1.5 2\n");
    EXPECT_EQ(readLoadAverages(h), (std::vector<double>{1.5, 2}));
    std::filesystem::remove(d.path() / "proc/loadavg");
    EXPECT_TRUE(readLoadAverages(h).empty());
}

// statfs is replaced by a table keyed by mount point. Unknown mounts fail with ENOENT, and asked
// records each query so the test can count them.
TEST(Storage, BlockDeviceFilesystemsOncePerMountPoint) {
    TempDir d;
    Host h = fixtureHost(d);
    std::vector<std::string> asked;
    // Statistics by mount point: 4 KiB blocks.
    const std::map<std::string, std::pair<uint64_t, uint64_t>> fs = {
        {"/", {1000, 250}}, {"/home", {3, 2}},  {"/mnt/my disk", {3, 1}},
        {"/empty", {0, 0}}, {"/full", {10, 0}}, {"/loop", {100, 100}},
    };
    h.statfs = [&](const std::string& p, struct statfs* st) {
        // Paths arrive prefixed with the fixture directory, so cutting off d.str() recovers the
        // mount point as listed in the mounts file.
        const std::string mount = p.substr(d.str().size());
        // A trailing slash is dropped except on the root itself, so / stays / and /home/ becomes
        // /home.
        const std::string key =
            mount.size() > 1 && mount.back() == '/' ? mount.substr(0, mount.size() - 1) : mount;
        asked.push_back(key);
        const auto it = fs.find(key);
        if (it == fs.end()) {
            errno = ENOENT;
            return -1;
        }
        std::memset(st, 0, sizeof *st);
        st->f_bsize = 4096;
        st->f_blocks = it->second.first;
        st->f_bfree = it->second.second;
        st->f_bavail = 0;  // never used: reserved blocks count as free
        return 0;
    };
    // Per the results: proc, tmpfs, nfs and squashfs mounts are not listed, and /nfs is never
    // queried. The second /home line is skipped, /gone fails its query and is left out, and /empty
    // reports no blocks and is left out. The escaped mount point is decoded before its query.
    d.write("proc/mounts",
            "/dev/vda1 / ext4 rw 0 0\n"
            "proc /proc proc rw 0 0\n"
            "tmpfs /run tmpfs rw 0 0\n"
            "/dev/sda1 /home ext4 rw 0 0\n"
            "/dev/sdb1 /home xfs rw 0 0\n"
            "server:/export /nfs nfs rw 0 0\n"
            "/dev/loop0 /snap/core squashfs ro 0 0\n"
            "/dev/loop1 /loop ext4 rw 0 0\n"
            "/dev/sdc1 /mnt/my\\040disk ext4 rw 0 0\n"
            "/dev/sdd1 /gone ext4 rw 0 0\n"
            "/dev/sde1 /empty ext4 rw 0 0\n"
            "/dev/sde2 /empty ext4 rw 0 0\n"
            "/dev/sdf1 /full ext4 rw 0 0\n"
            "/dev/short\n");
    const auto all = readAllStorage(h);
    ASSERT_TRUE(all.ok());
    std::vector<std::string> mounts;
    for (const auto& m : all.value) mounts.push_back(m.Mount);
    EXPECT_EQ(mounts, (std::vector<std::string>{"/", "/home", "/loop", "/mnt/my disk", "/full"}));
    // The root has 1000 blocks of 4096 bytes, which is 4096000 bytes. 250 free blocks are 1024000
    // bytes, leaving 3072000 used, which is 75 percent.
    EXPECT_EQ(all.value[0].TotalBytes, 4096000u);
    EXPECT_EQ(all.value[0].FreeBytes, 1024000u);
    EXPECT_EQ(all.value[0].UsedBytes, 3072000u);
    EXPECT_EQ(all.value[0].UsedPercent, 75);
    EXPECT_EQ(all.value[1].UsedPercent, 33.33);  // 1 used block of 3
    // /mnt/my disk has 2 of 3 blocks used: 66.666 percent, rounded to two decimals.
    EXPECT_EQ(all.value[3].UsedPercent, 66.67);
    // /full has no free blocks.
    EXPECT_EQ(all.value[4].UsedPercent, 100);
    // The seen set is marked before the statistics call: /empty is asked once.
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "/empty"), 1);
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "/home"), 1);
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "/nfs"), 0);

    // Nothing qualifies: the root alone, also when it reports no blocks.
    d.write("proc/mounts", "overlay / overlay rw 0 0\n");
    auto root = readAllStorage(h);
    ASSERT_TRUE(root.ok());
    ASSERT_EQ(root.value.size(), 1u);
    EXPECT_EQ(root.value[0].Mount, "/");
    // Without a mounts file the root is still queried and listed. A zero block count then yields 0
    // bytes and 0 percent rather than a division by zero.
    std::filesystem::remove(d.path() / "proc/mounts");
    h.statfs = [](const std::string&, struct statfs* st) {
        std::memset(st, 0, sizeof *st);
        st->f_bsize = 4096;
        return 0;
    };
    root = readAllStorage(h);
    ASSERT_TRUE(root.ok());
    EXPECT_EQ(root.value[0].TotalBytes, 0u);
    EXPECT_EQ(root.value[0].UsedPercent, 0);
    // A failing root query fails the whole read, unlike a failing non-root mount such as /gone
    // above.
    h.statfs = [](const std::string&, struct statfs*) {
        errno = EACCES;
        return -1;
    };
    EXPECT_FALSE(readAllStorage(h).ok());
}

TEST(Storage, MountPointEscapes) {
    // Only the four escapes for space, tab, newline and backslash are decoded. \041 and the short
    // \04 stay as written.
    EXPECT_EQ(decodeMountPath("/a\\040b\\011c\\012d\\134e"), "/a b\tc\nd\\e");
    EXPECT_EQ(decodeMountPath("/x\\041\\04"), "/x\\041\\04");
}

// Builds a fixture /sys/class/net with byte counters for eight names, a bonding_masters file, one
// MAC address and one unreadable counter. It also adds a bin/ip script that prints canned address
// output chosen by its third argument; the eth2 branch exits with status 1.
class Network : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name :
             {"eth0", "eth10", "eth2", "lo", "docker0", "br-1a2b", "veth9", "wlan0"}) {
            iface(name, 1000, 500);
        }
        d.write("sys/class/net/bonding_masters", "bond0\n");
        d.write("sys/class/net/eth0/address", "02:42:ac:11:00:02\n");
        d.write("sys/class/net/eth2/statistics/rx_bytes", "not a number\n");
        d.script("bin/ip",
                 "case \"$3\" in\n"
                 "eth0) printf '2: eth0: <UP>\\n    link/ether 02:42\\n    inet6 fe80::1/64 scope "
                 "link\\n"
                 "    inet 172.17.0.2/16 brd 172.17.255.255 scope global eth0\\n"
                 "    inet 10.0.0.9/8 scope global eth0\\n' ;;\n"
                 "eth10) printf '    inet6 fe80::2/64 scope link\\n' ;;\n"
                 "eth2) printf '    inet 192.168.1.5 scope global\\n'; exit 1 ;;\n"
                 "wlan0) printf '\\tinet 192.168.7.7/24\\n' ;;\n"
                 "esac\n");
    }
    // Writes both byte counters for one interface. The pause callback in a test calls it again to
    // change the readings between the two samples.
    void iface(const std::string& name, uint64_t rx, uint64_t tx) {
        d.write("sys/class/net/" + name + "/statistics/rx_bytes", std::to_string(rx) + "\n");
        d.write("sys/class/net/" + name + "/statistics/tx_bytes", std::to_string(tx) + "\n");
    }
    TempDir d;
};

// The collector reads the counters, pauses 500 ms once, reads again and sets speed to the byte
// delta per second. eth0 received 1000 more bytes in half a second, which is 2000 per second, and
// sent 250 more, which is 500 per second.
TEST_F(Network, OrderExclusionsCountersAndAddresses) {
    std::vector<std::chrono::milliseconds> pauses;
    const Host h = fixtureHost(d, [&](std::chrono::milliseconds p) {
        pauses.push_back(p);
        iface("eth0", 1000 + 1000, 500 + 250);
        iface("eth10", 10, 500);    // counter went down: rate 0
        iface("wlan0", 1000, 500);  // idle
    });
    const auto list = readNetworkInterfaces(h);
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>{500ms});
    std::vector<std::string> names;
    for (const auto& i : list) names.push_back(i.Name);
    // Names come out sorted as text, so eth10 precedes eth2. lo, docker0, br-1a2b and veth9 are
    // dropped, while bonding_masters, a plain file, is listed.
    EXPECT_EQ(names,
              (std::vector<std::string>{"bonding_masters", "eth0", "eth10", "eth2", "wlan0"}));

    // bonding_masters has no counter or address files, so each of its fields stays empty or zero.
    const auto& bond = list[0];
    EXPECT_EQ(bond.IPAddress, "");
    EXPECT_EQ(bond.MACAddress, "");
    EXPECT_EQ(bond.RxBytes, 0u);
    EXPECT_EQ(bond.RxSpeed, 0);

    const auto& eth0 = list[1];
    // The first inet line wins over the second, and the link and inet6 lines are passed over.
    EXPECT_EQ(eth0.IPAddress, "172.17.0.2");
    EXPECT_EQ(eth0.MACAddress, "02:42:ac:11:00:02");
    EXPECT_EQ(eth0.RxBytes, 2000u);
    EXPECT_EQ(eth0.TxBytes, 750u);
    EXPECT_EQ(eth0.RxSpeed, 2000);
    EXPECT_EQ(eth0.TxSpeed, 500);

    EXPECT_EQ(list[2].IPAddress, "");  // IPv6 only
    EXPECT_EQ(list[2].RxSpeed, 0);
    // eth2's script prints an inet line but exits with 1, and its output is not used.
    EXPECT_EQ(list[3].IPAddress, "");  // ip failed
    EXPECT_EQ(list[3].RxBytes, 0u);    // not a number
    // wlan0's line starts with a tab and carries a prefix length, and both are accepted. Its
    // counters did not change, so its speed is 0.
    EXPECT_EQ(list[4].IPAddress, "192.168.7.7");
    EXPECT_EQ(list[4].RxSpeed, 0);
}

// Without bin/ip every address is empty, while MAC addresses still come from sysfs.
TEST_F(Network, WithoutIpOrInterfaces) {
    std::filesystem::remove(d.path() / "bin/ip");
    const auto list = readNetworkInterfaces(fixtureHost(d));
    ASSERT_EQ(list.size(), 5u);
    for (const auto& i : list) EXPECT_EQ(i.IPAddress, "");
    EXPECT_EQ(list[1].MACAddress, "02:42:ac:11:00:02");

    TempDir onlyLo;
    onlyLo.write("sys/class/net/lo/address", "00:00:00:00:00:00\n");
    int pauses = 0;
    // A tree holding only lo yields an empty list but still pauses once.
    EXPECT_TRUE(readNetworkInterfaces(fixtureHost(onlyLo, [&](auto) { pauses++; })).empty());
    EXPECT_EQ(pauses, 1);
    TempDir none;
    EXPECT_TRUE(readNetworkInterfaces(fixtureHost(none, [&](auto) { pauses++; })).empty());
    EXPECT_EQ(pauses, 1);  // no directory: no pause
}

// firstIPv4 needs the word inet followed by a space. It strips any prefix length, tolerates CR
// line endings and does not match inet6 lines.
TEST(IpOutput, FirstIPv4) {
    EXPECT_EQ(firstIPv4("inet 1.2.3.4/24"), "1.2.3.4");
    EXPECT_EQ(firstIPv4("  inet6 ::1/128\n  inet 127.0.0.1/8\n"), "127.0.0.1");
    EXPECT_EQ(firstIPv4("inet\t5.6.7.8 peer 1.1.1.1/32"), "");  // "inet" then a tab
    EXPECT_EQ(firstIPv4("\r\n  inet 9.9.9.9\r\n"), "9.9.9.9");
    EXPECT_EQ(firstIPv4(""), "");
}

}  // namespace
}  // namespace hm::host

namespace hm::test {
namespace {

// The rtnetlink dump stands in for most files of /sys/class/net/NAME on the
// running machine: on this one, for every device (up, down, loopback), it
// must say what the files say.
TEST(Links, TheDumpSaysWhatEachDevicesFilesSay) {
    const auto links = host::dumpLinkStats();
    ASSERT_TRUE(links.has_value());
    ASSERT_FALSE(links->empty());
    // Counts the devices actually checked, so the final expectation fails if every device was
    // skipped for an ifindex mismatch.
    size_t compared = 0;
    for (const auto& l : *links) {
        const std::string dir = "/sys/class/net/" + l.name + "/";
        const auto ifindex = host::readAttribute(dir + "ifindex");
        // sysfs mounted for another network namespace: nothing to compare.
        if (!ifindex || *ifindex != std::to_string(l.ifindex)) continue;
        compared++;
        SCOPED_TRACE(l.name);
        const auto file = [&](const char* name) { return host::readAttribute(dir + name); };
        // Numbers are compared as their decimal text. This expects readAttribute to return a
        // file's contents without the trailing line feed.
        const auto number = [](auto v) { return std::optional<std::string>(std::to_string(v)); };
        EXPECT_EQ(file("type"), number(l.type));
        EXPECT_EQ(file("mtu"), number(l.mtu));
        EXPECT_EQ(file("tx_queue_len"), number(l.txQueueLength));
        EXPECT_EQ(file("iflink"), number(l.iflink));
        EXPECT_EQ(file("link_mode"), number(l.linkMode));
        EXPECT_EQ(file("netdev_group"), number(l.netdevGroup));
        EXPECT_EQ(file("operstate"), std::optional<std::string>(l.operstate));
        EXPECT_EQ(file("address"), std::optional<std::string>(l.address));
        EXPECT_EQ(file("broadcast"), std::optional<std::string>(l.broadcast));
        EXPECT_EQ(file("ifalias"), std::optional<std::string>(l.ifalias));
        // The three carrier counters must be present in the dump for every compared device; ASSERT
        // ends the test at the first one missing.
        ASSERT_TRUE(l.carrierChanges && l.carrierUpCount && l.carrierDownCount);
        EXPECT_EQ(file("carrier_changes"), number(*l.carrierChanges));
        EXPECT_EQ(file("carrier_up_count"), number(*l.carrierUpCount));
        EXPECT_EQ(file("carrier_down_count"), number(*l.carrierDownCount));
        // A device that is down has no carrier file to read (EINVAL).
        const auto carrier = file("carrier");
        // Presence must agree both ways: a device whose carrier file cannot be read must also have
        // no carrier in the dump.
        EXPECT_EQ(carrier.has_value(), l.carrier.has_value());
        if (carrier && l.carrier) {
            EXPECT_EQ(*carrier, std::to_string(*l.carrier));
        }
    }
    EXPECT_GT(compared, 0u);
}

}  // namespace
}  // namespace hm::test
