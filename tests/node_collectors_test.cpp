// The exposition's collectors on small hand-written kernel files: what each
// emits from the kernel's documented formats and the odd lines real kernels
// write, and where it reports failure (a missing, empty, truncated or
// unreadable source) without taking the others down.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "host/unique_fd.h"
#include "metrics/exposition.h"
#include "metrics/settings.h"
#include "support.h"

namespace hm {
namespace {

// One scenario for a single collector: the files to create under the scratch root and whether that
// collector must report success. It also lists lines that must appear whole and texts that must
// appear nowhere in the body.
struct Case {
    const char* what;
    const char* collector;
    std::map<std::string, std::string> files;  // relative to the root
    bool success;
    std::vector<std::string> present;  // lines the exposition holds
    std::vector<std::string> absent;   // texts it must not hold
};

// Lays the case's files out in a fresh scratch directory, roots a Host there and collects with
// only the named collector. The body therefore holds just that collector's series and its success
// line, serialized as the endpoint writes them.
std::string run(const Case& c, const metrics::Settings& settings) {
    test::TempDir dir;
    for (const auto& [path, content] : c.files) dir.write(path, content);
    host::Host h;
    h.root = dir.str();
    const std::vector<std::string> only{c.collector};
    std::string body = metrics::serialize(metrics::collect(h, settings, &only));
    // The scratch directory is a new one each run.
    for (size_t at; (at = body.find(dir.str())) != std::string::npos;) body.replace(at, dir.str().size(), "ROOT");
    return body;
}

// Checks each case under a trace naming it. The success line is matched with its trailing newline,
// and present entries also get a newline appended, which stops node_x 1 from matching node_x 12.
// Absent texts are searched as plain substrings. Tests that change a setting pass a modified copy
// of the defaults.
void check(const std::vector<Case>& cases, const metrics::Settings& settings = metrics::Settings::defaults()) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string body = run(c, settings);
        const std::string success = std::string("node_scrape_collector_success{collector=\"") +
                                    c.collector + "\"} " + (c.success ? "1" : "0") + "\n";
        EXPECT_NE(body.find(success), std::string::npos) << body;
        for (const auto& line : c.present) EXPECT_NE(body.find(line + "\n"), std::string::npos) << line << "\n" << body;
        for (const auto& text : c.absent) EXPECT_EQ(body.find(text), std::string::npos) << text << "\n" << body;
    }
}

// Names lines and values lines come in pairs with the same protocol prefix. The value 123456789012
// is past 32 bits and is expected as 1.23456789012e+11.
const char* const kNetstat =
    "TcpExt: SyncookiesSent SyncookiesRecv ListenOverflows ListenDrops TCPTimeouts PruneCalled\n"
    "TcpExt: 0 0 3 5 120 9\n"
    "IpExt: InNoRoutes InOctets OutOctets\n"
    "IpExt: 0 123456789012 98765\n";
// The same pairing for the snmp file; Tcp MaxConn is -1, which only a field pattern selecting it
// brings out.
const char* const kSnmp =
    "Ip: Forwarding DefaultTTL InReceives\n"
    "Ip: 1 64 2000\n"
    "Tcp: RtoAlgorithm MaxConn ActiveOpens PassiveOpens CurrEstab InErrs\n"
    "Tcp: 1 -1 40 7 2 0\n"
    "Udp: InDatagrams NoPorts InErrors OutDatagrams RcvbufErrors SndbufErrors\n"
    "Udp: 10 1 0 11 0 0\n";

// Default fields such as ListenDrops, CurrEstab and InOctets are expected, while others in the
// same files (PruneCalled, DefaultTTL, MaxConn) are left out. Each series is untyped, with help
// text joining protocol and field. snmp6 holds one name and value per line, separated by any
// whitespace, and its names split into protocol and field, as Ip6_InOctets shows; the nonsense
// line without a value is passed over.
TEST(NodeCollectors, Netstat) {
    // A missing snmp6 is no failure. The collector fails on a values line shorter than its names,
    // a non-number even in a field not selected, a names line with no values, a blank line, or a
    // missing snmp. Where checked, no netstat series is left.
    check({
        {"the three files, the default fields", "netstat",
         {{"proc/net/netstat", kNetstat}, {"proc/net/snmp", kSnmp},
          {"proc/net/snmp6", "Ip6InReceives                   \t70\nIp6InOctets 9000\n"
                             "Icmp6InMsgs 4\nUdpLite6InErrors 0\nnonsense\n"}},
         true,
         {"# HELP node_netstat_TcpExt_ListenDrops Statistic TcpExtListenDrops.",
          "# TYPE node_netstat_TcpExt_ListenDrops untyped", "node_netstat_TcpExt_ListenDrops 5",
          "node_netstat_IpExt_InOctets 1.23456789012e+11", "node_netstat_Ip_Forwarding 1",
          "node_netstat_Tcp_CurrEstab 2", "node_netstat_Ip6_InOctets 9000",
          "node_netstat_Icmp6_InMsgs 4", "node_netstat_UdpLite6_InErrors 0",
          "node_netstat_Udp_NoPorts 1"},
         {"PruneCalled", "DefaultTTL", "MaxConn", "Ip6_InReceives"}},
        {"no snmp6 on a host without IPv6", "netstat",
         {{"proc/net/netstat", kNetstat}, {"proc/net/snmp", kSnmp}}, true,
         {"node_netstat_Tcp_ActiveOpens 40"}, {"Ip6"}},
        {"names and values that do not pair", "netstat",
         {{"proc/net/netstat", "TcpExt: A B\nTcpExt: 1\n"}, {"proc/net/snmp", kSnmp}}, false,
         {}, {"node_netstat_"}},
        {"a value that is no number, in a field not taken", "netstat",
         {{"proc/net/netstat", "TcpExt: PruneCalled\nTcpExt: x\n"}, {"proc/net/snmp", kSnmp}},
         false, {}, {"node_netstat_"}},
        {"a names line with no values line", "netstat",
         {{"proc/net/netstat", kNetstat}, {"proc/net/snmp", "Ip: Forwarding\n"}}, false, {}, {}},
        {"a blank line where a protocol's names belong", "netstat",
         {{"proc/net/netstat", "\n\n"}, {"proc/net/snmp", kSnmp}}, false, {}, {}},
        {"snmp missing", "netstat", {{"proc/net/netstat", kNetstat}}, false, {}, {}},
    });
}

// The field pattern replaces the default: anchored to Tcp_MaxConn, it exposes the -1 and none of
// the default fields, such as ListenDrops.
TEST(NodeCollectors, NetstatFieldPattern) {
    metrics::Settings s = metrics::Settings::defaults();
    s.netstatFields = metrics::Pattern("^Tcp_MaxConn$");
    check({{"a pattern of the command line", "netstat",
            {{"proc/net/netstat", kNetstat}, {"proc/net/snmp", kSnmp}}, true,
            {"node_netstat_Tcp_MaxConn -1"}, {"ListenDrops"}}},
          s);
}

// Odd content changes a series, not the outcome. The byte pair ff fe in a device name becomes a
// single replacement character (EF BF BD in UTF-8), and a vmstat field with a dash is skipped
// while its neighbours stay. A speed in megabits that passes 64 bits once multiplied by 125000 to
// bytes is still written as a float.
TEST(NodeCollectors, WhatAKernelFileHoldsNeverBreaksTheExposition) {
    check({
        {"a device name that is no UTF-8", "arp",
         {{"proc/net/arp", "IP address       HW type     Flags       HW address            Mask     Device\n"
                           "192.168.1.1      0x1         0x2         aa:bb:cc:dd:ee:ff     *        eth\xff\xfe" "0\n"}},
         true, {"node_arp_entries{device=\"eth\xEF\xBF\xBD" "0\"} 1"}, {}},
        {"a field no metric name can hold", "vmstat",
         {{"proc/vmstat", "pgfault 10\npgfault-x 3\npgmajfault 2\n"}}, true,
         {"node_vmstat_pgfault 10", "node_vmstat_pgmajfault 2"}, {"pgfault-x"}},
        {"an interface speed past what 64 bits hold in bytes", "netclass",
         {{"sys/class/net/eth0/speed", "288888888888823434\n"}}, true,
         {"node_network_speed_bytes{device=\"eth0\"} 3.611111111110293e+22"}, {}},
    });
}

// Sysfs numbers are read in Go's integer forms, so flags 0x1003 is 4099. Speed is in megabits, so
// -1 becomes -125000 bytes, and operstate up gives up 1 while down gives 0. bonding_masters is a
// file, not an interface, and ifb0, having only operstate, gets no mtu series. Info labels take an
// empty value for a file that is missing or blank.
TEST(NodeCollectors, NetworkInterfacesInSysfs) {
    const std::string eth = "sys/class/net/eth0/";
    // A non-number mtu fails the collector and removes even lo's valid series. A count one past
    // the largest signed 64-bit value also fails, as does a root without sys/class/net.
    check({
        {"numbers in Go's integer forms, texts as they stand", "netclass",
         {{eth + "flags", "0x1003\n"}, {eth + "mtu", "9000\n"}, {eth + "speed", "-1\n"},
          {eth + "operstate", "up\n"}, {eth + "address", "52:54:00:12:34:56\n"},
          {eth + "ifalias", "\n"}, {eth + "carrier_changes", "4\n"},
          {"sys/class/net/bonding_masters", "bond0\n"}, {"sys/class/net/ifb0/operstate", "down\n"}},
         true,
         {"node_network_flags{device=\"eth0\"} 4099", "node_network_mtu_bytes{device=\"eth0\"} 9000",
          "node_network_speed_bytes{device=\"eth0\"} -125000",
          "node_network_carrier_changes_total{device=\"eth0\"} 4",
          "node_network_up{device=\"eth0\"} 1", "node_network_up{device=\"ifb0\"} 0",
          "node_network_info{address=\"52:54:00:12:34:56\",broadcast=\"\",device=\"eth0\",duplex=\"\","
          "ifalias=\"\",operstate=\"up\"} 1"},
         {"bonding_masters", "node_network_mtu_bytes{device=\"ifb0\"}"}},
        {"a number that is none fails the collector whole", "netclass",
         {{eth + "mtu", "big\n"}, {"sys/class/net/lo/mtu", "65536\n"}}, false, {}, {"node_network_"}},
        {"a number past 64 bits", "netclass", {{eth + "carrier_changes", "9223372036854775808\n"}},
         false, {}, {}},
        {"no interfaces directory", "netclass", {{"proc/stat", "cpu 1\n"}}, false, {}, {}},
    });
    // With unknown speeds ignored, eth0's -1 yields no speed series, and with lo ignored by
    // pattern no series carries device lo. eth0 has no operstate file here, so up is 0.
    metrics::Settings s = metrics::Settings::defaults();
    s.netclassIgnoreInvalidSpeed = true;
    s.netclassIgnored = metrics::Pattern("^lo$");
    check({{"ignored devices and an unknown speed left out", "netclass",
            {{eth + "speed", "-1\n"}, {"sys/class/net/lo/mtu", "65536\n"}}, true,
            {"node_network_up{device=\"eth0\"} 0"}, {"speed_bytes", "device=\"lo\""}}},
          s);
}

// cpu lines give running and waiting time in nanoseconds, so 2500000000 is 2.5 seconds, and
// timeslices come from the ninth field. cpu1, with only eight fields, and cpu2, with a value past
// 64 bits, are dropped without failing the collector. cpu3's extra fields are ignored, and
// version, timestamp and domain lines are passed over. A kernel without the file fails.
TEST(NodeCollectors, SchedulerStatistics) {
    check({
        {"cpu lines among version, timestamp and domain lines", "schedstat",
         {{"proc/schedstat",
           "version 15\ntimestamp 4296093766\ncpu0 0 0 0 0 0 0 2500000000 1000000000 70\n"
           "domain0 00000003 1 2 3\ncpu1 0 0 0 0 0 0 1 2\n"
           "cpu2 0 0 0 0 0 0 99999999999999999999999 1 1\ncpu3 1 2 3 4 5 6 7 8 9 10 11\n"}},
         true,
         {"node_schedstat_running_seconds_total{cpu=\"0\"} 2.5",
          "node_schedstat_waiting_seconds_total{cpu=\"0\"} 1",
          "node_schedstat_timeslices_total{cpu=\"0\"} 70",
          "node_schedstat_timeslices_total{cpu=\"3\"} 9"},
         {"cpu=\"1\"", "cpu=\"2\""}},
        {"no schedstat in a kernel built without it", "schedstat", {{"proc/stat", "cpu 1\n"}}, false,
         {}, {}},
    });
}

TEST(NodeCollectors, PowerAndFirmware) {
    // Power supplies report micro-units and tenths of a degree: energy 36770000 is 36.77 Wh,
    // voltage 12386000 is 12.386 V and temp 215 is 21.5 degrees. A blank manufacturer is left out
    // of the info labels. AC, which has only online, gets an info series with just its name. A
    // capacity that is no number fails the collector.
    const std::string bat = "sys/class/power_supply/BAT0/";
    // Rapl energy_uj is microjoules, so 46126781350 is 46126.78135 J, and the zone name package-0
    // gives the metric part package. A name with a dot and a dash becomes a_b_c. The index label
    // is 0 for package-0 and x, and 0 and 1 for the dram zones under intel-rapl:0 and
    // intel-rapl:1. The path label is the zone directory. A zone lacking energy_uj fails.
    const std::string rapl = "sys/class/powercap/";
    // EDAC reports ce_noinfo_count under csrow unknown and a row's own count under its number. A
    // row lacking ue_count fails, and a root with no EDAC directory succeeds with no series.
    const std::string mc = "sys/devices/system/edac/mc/mc0/";
    const std::string cpu0 = "sys/devices/system/cpu/cpu0/cpufreq/";
    // cpu1 has only an online file and no cpufreq directory, so it gets no series. Frequencies are
    // kilohertz, so 2100000 becomes 2.1e+09 Hz, and without cpuinfo_cur_freq no
    // node_cpu_frequency_hertz series appears.
    const std::map<std::string, std::string> policy = {
        {cpu0 + "scaling_available_governors", "performance powersave\n"},
        {cpu0 + "scaling_driver", "intel_pstate\n"}, {cpu0 + "scaling_governor", "powersave\n"},
        {cpu0 + "related_cpus", "0\n"}, {cpu0 + "scaling_setspeed", "<unsupported>\n"},
        {cpu0 + "scaling_cur_freq", "2100000\n"}, {cpu0 + "cpuinfo_max_freq", "4200000\n"},
        {"sys/devices/system/cpu/cpu1/online", "1\n"}};
    // Two failing variants of the policy: one without scaling_setspeed, and one with a
    // scaling_max_freq that is no number.
    auto noSetspeed = policy;
    noSetspeed.erase(cpu0 + "scaling_setspeed");
    auto badFrequency = policy;
    badFrequency[cpu0 + "scaling_max_freq"] = "fast\n";
    // DMI labels sys_vendor as system_vendor, and the help names only the labels present;
    // chassis_type is not among them.
    check({
        {"a battery's micro-units and tenths of a degree", "powersupplyclass",
         {{bat + "type", "Battery\n"}, {bat + "status", "Charging\n"}, {bat + "energy_now", "36770000\n"},
          {bat + "voltage_now", "12386000\n"}, {bat + "temp", "215\n"}, {bat + "capacity", "76\n"},
          {bat + "manufacturer", "\n"}, {"sys/class/power_supply/AC/online", "1\n"}},
         true,
         {"node_power_supply_energy_watthour{power_supply=\"BAT0\"} 36.77",
          "node_power_supply_voltage_volt{power_supply=\"BAT0\"} 12.386",
          "node_power_supply_temp_celsius{power_supply=\"BAT0\"} 21.5",
          "node_power_supply_capacity{power_supply=\"BAT0\"} 76",
          "node_power_supply_online{power_supply=\"AC\"} 1",
          "node_power_supply_info{power_supply=\"BAT0\",status=\"Charging\",type=\"Battery\"} 1",
          "node_power_supply_info{power_supply=\"AC\"} 1"},
         {"manufacturer"}},
        {"a value that is no number", "powersupplyclass", {{bat + "capacity", "full\n"}}, false, {}, {}},
        {"zones, their indexes and names made metric names", "rapl",
         {{rapl + "intel-rapl/enabled", "1\n"},
          {rapl + "intel-rapl:0/name", "package-0\n"}, {rapl + "intel-rapl:0/energy_uj", "46126781350\n"},
          {rapl + "intel-rapl:0/max_energy_range_uj", "262143328850\n"},
          {rapl + "intel-rapl:0:0/name", "dram\n"}, {rapl + "intel-rapl:0:0/energy_uj", "1000000\n"},
          {rapl + "intel-rapl:0:0/max_energy_range_uj", "262143328850\n"},
          {rapl + "intel-rapl:1:0/name", "dram\n"}, {rapl + "intel-rapl:1:0/energy_uj", "2000000\n"},
          {rapl + "intel-rapl:1:0/max_energy_range_uj", "262143328850\n"},
          {rapl + "x/name", "a.b-c\n"}, {rapl + "x/energy_uj", "5\n"},
          {rapl + "x/max_energy_range_uj", "9\n"}},
         true,
         {"# HELP node_rapl_package_joules_total Current RAPL package value in joules",
          "node_rapl_package_joules_total{index=\"0\",path=\"ROOT/sys/class/powercap/intel-rapl:0\"} 46126.78135",
          "node_rapl_dram_joules_total{index=\"0\",path=\"ROOT/sys/class/powercap/intel-rapl:0:0\"} 1",
          "node_rapl_dram_joules_total{index=\"1\",path=\"ROOT/sys/class/powercap/intel-rapl:1:0\"} 2",
          "node_rapl_a_b_c_joules_total{index=\"0\",path=\"ROOT/sys/class/powercap/x\"} 5e-06"},
         {}},
        {"an energy counter only root may read", "rapl",
         {{rapl + "intel-rapl:0/name", "package-0\n"}, {rapl + "intel-rapl:0/max_energy_range_uj", "9\n"}},
         false, {}, {}},
        {"controllers and their rows", "edac",
         {{mc + "ce_count", "3\n"}, {mc + "ce_noinfo_count", "1\n"}, {mc + "ue_count", "0\n"},
          {mc + "ue_noinfo_count", "0\n"}, {mc + "csrow0/ce_count", "2\n"}, {mc + "csrow0/ue_count", "0\n"},
          {"sys/devices/system/edac/mc/power/async", "disabled\n"}},
         true,
         {"node_edac_correctable_errors_total{controller=\"0\"} 3",
          "node_edac_csrow_correctable_errors_total{controller=\"0\",csrow=\"unknown\"} 1",
          "node_edac_csrow_correctable_errors_total{controller=\"0\",csrow=\"0\"} 2"},
         {}},
        {"a row without its count", "edac",
         {{mc + "ce_count", "3\n"}, {mc + "ce_noinfo_count", "1\n"}, {mc + "ue_count", "0\n"},
          {mc + "ue_noinfo_count", "0\n"}, {mc + "csrow0/ce_count", "2\n"}},
         false, {}, {}},
        {"no EDAC driver: nothing to say, no failure", "edac", {{"proc/stat", "cpu 1\n"}}, true, {}, {"node_edac"}},
        {"the fields the firmware gives, named in the help", "dmi",
         {{"sys/class/dmi/id/sys_vendor", "LENOVO\n"}, {"sys/class/dmi/id/bios_date", "05/12/2023\n"},
          {"sys/class/dmi/id/chassis_type", "10\n"}},
         true,
         {"# HELP node_dmi_info A metric with a constant '1' value labeled by bios_date, system_vendor if "
          "provided by DMI.",
          "node_dmi_info{bios_date=\"05/12/2023\",system_vendor=\"LENOVO\"} 1"},
         {"chassis_type"}},
        {"a policy's frequencies in hertz; a processor without one skipped", "cpufreq", policy, true,
         {"node_cpu_scaling_frequency_hertz{cpu=\"0\"} 2.1e+09",
          "node_cpu_frequency_max_hertz{cpu=\"0\"} 4.2e+09"},
         {"cpu=\"1\"", "node_cpu_frequency_hertz"}},
        {"a policy file missing", "cpufreq", noSetspeed, false, {}, {}},
        {"a frequency that is no number", "cpufreq", badFrequency, false, {}, {}},
    });
}

// A cooling device's cur_state of -1 passes through as -1, and one lacking max_state fails.
// SELinux takes the current mode from the enforce file and the config mode from the config file's
// SELINUX= line, skipping its comment. Without the selinux filesystem it still succeeds, with
// enabled 0 and no mode series.
TEST(NodeCollectors, CoolingDevicesAndSelinux) {
    const std::string fan = "sys/class/thermal/cooling_device0/";
    check({
        {"a throttle state the driver cannot tell is -1", "thermal_zone",
         {{fan + "type", "Processor\n"}, {fan + "cur_state", "-1\n"}, {fan + "max_state", "3\n"}},
         true,
         {"node_cooling_device_cur_state{name=\"0\",type=\"Processor\"} -1",
          "node_cooling_device_max_state{name=\"0\",type=\"Processor\"} 3"},
         {}},
        {"a device without its highest state", "thermal_zone",
         {{fan + "type", "Processor\n"}, {fan + "cur_state", "0\n"}}, false, {}, {}},
        {"SELinux enforcing where the configuration says permissive", "selinux",
         {{"sys/fs/selinux/enforce", "1"}, {"etc/selinux/config", "# comment\nSELINUX=permissive\n"}},
         true,
         {"node_selinux_enabled 1", "node_selinux_current_mode 1", "node_selinux_config_mode 0"}, {}},
        {"no selinux filesystem", "selinux", {{"proc/stat", "cpu 1\n"}}, true,
         {"node_selinux_enabled 0"}, {"current_mode"}},
    });
}

// NVMe info labels come from serial, model, state and firmware_rev with trailing padding trimmed,
// and a controller without its state fails. Tape statistics turn read_ns nanoseconds into seconds
// and read in_flight in hex. The nst0 alias is passed over and an absent residual file reads 0,
// but a negative count fails.
TEST(NodeCollectors, ArraysBondsAndNvme) {
    // [2/2] gives two required and two active disks, and with no resync line the block count
    // 976630464 is reported as synced. The collector fails on a status line lacking its [n/m]
    // counts, an array cut off after its first line, or a missing mdstat.
    const char* const healthy =
        "Personalities : [raid1]\n"
        "md0 : active raid1 sdb1[1] sda1[0]\n"
        "      976630464 blocks super 1.2 [2/2] [UU]\n"
        "      bitmap: 2/8 pages [8KB], 65536KB chunk\n\n"
        "unused devices: <none>\n";
    // (F) marks a failed disk and (S) a spare, leaving three active of four. The recovery line
    // makes the state recovering rather than active, with its 246592000 done blocks as the synced
    // count.
    const char* const rebuilding =
        "md1 : active raid5 sdf1[4] sde1[2] sdd1[1] sdc1[0](F) sdg1[5](S)\n"
        "      5860270080 blocks super 1.2 level 5, 512k chunk, algorithm 2 [4/3] [_UUU]\n"
        "      [==>..........]  recovery = 12.6% (246592000/1953423360) finish=160.5min speed=177312K/sec\n"
        "\n";
    // Bonding reads bonding_masters, each master's slave list and each slave's mii_status, found
    // under lower_<slave> or slave_<slave>. bond0 has two slaves with one up, so active is 1. A
    // slave whose mii_status cannot be read fails the collector.
    const std::string net = "sys/class/net/";
    // Fibre Channel identity fields lose their 0x prefix, and counters are read in Go's integer
    // forms, so 0x1a is 26. A counter of all ones is left out, and an absent counter file,
    // rx_frames here, reads 0.
    const std::string fc = "sys/class/fc_host/host0/";
    std::map<std::string, std::string> fcPort = {
        {fc + "speed", "16 Gbit\n"}, {fc + "port_state", "Online\n"}, {fc + "port_type", "NPort\n"},
        {fc + "symbolic_name", "QLE2692\n"}, {fc + "node_name", "0x20000024ff7ab5a0\n"},
        {fc + "port_id", "0x010400\n"}, {fc + "port_name", "0x21000024ff7ab5a0\n"},
        {fc + "fabric_name", "0x100000051e0ee1a1\n"}, {fc + "dev_loss_tmo", "30\n"},
        {fc + "supported_classes", "Class 3\n"}, {fc + "supported_speeds", "16 Gbit\n"},
        {fc + "statistics/link_failure_count", "0x1a\n"}, {fc + "statistics/nos_count", "77\n"},
        {fc + "statistics/tx_words", "0xffffffffffffffff\n"}};
    // Two failing variants: a counter that is no number, and a port lacking its speed file.
    auto fcBadCounter = fcPort;
    fcBadCounter[fc + "statistics/rx_frames"] = "zz\n";
    auto fcNoSpeed = fcPort;
    fcNoSpeed.erase(fc + "speed");
    // 72 operation counts: ACCESS (3) 11 times, CLOSE (4) 12 times.
    std::string nfsv4Ops = "proc4ops 72 0 0 0 11 12";
    // Appends zeros for indexes 5 to 71, so exactly 72 values follow the count 72.
    for (int i = 5; i < 72; i++) nfsv4Ops += " 0";
    // The server reads rc, fh, io, th, net, rpc and proc lines, taking the thread count from th
    // and ignoring the old histogram after it. An rc line of two counts, or fewer NFSv4 operations
    // than its count, fails.
    nfsv4Ops += "\n";
    // The client's rpc line gives calls and retransmissions, and each procN line starts with how
    // many values follow: 22 for v3, 3 for the older v4. Methods with no value, such as Clone for
    // v4 or every v2 method without a proc2 line, read 0. A count that disagrees fails, while an
    // unknown line such as xprt is passed over.
    check({
        {"a healthy mirror", "mdadm", {{"proc/mdstat", healthy}}, true,
         {"node_md_disks_required{device=\"md0\"} 2", "node_md_disks{device=\"md0\",state=\"active\"} 2",
          "node_md_state{device=\"md0\",state=\"active\"} 1",
          "node_md_blocks_synced{device=\"md0\"} 9.76630464e+08"},
         {}},
        {"a degraded array rebuilding onto a spare, one disk failed", "mdadm", {{"proc/mdstat", rebuilding}}, true,
         {"node_md_disks{device=\"md1\",state=\"active\"} 3", "node_md_disks{device=\"md1\",state=\"failed\"} 1",
          "node_md_disks{device=\"md1\",state=\"spare\"} 1",
          "node_md_state{device=\"md1\",state=\"recovering\"} 1",
          "node_md_state{device=\"md1\",state=\"active\"} 0",
          "node_md_blocks_synced{device=\"md1\"} 2.46592e+08"},
         {}},
        {"a status line without its disk counts", "mdadm",
         {{"proc/mdstat", "md0 : active raid1 sda1[0]\n      100 blocks super 1.2\n\n\n"}}, false, {}, {}},
        {"an array cut off after its first line", "mdadm", {{"proc/mdstat", "md0 : active raid1 sda1[0]\n"}},
         false, {}, {}},
        {"no md driver", "mdadm", {{"proc/stat", "cpu 1\n"}}, false, {}, {}},
        {"a bond with one slave down, the older kernels' slave_ directory", "bonding",
         {{net + "bonding_masters", "bond0 bond1\n"}, {net + "bond0/bonding/slaves", "eth0 eth1\n"},
          {net + "bond0/lower_eth0/bonding_slave/mii_status", "up\n"},
          {net + "bond0/lower_eth1/bonding_slave/mii_status", "down\n"},
          {net + "bond1/bonding/slaves", "eth2\n"}, {net + "bond1/slave_eth2/bonding_slave/mii_status", "up\n"}},
         true,
         {"node_bonding_slaves{master=\"bond0\"} 2", "node_bonding_active{master=\"bond0\"} 1",
          "node_bonding_active{master=\"bond1\"} 1"},
         {}},
        {"a slave whose state cannot be read", "bonding",
         {{net + "bonding_masters", "bond0\n"}, {net + "bond0/bonding/slaves", "eth0\n"}}, false, {}, {}},
        {"controllers' identity and state, padding trimmed", "nvme",
         {{"sys/class/nvme/nvme0/serial", "S4EWNX0R123456B     \n"},
          {"sys/class/nvme/nvme0/model", "Samsung SSD 980 PRO 1TB      \n"},
          {"sys/class/nvme/nvme0/state", "live\n"}, {"sys/class/nvme/nvme0/firmware_rev", "5B2QGXA7\n"}},
         true,
         {"node_nvme_info{device=\"nvme0\",firmware_revision=\"5B2QGXA7\",model=\"Samsung SSD 980 PRO 1TB\","
          "serial=\"S4EWNX0R123456B\",state=\"live\"} 1"},
         {}},
        {"an NFS client of versions 3 and 4 (an older kernel's shorter NFSv4 line)", "nfs",
         {{"proc/net/rpc/nfs", "net 0 0 0 0\nrpc 8813640 412 8813652\n"
                               "proc3 22 0 2018810 3417 304554 1268933 0 2461306 2231987 41127 1022 0 0 29384 "
                               "1004 7311 0 1212 18811 92 13 0 14021\nproc4 3 0 1066 522\n"}},
         true,
         {"node_nfs_rpc_retransmissions_total 412",
          "node_nfs_requests_total{method=\"Read\",proto=\"3\"} 2.461306e+06",
          "node_nfs_requests_total{method=\"Write\",proto=\"4\"} 522",
          "node_nfs_requests_total{method=\"Clone\",proto=\"4\"} 0",
          "node_nfs_requests_total{method=\"Null\",proto=\"2\"} 0"},
         {}},
        {"a count that is not how many follow", "nfs", {{"proc/net/rpc/nfs", "rpc 1 2 3\nproc3 22 1 2\n"}}, false,
         {}, {}},
        {"a line a newer kernel adds is passed over", "nfs", {{"proc/net/rpc/nfs", "rpc 1 2 3\nxprt 1\n"}}, true,
         {"node_nfs_rpcs_total 1"}, {}},
        {"an NFS server: cache, handles, threads (with the old histogram), errors, NFSv4 operations", "nfsd",
         {{"proc/net/rpc/nfsd",
           "rc 0 47 266488\nfh 2 0 0 0 0\nio 1048576 2097152\n"
           "th 8 0 0.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000\n"
           "net 266535 0 266535 142\nrpc 266535 3 1 2 0\n"
           "proc3 22 0 10 0 20 5 0 300 400 0 0 0 0 0 0 0 0 0 7 0 0 0 9\nproc4 2 2 266533\n" +
               nfsv4Ops + "wdeleg_getattr 0\n"}},
         true,
         {"node_nfsd_reply_cache_nocache_total 266488", "node_nfsd_file_handles_stale_total 2",
          "node_nfsd_disk_bytes_written_total 2.097152e+06", "node_nfsd_server_threads 8",
          "node_nfsd_rpc_errors_total{error=\"fmt\"} 1", "node_nfsd_connections_total 142",
          "node_nfsd_requests_total{method=\"Read\",proto=\"3\"} 300",
          "node_nfsd_requests_total{method=\"Access\",proto=\"4\"} 11",
          "node_nfsd_requests_total{method=\"Close\",proto=\"4\"} 12"},
         {"method=\"Null\""}},
        {"IPVS totals in hexadecimal, services by address (IPv4, IPv6) and by firewall mark", "ipvs",
         {{"proc/net/ip_vs_stats",
           "   Total Incoming Outgoing         Incoming         Outgoing\n"
           "   Conns  Packets  Packets            Bytes            Bytes\n"
           " 23D7A4  50C7DC5        0      13A2D2A69E9        0\n\n"
           " Conns/s   Pkts/s   Pkts/s          Bytes/s          Bytes/s\n"
           "       4    1FB3C        0          1101A0C        0\n"},
          {"proc/net/ip_vs",
           "IP Virtual Server version 1.2.1 (size=4096)\nProt LocalAddress:Port Scheduler Flags\n"
           "  -> RemoteAddress:Port Forward Weight ActiveConn InActConn\n"
           "TCP  C0A80016:0CEA wlc\n  -> C0A85216:0CEA      Tunnel  100    248        2\n"
           "UDP  [2620:0000:0000:0000:0000:0000:0000:0001]:0035 rr\n"
           "  -> [0000:0000:0000:0000:0000:ffff:c0a8:0102]:0035      Masq    1      0          3\n"
           "FWM  10001000 wlc\n  -> C0A8321A:0CEA      Route   0      0          1\n"}},
         true,
         {"node_ipvs_connections_total 2.348964e+06", "node_ipvs_incoming_bytes_total 1.349377485289e+12",
          "node_ipvs_backend_connections_active{local_address=\"192.168.0.22\",local_mark=\"\",local_port=\"3306\","
          "proto=\"TCP\",remote_address=\"192.168.82.22\",remote_port=\"3306\"} 248",
          "node_ipvs_backend_connections_inactive{local_address=\"2620::1\",local_mark=\"\",local_port=\"53\","
          "proto=\"UDP\",remote_address=\"192.168.1.2\",remote_port=\"53\"} 3",
          "node_ipvs_backend_weight{local_address=\"\",local_mark=\"10001000\",local_port=\"0\",proto=\"FWM\","
          "remote_address=\"192.168.50.26\",remote_port=\"3306\"} 0"},
         {}},
        {"a totals file cut short", "ipvs", {{"proc/net/ip_vs_stats", "   Total\n   Conns\n"}, {"proc/net/ip_vs", "\n"}},
         false, {}, {}},
        {"a Fibre Channel port: identity without 0x, counters in Go's forms, all ones left out", "fibrechannel",
         fcPort, true,
         {"node_fibrechannel_info{dev_loss_tmo=\"30\",fabric_name=\"100000051e0ee1a1\",fc_host=\"host0\","
          "port_id=\"010400\",port_name=\"21000024ff7ab5a0\",port_state=\"Online\",port_type=\"NPort\","
          "speed=\"16 Gbit\",supported_classes=\"Class 3\",supported_speeds=\"16 Gbit\","
          "symbolic_name=\"QLE2692\"} 1",
          "node_fibrechannel_link_failure_total{fc_host=\"host0\"} 26", "node_fibrechannel_nos_total{fc_host=\"host0\"} 77",
          "node_fibrechannel_rx_frames_total{fc_host=\"host0\"} 0"},
         {"node_fibrechannel_tx_words_total"}},
        {"a counter that is no number", "fibrechannel", fcBadCounter, false, {}, {}},
        {"a port without its speed", "fibrechannel", fcNoSpeed, false, {}, {}},
        {"a tape drive's statistics, its aliases passed over, nanoseconds as seconds", "tapestats",
         {{"sys/class/scsi_tape/st0/stats/read_ns", "6000000000\n"}, {"sys/class/scsi_tape/st0/stats/in_flight", "0x1\n"},
          {"sys/class/scsi_tape/st0/stats/write_byte_cnt", "8003\n"},
          {"sys/class/scsi_tape/nst0/stats/write_byte_cnt", "8003\n"}},
         true,
         {"node_tape_read_time_seconds_total{device=\"st0\"} 6", "node_tape_io_now{device=\"st0\"} 1",
          "node_tape_written_bytes_total{device=\"st0\"} 8003", "node_tape_residual_total{device=\"st0\"} 0"},
         {"nst0"}},
        {"a negative count", "tapestats", {{"sys/class/scsi_tape/st0/stats/in_flight", "-5\n"}}, false, {}, {}},
        {"a reply cache line of two counts", "nfsd", {{"proc/net/rpc/nfsd", "rc 1 2\n"}}, false, {}, {}},
        {"too few NFSv4 operations", "nfsd", {{"proc/net/rpc/nfsd", "proc4ops 3 1 2 3\n"}}, false, {}, {}},
        {"a controller without its state", "nvme", {{"sys/class/nvme/nvme0/serial", "S\n"}}, false, {}, {}},
    });
}

TEST(NodeCollectors, IpvsBackendsSummedOverTheLabelsKept) {
    metrics::Settings s = metrics::Settings::defaults();
    // Keeping only proto and local_port merges the two backends into one series with summed
    // values: weight 100 + 50 = 150 and active connections 248 + 10 = 258.
    s.ipvsBackendLabels = {"proto", "local_port"};
    // Two header lines and one row of five numbers are enough of a totals file for success.
    check({{"two backends of one service summed", "ipvs",
            {{"proc/net/ip_vs_stats", "a\nb\n 1 2 3 4 5\n"},
             {"proc/net/ip_vs", "TCP  C0A80016:0CEA wlc\n  -> C0A85216:0CEA Tunnel 100 248 2\n"
                                "  -> C0A85318:0CEA Tunnel 50 10 1\n"}},
            true, {"node_ipvs_backend_weight{local_port=\"3306\",proto=\"TCP\"} 150",
                   "node_ipvs_backend_connections_active{local_port=\"3306\",proto=\"TCP\"} 258"},
            {"remote_address"}}},
          s);
}

// XFS statistics come from sys/fs/xfs/<device>/stats/stats, with a group name and its counters per
// line; the top-level sys/fs/xfs/stats/stats is not a device. Counters are 32-bit, so 4294967295
// is kept and 4294967296 fails. Groups a file lacks read 0, as dm-3's read calls show.
TEST(NodeCollectors, XfsStatistics) {
    // A known group with one counter too many fails, as does an xpc line with fewer than three
    // byte counts or an unknown group whose value is no number. dm-3's valueless x line and the
    // blank line before it are passed over.
    const std::string stats = "extent_alloc 12 96 4 32\nrw 4294967295 72\nvnodes 12 0 0 0 9 9 9\n"
                              "push_ail 451 0 30 2 0 0 0 0 0 0\nxpc 393216 393216 18874368000000\ndebug 0\n";
    // A root without sys/fs/xfs succeeds with no series.
    check({{"two filesystems, groups missing count 0", "xfs",
            {{"sys/fs/xfs/sdb1/stats/stats", stats},
             {"sys/fs/xfs/dm-3/stats/stats", "ig 301 280 0 21 0 9 0\n\nx\n"},
             {"sys/fs/xfs/stats/stats", "extent_alloc 1 1 1 1\n"}},
            true,
            {"node_xfs_extent_allocation_blocks_allocated_total{device=\"sdb1\"} 96",
             "node_xfs_write_calls_total{device=\"sdb1\"} 4.294967295e+09",
             "node_xfs_read_calls_total{device=\"sdb1\"} 72",
             "node_xfs_vnode_remove_total{device=\"sdb1\"} 9",
             "node_xfs_inode_operation_missed_total{device=\"dm-3\"} 21",
             "node_xfs_read_calls_total{device=\"dm-3\"} 0"},
            {"device=\"stats\""}},
           {"no XFS in the kernel", "xfs", {{"sys/fs/ext4/sda1/lifetime_write_kbytes", "1\n"}}, true, {}, {"node_xfs_"}},
           {"a counter past 32 bits", "xfs", {{"sys/fs/xfs/sdb1/stats/stats", "rw 4294967296 1\n"}}, false, {}, {"node_xfs_"}},
           {"a group with a counter too many", "xfs", {{"sys/fs/xfs/sdb1/stats/stats", "rw 1 2 3\n"}}, false, {}, {}},
           {"byte counts short of three", "xfs", {{"sys/fs/xfs/sdb1/stats/stats", "xpc 1 2\n"}}, false, {}, {}},
           {"an unknown group that is no number", "xfs", {{"sys/fs/xfs/sdb1/stats/stats", "rw 1 2\nnew x\n"}}, false, {}, {}}});
}

// state and phys_state keep the number before the colon, 4 and 5. rate is gigabits with a unit, so
// 56 Gb/sec is 56e9 / 8 = 7e+09 bytes per second. Data counters count four-byte words: 2260488191
// becomes 9.041952764e+09 bytes, and the extended value 6 becomes 24. Counters reading N/A or n/a
// are left out.
TEST(NodeCollectors, InfinibandPorts) {
    const std::map<std::string, std::string> port = {
        {"sys/class/infiniband/mlx4_0/fw_ver", "2.42.5000\n"},
        {"sys/class/infiniband/mlx4_0/board_id", "MT_1090120019\n"},
        {"sys/class/infiniband/mlx4_0/ports/1/state", "4: ACTIVE\n"},
        {"sys/class/infiniband/mlx4_0/ports/1/phys_state", "5: LinkUp\n"},
        {"sys/class/infiniband/mlx4_0/ports/1/rate", "56 Gb/sec (4X FDR)\n"},
        {"sys/class/infiniband/mlx4_0/ports/1/counters/port_rcv_data", "2260488191\n"},
        {"sys/class/infiniband/mlx4_0/ports/1/counters/symbol_error", "0x10\n"},
        {"sys/class/infiniband/mlx4_0/ports/1/counters/VL15_dropped", "N/A (no PMA)\n"},
        {"sys/class/infiniband/mlx4_0/ports/1/counters/vendor_specific", "n/a\n"},
        {"sys/class/infiniband/mlx4_0/ports/1/counters_ext/port_xmit_data_64", "6\n"}};
    // Copies the port's files with one file replaced by the content, or removed when the content
    // is empty.
    auto with = [&](std::string file, std::string content) {
        auto files = port;
        if (content.empty()) {
            files.erase("sys/class/infiniband/mlx4_0/" + file);
        } else {
            files["sys/class/infiniband/mlx4_0/" + file] = content;
        }
        return files;
    };
    // The port's files under prefix moved to another prefix ("" drops them).
    auto moved = [&](std::string from, std::string to) {
        std::map<std::string, std::string> files;
        const std::string base = "sys/class/infiniband/mlx4_0/";
        for (const auto& [path, content] : port) {
            if (!path.starts_with(base + from)) {
                files[path] = content;
            } else if (!to.empty()) {
                // The part after base plus from is put after base plus to, so ports/1/ moved to
                // ports/x/ keeps its layout.
                files[base + to + path.substr(base.size() + from.size())] = content;
            }
        }
        return files;
    };
    const char* rate = "node_infiniband_rate_bytes_per_second{device=\"mlx4_0\",port=\"1\"} ";
    // A missing board_id gives an empty label, and a port without counters still reports its rate.
    // The collector fails on no infiniband class, no fw_ver, a state without its number, a rate
    // with no space before its unit, a non-number counter, or a non-numeric port directory.
    check({{"an active port", "infiniband", port, true,
            {"node_infiniband_info{board_id=\"MT_1090120019\",device=\"mlx4_0\",firmware_version=\"2.42.5000\",hca_type=\"\"} 1",
             "node_infiniband_state_id{device=\"mlx4_0\",port=\"1\"} 4",
             "node_infiniband_physical_state_id{device=\"mlx4_0\",port=\"1\"} 5",
             std::string(rate) + "7e+09",
             // words of four bytes
             "node_infiniband_port_data_received_bytes_total{device=\"mlx4_0\",port=\"1\"} 9.041952764e+09",
             "node_infiniband_legacy_data_transmitted_bytes_total{device=\"mlx4_0\",port=\"1\"} 24",
             "node_infiniband_symbol_error_total{device=\"mlx4_0\",port=\"1\"} 16"},
            {"vl15_dropped", "vendor_specific"}},
           {"a rate read at single precision", "infiniband", with("ports/1/rate", "0.1 Gb/sec\n"), true,
            {std::string(rate) + "1.25e+07"}, {}},
           {"no board (software RoCE)", "infiniband", with("board_id", ""), true,
            {"node_infiniband_info{board_id=\"\",device=\"mlx4_0\",firmware_version=\"2.42.5000\",hca_type=\"\"} 1"}, {}},
           {"a port without counters (irdma)", "infiniband", moved("ports/1/counters/", ""), true,
            {std::string(rate) + "7e+09"}, {"port_data_received"}},
           {"no RDMA driver", "infiniband", {{"sys/class/net/lo/mtu", "65536\n"}}, false, {}, {}},
           {"no firmware version", "infiniband", with("fw_ver", ""), false, {}, {}},
           {"a state without its name", "infiniband", with("ports/1/state", "ACTIVE\n"), false, {}, {}},
           {"a rate without its unit", "infiniband", with("ports/1/rate", "40Gb/sec\n"), false, {}, {}},
           {"a counter that is no number", "infiniband", with("ports/1/counters/symbol_error", "x\n"), false, {}, {}},
           {"a port that is no number", "infiniband", moved("ports/1/", "ports/x/"), false, {}, {}}});
}

TEST(NodeCollectors, ZfsPoolsAndModuleStatistics) {
    const std::string kstat = "13 1 0x01 147 39984 5133082611 81946301532511\nname type data\n";
    // The pool io file has a header, column names, then one row of twelve values, each exposed
    // under its column name, such as rupdate 59233923188.
    const std::string io = "12 3 0x00 1 80 2225326830828 32953476980628\n"
                           "nread nwritten reads writes wtime wlentime wupdate rtime rlentime rupdate wcnt rcnt\n";
    // The objset file supplies the dataset label tank/home for its statistics.
    const std::map<std::string, std::string> host = {
        {"proc/spl/kstat/zfs/arcstats", kstat + "hits 4 48118227\nmemory_available_bytes 3 -1270611968\n"},
        {"proc/spl/kstat/zfs/fm", kstat + "erpt-dropped 4 18\n"},
        {"proc/spl/kstat/zfs/tank/state", "ONLINE\n"},
        {"proc/spl/kstat/zfs/tank/io", io + "1884160 3206144 22 469 7010664 1032128416 59233924181 2961010 30881223 59233923188 0 0\n"},
        {"proc/spl/kstat/zfs/tank/objset-0x36", kstat + "dataset_name 7 tank/home\nwrites 4 4203\n"},
        {"proc/spl/kstat/zfs/backup/state", "DEGRADED\n"},
        {"proc/spl/kstat/zfs/scratch/state", "SUSPENDED\n"}};
    auto with = [&](std::string file, std::string content) {
        auto files = host;
        files["proc/spl/kstat/zfs/" + file] = content;
        return files;
    };
    // An unknown state sets online to 0 and adds no label of its own. The collector fails without
    // the kstat directory, on a kstat lacking its header, on a value that is no number, and on an
    // io row cut short.
    check({{"three pools and the module's statistics", "zfs", host, true,
            {"# HELP node_zfs_arc_hits kstat.zfs.misc.arcstats.hits", "# TYPE node_zfs_arc_hits untyped",
             "node_zfs_arc_hits 4.8118227e+07", "node_zfs_fm_erpt_dropped 18",
             "node_zfs_zpool_state{state=\"online\",zpool=\"tank\"} 1",
             "node_zfs_zpool_state{state=\"degraded\",zpool=\"tank\"} 0",
             "node_zfs_zpool_state{state=\"degraded\",zpool=\"backup\"} 1",
             "node_zfs_zpool_state{state=\"suspended\",zpool=\"scratch\"} 1",
             "node_zfs_zpool_state{state=\"online\",zpool=\"scratch\"} 0",
             "# HELP node_zfs_zpool_nread kstat.zfs.misc.io.nread", "node_zfs_zpool_rupdate{zpool=\"tank\"} 5.9233923188e+10",
             "node_zfs_zpool_dataset_writes{dataset=\"tank/home\",zpool=\"tank\"} 4203"},
            // signed statistics are not read
            {"memory_available"}},
           {"a state no pool has", "zfs", with("tank/state", "REBUILDING\n"), true,
            {"node_zfs_zpool_state{state=\"online\",zpool=\"tank\"} 0"}, {"_state{state=\"degraded\",zpool=\"tank\"} 1", "rebuilding"}},
           {"no ZFS module", "zfs", {{"proc/stat", "cpu 1 2 3 4\n"}}, false, {}, {}},
           {"a kstat without its header", "zfs", with("arcstats", "hits 4 1\n"), false, {}, {}},
           {"a statistic that is no number", "zfs", with("fm", kstat + "erpt-dropped 4 x\n"), false, {}, {}},
           {"pool totals cut short", "zfs", with("tank/io", io + "1884160 3206144 22\n"), false, {}, {}}});
}

// Filesystems are found by UUID directory; features is not one. allocation_ratio follows the
// profile: raid5 over three devices is 3 / 2 = 1.5, and raid1c3 is 3. Device sizes are 512-byte
// sectors, so 7814037168 × 512 = 4.000787030016e+12. A size that is no number counts 0, as does an
// absent used_bytes.
TEST(NodeCollectors, BtrfsAllocationFromSysfs) {
    const std::string fs = "sys/fs/btrfs/a03c5d9e-77f1-4b2e-8c09-4e2d61b8aa07/";
    std::map<std::string, std::string> files = {
        {"sys/fs/btrfs/features/raid56", "0\n"},
        {fs + "label", "\n"},
        {fs + "devices/sdc/size", "7814037168\n"},
        {fs + "devices/sdd/size", "7814037168\n"},
        {fs + "devices/sde/size", "x\n"},
        {fs + "allocation/global_rsv_size", "536870912\n"},
        {fs + "allocation/data/bytes_reserved", "4096\n"},
        {fs + "allocation/data/raid5/total_bytes", "8061757139968\n"},
        {fs + "allocation/data/raid5/used_bytes", "6012954214400\n"},
        {fs + "allocation/metadata/raid1c3/total_bytes", "16106127360\n"},
        {fs + "allocation/system/raid1/total_bytes", "33554432\n"}};
    const std::string uuid = "uuid=\"a03c5d9e-77f1-4b2e-8c09-4e2d61b8aa07\"";
    // Drops every file under one prefix of the filesystem, removing a whole block group type.
    auto without = [&](const std::string& prefix) {
        auto f = files;
        std::erase_if(f, [&](const auto& e) { return e.first.starts_with(fs + prefix); });
        return f;
    };
    // Adds or replaces one file of the filesystem.
    auto plus = [&](const std::string& file, const std::string& content) {
        auto f = files;
        f[fs + file] = content;
        return f;
    };
    // A metadata_uuid file replaces the directory's UUID in the labels. A root without btrfs
    // succeeds with no series, while a missing system block group fails.
    check({{"three devices in RAID 5, metadata in three copies", "btrfs", files, true,
            {"node_btrfs_info{label=\"\"," + uuid + "} 1",
             "node_btrfs_global_rsv_size_bytes{" + uuid + "} 5.36870912e+08",
             "node_btrfs_reserved_bytes{block_group_type=\"data\"," + uuid + "} 4096",
             "node_btrfs_size_bytes{block_group_type=\"data\",mode=\"raid5\"," + uuid + "} 8.061757139968e+12",
             "node_btrfs_allocation_ratio{block_group_type=\"data\",mode=\"raid5\"," + uuid + "} 1.5",
             "node_btrfs_allocation_ratio{block_group_type=\"metadata\",mode=\"raid1c3\"," + uuid + "} 3",
             "node_btrfs_used_bytes{block_group_type=\"metadata\",mode=\"raid1c3\"," + uuid + "} 0",
             // sectors of 512 bytes; a size that is no number counts 0
             "node_btrfs_device_size_bytes{device=\"sdc\"," + uuid + "} 4.000787030016e+12",
             "node_btrfs_device_size_bytes{device=\"sde\"," + uuid + "} 0"},
            {"device_errors"}},
           {"the metadata UUID names a filesystem whose fsid changed", "btrfs",
            plus("metadata_uuid", "0f6f0c2e-41c5-4f43-9a29-1d2f3e4a5b6c\n"), true,
            {"node_btrfs_info{label=\"\",uuid=\"0f6f0c2e-41c5-4f43-9a29-1d2f3e4a5b6c\"} 1"}, {uuid}},
           {"no btrfs in the kernel", "btrfs", {{"sys/fs/ext4/sda1/lifetime_write_kbytes", "1\n"}}, true, {}, {"node_btrfs_"}},
           {"a block group type missing", "btrfs", without("allocation/system/"), false, {}, {}}});
}

// Sizes use binary units where a tenth is 100 of the next unit down: 2.1M is 2 × 1048576 + 102400
// = 2199552, and 279.4k is 279 × 1024 + 400 = 286096. A minus sign carries through.
// btree_read_average_duration_us is microseconds, so 1082 is 0.001082 seconds. written 512 is a
// plain number.
TEST(NodeCollectors, BcacheHumanizedSizes) {
    const std::string set = "sys/fs/bcache/b6e2a1c4-38f0-4e57-9d2a-7c61f0e9a350/";
    std::map<std::string, std::string> files = {
        {"sys/fs/bcache/register", ""},
        {set + "average_key_size", "163\n"}, {set + "btree_cache_size", "2.1M\n"},
        {set + "cache_available_percent", "86\n"}, {set + "congested", "0\n"},
        {set + "root_usage_percent", "4\n"}, {set + "tree_depth", "1\n"},
        {set + "internal/active_journal_entries", "1\n"}, {set + "internal/btree_nodes", "29\n"},
        {set + "internal/btree_read_average_duration_us", "1082\n"}, {set + "internal/cache_read_races", "3\n"},
        {set + "bdev0/dirty_data", "1.6G\n"},
        {set + "bdev0/writeback_rate_debug", "rate:\t\t12.1M/sec\ndirty:\t\t1.6G\ntarget:\t\t12.7G\n"
                                             "proportional:\t-279.4k\nintegral:\t11.0k\nchange:\t\t-19.1k/sec\nnext io:\t-1481ms\n"},
        {set + "cache0/io_errors", "0\n"}, {set + "cache0/metadata_written", "1.9G\n"}, {set + "cache0/written", "512\n"},
        {set + "cache0/priority_stats", "Unused:\t\t12%\nMetadata:\t1%\nAverage:\t101\n"}};
    // Every period directory, for the set and for the backing device, gets all seven counters at
    // 0, since a missing one fails, as the last case shows.
    for (const char* period : {"stats_five_minute/", "stats_total/", "bdev0/stats_five_minute/", "bdev0/stats_total/"}) {
        for (const char* f : {"bypassed", "cache_bypass_hits", "cache_bypass_misses", "cache_hits",
                              "cache_miss_collisions", "cache_misses", "cache_readaheads"}) {
            files[set + period + f] = "0\n";
        }
    }
    // 40.1G is 40 × 1073741824 + 104857600 = 43054530560 bytes.
    files[set + "bdev0/stats_total/bypassed"] = "40.1G\n";
    // Copies the set's files with one file set to the given content.
    auto with = [&](const std::string& file, const std::string& content) {
        auto f = files;
        f[set + file] = content;
        return f;
    };
    const std::string bdev = "{backing_device=\"bdev0\",uuid=\"b6e2a1c4-38f0-4e57-9d2a-7c61f0e9a350\"} ";
    const std::string uuid = "{uuid=\"b6e2a1c4-38f0-4e57-9d2a-7c61f0e9a350\"} ";
    // Priority statistics are read only with this setting on; under the defaults no priority_stats
    // series appears, though the file exists.
    metrics::Settings priority = metrics::Settings::defaults();
    // target 12.7G is 13618905088 and change -19.1k is -19556. An unknown unit such as Q counts 0
    // and still succeeds. An empty value, a percent sign after the number, or a writeback line
    // that is no size fails.
    priority.bcachePriorityStats = true;
    // A tenth after the point is a tenth of 1024: 2.1M is (2 + 1/10.24) MiB.
    check({{"a set in writeback", "bcache", files, true,
            {"node_bcache_btree_cache_size_bytes" + uuid + "2.199552e+06",
             "node_bcache_btree_read_average_duration_seconds" + uuid + "0.001082",
             "node_bcache_bypassed_bytes_total" + bdev + "4.305453056e+10",
             "node_bcache_dirty_target_bytes" + bdev + "1.3618905088e+10",
             "node_bcache_writeback_rate_proportional_term" + bdev + "-286096",
             "node_bcache_writeback_change" + bdev + "-19556",
             "node_bcache_written_bytes_total{cache_device=\"cache0\",uuid=\"b6e2a1c4-38f0-4e57-9d2a-7c61f0e9a350\"} 512"},
            {"priority_stats"}},
           {"an unknown unit counts 0", "bcache", with("btree_cache_size", "7.0Q\n"), true,
            {"node_bcache_btree_cache_size_bytes" + uuid + "0"}, {}},
           {"no bcache module", "bcache", {{"sys/fs/ext4/sda1/lifetime_write_kbytes", "1\n"}}, true, {}, {"node_bcache_"}},
           {"an empty size", "bcache", with("congested", ""), false, {}, {}},
           {"a percent sign is no unit", "bcache", with("cache_available_percent", "86%\n"), false, {}, {}},
           {"a writeback line that is no size", "bcache", with("bdev0/writeback_rate_debug", "target:\tsoon\n"), false, {}, {}},
           {"a period file missing", "bcache", [&] { auto f = files; f.erase(set + "bdev0/stats_total/cache_hits"); return f; }(),
            false, {}, {}}});
    // With the setting on, Unused 12% and Metadata 1% become percent series for the cache device;
    // a value that is no number fails.
    check({{"priority statistics when asked", "bcache", files, true,
            {"node_bcache_priority_stats_unused_percent{cache_device=\"cache0\",uuid=\"b6e2a1c4-38f0-4e57-9d2a-7c61f0e9a350\"} 12",
             "node_bcache_priority_stats_metadata_percent{cache_device=\"cache0\",uuid=\"b6e2a1c4-38f0-4e57-9d2a-7c61f0e9a350\"} 1"},
            {}},
           {"a priority that is no number", "bcache", with("cache0/priority_stats", "Unused:\tmost\n"), false, {}, {}}},
          priority);
}

// The manager's own answers are tested against a real one beside the node
// exporter (tests/peers); here, the hosts where none answers.
TEST(NodeCollectors, SystemdWhereNoManagerAnswers) {
    // Without a manager at the configured endpoints, the systemd collector reports failure. Each
    // endpoint pairs an address string with a flag telling a bus from the manager's own socket.
    // Both kinds pointed at a path nothing listens on are refused.
    test::TempDir dir;
    host::Host h;
    h.root = dir.str();
    const std::vector<std::string> only{"systemd"};
    const char* failed = "node_scrape_collector_success{collector=\"systemd\"} 0\n";
    // Collects with systemd alone, so its success line is the only one in the body.
    auto scrape = [&] { return metrics::serialize(metrics::collect(h, metrics::Settings::defaults(), &only)); };
    // A fixture host has no manager; a socket nobody listens on refuses.
    EXPECT_NE(scrape().find(failed), std::string::npos);
    h.systemdEndpoints = {{"unix:path=" + dir.str() + "/absent", false}, {"unix:path=" + dir.str() + "/absent", true}};
    EXPECT_NE(scrape().find(failed), std::string::npos);

    // A manager that takes the connection and never answers: the scrape
    // ends at the deadline, for the manager's socket and for a bus alike.
    const std::string path = dir.str() + "/stuck";
    // Bound and listening but never accepting or reading: a client's connect completes through the
    // backlog, and its request then waits without a reply.
    const host::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int listener = socket.get();
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // snprintf bounds the copy to sun_path and terminates it.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    // A 300 ms limit against a 3 s ceiling shows that the scrape ends at the limit rather than
    // waiting on the socket.
    h.systemdLimit = std::chrono::milliseconds(300);
    for (const bool bus : {false, true}) {
        SCOPED_TRACE(bus ? "a bus" : "the manager's socket");
        h.systemdEndpoints = {{"unix:path=" + path, bus}};
        const auto start = std::chrono::steady_clock::now();
        const std::string body = scrape();
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_NE(body.find(failed), std::string::npos) << body;
        EXPECT_LT(took, std::chrono::seconds(3));
    }
}

// Without an adjtimex hook on the Host, timex fails; with one, the struct it fills is read as the
// kernel's answer.
TEST(NodeCollectors, TheKernelClock) {
    test::TempDir dir;
    host::Host h;
    h.root = dir.str();
    const std::vector<std::string> only{"timex"};
    // A fixture host has no clock to ask.
    EXPECT_NE(metrics::serialize(metrics::collect(h, metrics::Settings::defaults(), &only))
                  .find("node_scrape_collector_success{collector=\"timex\"} 0\n"),
              std::string::npos);
    h.adjtimex = [](struct timex* t) {
        t->status = STA_NANO | STA_PLL;
        t->offset = 1500000;  // ns
        t->freq = -655360;    // -10 ppm, 16-bit fraction
        t->maxerror = 16000;  // us
        t->tick = 10000;
        return TIME_ERROR;
    };
    // TIME_ERROR gives sync_status 0, and STA_NANO makes offset nanoseconds, so 1500000 is 0.0015
    // s. freq is ppm with a 16-bit fraction: -655360 / 65536 = -10 ppm, a ratio of 0.99999.
    // maxerror 16000 µs is 0.016 s and tick 10000 µs is 0.01 s. status STA_NANO | STA_PLL is 8192
    // + 1 = 8193.
    const std::string body = metrics::serialize(metrics::collect(h, metrics::Settings::defaults(), &only));
    for (const char* line : {"node_timex_sync_status 0\n", "node_timex_offset_seconds 0.0015\n",
                             "node_timex_frequency_adjustment_ratio 0.99999\n",
                             "node_timex_maxerror_seconds 0.016\n", "node_timex_tick_seconds 0.01\n",
                             "node_timex_status 8193\n", "node_scrape_collector_success{collector=\"timex\"} 1\n"}) {
        EXPECT_NE(body.find(line), std::string::npos) << line << body;
    }
}

}  // namespace
}  // namespace hm
