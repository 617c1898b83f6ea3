#!/usr/bin/env python3
"""The service started as the node exporter 1.5 is started, side by side
with a real one given the same flags: the same series (names, label sets,
HELP and TYPE) and the same values where a value cannot change between two
reads, on this host and on fixture trees given through --path.*; the same
textfile results for a table of textfile directories; the same statuses and
words for collect[] queries; and the start-up errors of bad command lines.

Usage: node_exporter_test.py HOSTMON_BINARY FIXTURES_DIR
Everything listens on 127.0.0.1 and is started and stopped by this test."""

import math
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

BINARY = None
FIXTURES = None
EXPORTER = "prometheus-node-exporter"
# The collectors this build has, as the node exporter names them.
BUILT = ["arp", "bcache", "bonding", "btrfs", "conntrack", "cpu", "cpufreq", "diskstats", "dmi", "edac", "entropy", "fibrechannel", "filefd",
         "filesystem", "hwmon", "infiniband", "ipvs", "loadavg", "mdadm", "meminfo", "netclass", "netdev", "netstat", "nfs", "nfsd", "nvme", "os",
         "powersupplyclass", "pressure", "rapl", "schedstat", "selinux", "sockstat", "softnet",
         "stat", "systemd", "tapestats", "textfile", "thermal_zone", "time", "timex", "udp_queues", "uname", "vmstat", "xfs", "zfs"]
# Series about the exporter itself, which each names its own way.
OWN = re.compile(r"^(go_|process_|promhttp_|node_exporter_build_info|hostmon_)")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def get(url):
    """(status, body) of a GET; the body of an error status too."""
    try:
        with urllib.request.urlopen(url, timeout=20) as r:
            return r.status, r.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode()


LABEL = re.compile(r'\s*([a-zA-Z_][a-zA-Z0-9_]*)\s*=\s*"((?:[^"\\]|\\.)*)"\s*,?')


def parse(text):
    """{name: (help, type)} and {(name, labels): value} of an exposition."""
    families, samples = {}, {}
    for line in text.splitlines():
        if line.startswith("# HELP "):
            name, _, help_ = line[7:].partition(" ")
            families.setdefault(name, [None, None])[0] = help_
        elif line.startswith("# TYPE "):
            name, _, type_ = line[7:].partition(" ")
            families.setdefault(name, [None, None])[1] = type_
        elif line and not line.startswith("#"):
            m = re.match(r"([a-zA-Z_:][a-zA-Z0-9_:]*)(\{.*\})?\s+(\S+)$", line)
            assert m, "unparsed line: %r" % line
            labels = []
            if m.group(2):
                body = m.group(2)[1:-1]
                pos = 0
                while pos < len(body):
                    lm = LABEL.match(body, pos)
                    assert lm, "unparsed labels: %r" % line
                    labels.append((lm.group(1), lm.group(2)))
                    pos = lm.end()
            samples[(m.group(1), tuple(sorted(labels)))] = float(m.group(3))
    return {k: tuple(v) for k, v in families.items()}, samples


class Running:
    """A server on a free port of 127.0.0.1, ended by its pid."""

    def __init__(self, argv, env=None):
        self.port = free_port()
        self.log = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(
            argv + ["--web.listen-address=127.0.0.1:%d" % self.port],
            stdout=self.log, stderr=self.log, stdin=subprocess.DEVNULL, env=env)
        deadline = time.time() + 20
        while time.time() < deadline:
            with socket.socket() as s:
                if s.connect_ex(("127.0.0.1", self.port)) == 0:
                    return
            if self.proc.poll() is not None:
                break
            time.sleep(0.05)
        self.stop()
        raise AssertionError("%s did not start: %s" % (argv[0], self.output()))

    def get(self, path):
        return get("http://127.0.0.1:%d%s" % (self.port, path))

    def output(self):
        self.log.seek(0)
        return self.log.read().decode(errors="replace")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def node_only(families, samples):
    return ({k: v for k, v in families.items() if not OWN.match(k)},
            {k: v for k, v in samples.items() if not OWN.match(k[0])})


def same(a, b):
    if math.isnan(a) and math.isnan(b):
        return True
    return a == b or abs(a - b) <= 1e-9 * max(abs(a), abs(b))


class SideBySide(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if shutil.which(EXPORTER) is None:
            raise unittest.SkipTest(EXPORTER + " is not installed (scripts/test.sh installs it)")
        cls.tmp = tempfile.mkdtemp(prefix="hostmon-nodeexp-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def both(self, flags):
        """Both started with the same flags, scraped once each."""
        ours = Running([BINARY] + flags)
        try:
            theirs = Running([EXPORTER] + flags)
        except Exception:
            ours.stop()
            raise
        self.addCleanup(ours.stop)
        self.addCleanup(theirs.stop)
        return ours, theirs

    def scrape_both(self, flags, path="/metrics"):
        ours, theirs = self.both(flags)
        s1, b1 = ours.get(path)
        s2, b2 = theirs.get(path)
        self.assertEqual((s1, s2), (200, 200), b1 + b2)
        return node_only(*parse(b1)), node_only(*parse(b2))

    def assert_same_series(self, mine, theirs, moving=(), ours_only=None, mended=()):
        """Same families (HELP, TYPE), same label sets; same values but for
        families whose names match a pattern of `moving`. Series for which
        `ours_only(key)` holds are those the service adds where the exporter
        faults: the service must have some, the exporter none. Families
        named in `mended` are those whose value the exporter gets wrong:
        there the values must differ."""
        (f1, s1), (f2, s2) = mine, theirs
        for key, value in s2.items():
            if key[0] in mended:
                self.assertFalse(same(s1[key], value), "%s: the exporter's value %r" % (key, value))
        moving = list(moving) + ["^%s$" % re.escape(m) for m in mended]
        if ours_only:
            extra = [k for k in s1 if ours_only(k)]
            self.assertNotEqual(extra, [], "the service's own series")
            self.assertEqual([k for k in s2 if ours_only(k)], [], "the exporter has them too")
            s1 = {k: v for k, v in s1.items() if k not in extra}
        self.assertEqual(sorted(set(f2) - set(f1)), [], "families only the exporter has")
        self.assertEqual(sorted(set(f1) - set(f2)), [], "families only the service has")
        for name in f2:
            self.assertEqual(f1[name], f2[name], "HELP and TYPE of " + name)
        self.assertEqual(sorted(set(s2) - set(s1)), [], "series only the exporter has")
        self.assertEqual(sorted(set(s1) - set(s2)), [], "series only the service has")
        for key, value in s2.items():
            if any(re.match(p, key[0]) for p in moving):
                continue
            self.assertTrue(same(s1[key], value), "%s: %r here, %r there" % (key, s1[key], value))

    def test_a_fixture_tree_given_through_the_path_flags(self):
        root = os.path.join(FIXTURES, "workstation", "root")
        textfiles = os.path.join(self.tmp, "fixture-textfiles")
        os.makedirs(textfiles, exist_ok=True)
        flags = ["--collector.disable-defaults"] + ["--collector." + c for c in BUILT] + [
            "--path.procfs=" + os.path.join(root, "proc"),
            "--path.sysfs=" + os.path.join(root, "sys"),
            "--path.rootfs=" + root,
            "--path.udev.data=" + os.path.join(root, "run/udev/data"),
            "--collector.textfile.directory=" + textfiles,
            # Over netlink the exporter would read this machine's links,
            # not the tree's.
            "--no-collector.netdev.netlink",
        ]
        mine, theirs = self.scrape_both(flags)
        self.assertIn("node_cpu_seconds_total", mine[0])
        self.assertIn("node_filesystem_device_error", mine[0])
        self.assert_same_series(mine, theirs, moving=[
            r"node_time_", r"node_timex_", r"node_scrape_collector_duration_seconds",
            r"node_textfile_mtime",
            # statfs of the tree's directories reads the filesystem the
            # checkout is on, which moves between the two reads.
            r"node_filesystem_(avail|free|files_free)"])

    def test_a_laptop_tree(self):
        """Battery and mains, RAPL zones, cpufreq policies, EDAC rows, DMI,
        scheduler statistics, the network stack's counters and sysfs
        properties, cooling devices; then the collectors' own flags."""
        root = os.path.join(FIXTURES, "laptop", "root")
        paths = ["--path.procfs=" + os.path.join(root, "proc"),
                 "--path.sysfs=" + os.path.join(root, "sys"),
                 "--path.rootfs=" + root]
        names = ["cpufreq", "dmi", "edac", "netclass", "netstat", "powersupplyclass", "rapl",
                 "schedstat", "thermal_zone"]
        for extra in ([], ["--collector.rapl.enable-zone-label",
                           "--collector.powersupply.ignored-supplies=^AC$",
                           "--collector.netclass.ignored-devices=^ifb",
                           "--collector.netclass.ignore-invalid-speed",
                           "--collector.netstat.fields=^(Tcp|TcpExt)_.*"]):
            with self.subTest(flags=extra):
                flags = ["--collector.disable-defaults"] + ["--collector." + c for c in names]
                mine, theirs = self.scrape_both(flags + paths + extra)
                for family in ("node_power_supply_info", "node_cpu_scaling_frequency_hertz",
                               "node_edac_csrow_correctable_errors_total", "node_dmi_info",
                               "node_schedstat_running_seconds_total", "node_network_mtu_bytes",
                               "node_netstat_TcpExt_ListenDrops", "node_cooling_device_max_state"):
                    self.assertIn(family, mine[0])
                self.assertTrue(any(f.startswith("node_rapl_") for f in mine[0]))
                self.assert_same_series(mine, theirs, moving=[r"node_scrape_collector_duration"])

    def test_a_server_tree(self):
        """RAID arrays healthy, degraded and rebuilding, resyncing, checking,
        delayed, inactive, striped and linear; bonds with a slave down; NVMe
        controllers; an NFS client and server; an IPVS load balancer; a Fibre Channel adapter; tape drives; two XFS
        filesystems; InfiniBand and RoCE adapters; ZFS pools online, degraded
        and suspended (the last a state the exporter 1.5 does not name);
        btrfs filesystems in single, DUP, RAID 1 and RAID 5 profiles; a bcache
        set in writeback mode."""
        root = os.path.join(FIXTURES, "server", "root")
        flags = ["--collector.disable-defaults", "--collector.mdadm", "--collector.bonding",
                 "--collector.nvme", "--collector.nfs", "--collector.nfsd", "--collector.ipvs",
                 "--collector.fibrechannel", "--collector.tapestats", "--collector.xfs", "--collector.infiniband", "--collector.zfs",
                 "--collector.btrfs", "--collector.bcache", "--collector.bcache.priorityStats",
                 "--path.procfs=" + os.path.join(root, "proc"),
                 "--path.sysfs=" + os.path.join(root, "sys"), "--path.rootfs=" + root]
        mine, theirs = self.scrape_both(flags)
        for family in ("node_md_state", "node_md_disks", "node_bonding_active", "node_nvme_info",
                       "node_nfs_rpc_retransmissions_total", "node_nfsd_requests_total",
                       "node_ipvs_backend_weight", "node_fibrechannel_info",
                       "node_tape_io_time_seconds_total", "node_xfs_read_calls_total", "node_infiniband_state_id", "node_zfs_arc_hits",
                       "node_zfs_zpool_dataset_nread", "node_btrfs_allocation_ratio", "node_bcache_writeback_rate",
                       "node_bcache_priority_stats_unused_percent"):
            self.assertIn(family, mine[0])
        self.assert_same_series(mine, theirs, moving=[r"node_scrape_collector_duration"],
                                ours_only=lambda k: k[0] == "node_zfs_zpool_state" and ("state", "suspended") in k[1],
                                mended=["node_bcache_btree_read_average_duration_seconds"])

    def test_a_mounted_btrfs_filesystem(self):
        """A btrfs filesystem made on a loop device and mounted, both asked
        about the running machine: its devices' sizes, unused space and
        error counters come from the btrfs ioctls on the mount point."""
        if shutil.which("mkfs.btrfs") is None:
            self.skipTest("mkfs.btrfs is not installed")
        image = os.path.join(self.tmp, "btrfs.img")
        mount_point = os.path.join(self.tmp, "btrfs")
        with open(image, "wb") as f:
            f.truncate(300 << 20)
        subprocess.run(["mkfs.btrfs", "-q", "-L", "peers", image], check=True, capture_output=True)
        os.mkdir(mount_point)
        made = subprocess.run(["mount", "-o", "loop", image, mount_point], capture_output=True, text=True)
        if made.returncode != 0:
            self.skipTest("this machine cannot mount a loop device: " + made.stderr.strip())
        # Cleanups run last first: both processes end before the unmount
        # (the exporter 1.5 keeps the mount point open, busy).
        self.addCleanup(subprocess.run, ["umount", mount_point], check=True)
        flags = ["--collector.disable-defaults", "--collector.btrfs"]
        ours, theirs = self.both(flags)
        mine, their = [node_only(*parse(r.get("/metrics")[1])) for r in (ours, theirs)]
        labels = [dict(k[1]) for k in mine[1] if k[0] == "node_btrfs_info"]
        self.assertIn("peers", [l["label"] for l in labels])
        self.assertIn("node_btrfs_device_errors_total", mine[0])
        self.assert_same_series(mine, their, moving=[r"node_scrape_collector_duration"])
        # The service asks through a descriptor it closes again.
        held = [os.readlink(os.path.join("/proc/%d/fd" % ours.proc.pid, fd))
                for fd in os.listdir("/proc/%d/fd" % ours.proc.pid)]
        self.assertEqual([h for h in held if h.startswith(mount_point)], [])

    def test_a_real_systemd_manager(self):
        """A real systemd manager (a user manager standing in for the
        system's, in a mount namespace of its own) with a failed job, a
        daemon restarted into its start limit, a running daemon, a timer that
        fired and a listening socket: both ask it over its private socket."""
        if os.geteuid() != 0 or shutil.which("unshare") is None or not os.path.exists("/usr/lib/systemd/systemd"):
            self.skipTest("needs root, unshare and systemd")
        run = subprocess.run([os.path.join(os.path.dirname(os.path.abspath(__file__)), "systemd_manager.sh"), os.path.join(FIXTURES, "systemd-units"),
                              sys.executable, os.path.abspath(__file__), BINARY, FIXTURES, "-v",
                              "BesideAManager.test_the_managers_units"],
                             env=dict(os.environ, HOSTMON_BESIDE_A_MANAGER="1"), capture_output=True, text=True,
                             timeout=300)
        if run.returncode == 77:
            self.skipTest(run.stderr.strip())
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertRegex(run.stderr, r"Ran [1-9]")
        self.assertNotIn("skipped", run.stderr)

    def test_udev_properties_of_a_tree_with_a_mapped_volume(self):
        """The workstation's tree with a device-mapper volume added: the
        udev database's model, serial, ATA and mapper properties."""
        root = os.path.join(self.tmp, "mapped")
        shutil.copytree(os.path.join(FIXTURES, "workstation", "root"), root)
        with open(os.path.join(root, "proc", "diskstats"), "a") as f:
            f.write(" 253       0 dm-0 4000 0 64000 900 8000 0 128000 2000 0 2500 2900 0 0 0 0 0 0\n")
        with open(os.path.join(root, "run", "udev", "data", "b253:0"), "w") as f:
            f.write("S:mapper/vg0-home\nS:disk/by-id/dm-name-vg0-home\nI:3120044\n"
                    "E:DM_UDEV_RULES_VSN=2\nE:DM_NAME=vg0-home\n"
                    "E:DM_UUID=LVM-Xb1c2d3e4f5a6b7c8d9e0f1a2b3c4d5e6f7a8b9c0d1e2f3a4b5c6d7e8f9a0b1c2\n"
                    "E:DM_VG_NAME=vg0\nE:DM_LV_NAME=home\nE:DM_LV_LAYER=\n"
                    "E:DM_SUSPENDED=0\nG:systemd\nQ:systemd\nV:1\n")
        flags = ["--collector.disable-defaults", "--collector.diskstats",
                 "--path.procfs=" + os.path.join(root, "proc"),
                 "--path.sysfs=" + os.path.join(root, "sys"),
                 "--path.rootfs=" + root,
                 "--path.udev.data=" + os.path.join(root, "run/udev/data")]
        mine, theirs = self.scrape_both(flags)
        for family in ("node_disk_device_mapper_info", "node_disk_ata_rotation_rate_rpm",
                       "node_disk_ata_write_cache_enabled"):
            self.assertIn(family, mine[0])
        self.assert_same_series(mine, theirs, moving=[r"node_scrape_collector_duration"])

    def test_this_host_with_the_same_flags(self):
        flags = ["--collector.disable-defaults"] + ["--collector." + c for c in BUILT] + [
            "--collector.textfile.directory=" + os.path.join(self.tmp, "none")]
        mine, theirs = self.scrape_both(flags)
        self.assert_same_series(mine, theirs, moving=[
            r"node_(cpu|disk|network|time|load|memory|procs|context|intr|forks|scrape_"
            r"collector_duration|filesystem_(avail|free|files_free)|filefd_allocated|"
            r"pressure|sockstat|softnet|vmstat|entropy_available|udp_queues|nf_conntrack_entries$|"
            r"netstat|timex)"])

    def test_filters_and_switches_of_the_command_line(self):
        # The exporter 1.5 refuses an include pattern beside its own default
        # exclusion, so both are given an empty exclusion with it (the
        # service takes the include alone too).
        for flags in (["--collector.diskstats.device-exclude=",
                       "--collector.diskstats.device-include=^(sd|vd|nvme)"],
                      ["--collector.filesystem.mount-points-exclude=^/(proc|sys|dev)($|/)",
                       "--collector.filesystem.fs-types-exclude=^(proc|sysfs)$"],
                      ["--collector.netdev.device-exclude=^$"],
                      ["--collector.netdev.device-exclude=", "--collector.netdev.device-include=^lo$"],
                      ["--no-collector.cpu.guest", "--no-collector.netdev.netlink"],
                      ["--collector.filesystem.ignored-mount-points=^/boot"],
                      ["--collector.cpu.info", "--collector.cpu.info.flags-include=^(aes|avx|sse)",
                       "--collector.cpu.info.bugs-include=.", "--collector.stat",
                       "--collector.stat.softirq"],
                      ["--collector.netdev.enable-detailed-metrics", "--collector.netdev.address-info"],
                      ["--collector.netdev.enable-detailed-metrics", "--no-collector.netdev.netlink"]):
            with self.subTest(flags=flags):
                base = ["--collector.disable-defaults", "--collector.diskstats",
                        "--collector.filesystem", "--collector.netdev", "--collector.cpu"]
                mine, theirs = self.scrape_both(base + flags)
                self.assert_same_series(mine, theirs, moving=[
                    r"node_(cpu_(seconds|guest)|disk|network_(receive|transmit|multicast|"
                    r"collisions)|scrape_collector_duration|filesystem_(avail|free|files_free)|"
                    r"softirqs|context|intr|forks|procs)"])

    def test_collect_and_exclude_queries(self):
        ours, theirs = self.both(["--collector.disable-defaults"] +
                                 ["--collector." + c for c in BUILT])
        for query in ("collect[]=loadavg", "collect[]=loadavg&collect[]=uname",
                      "collect[]=loadavg&collect[]=loadavg", "collect%5B%5D=uname",
                      "collect[]=foo", "collect[]=", "collect[]=netstat",
                      "collect[]=cpu&collect[]=foo", "other=1"):
            with self.subTest(query=query):
                s1, b1 = ours.get("/metrics?" + query)
                s2, b2 = theirs.get("/metrics?" + query)
                self.assertEqual(s1, s2, b1)
                if s2 != 200:
                    self.assertEqual(b1, b2)
                    continue
                f1, _ = node_only(*parse(b1))
                f2, _ = node_only(*parse(b2))
                self.assertEqual(sorted(f1), sorted(f2))
        # exclude[] is later exporters': every running collector but those
        # named; with collect[] beside it, refused.
        status, body = ours.get("/metrics?exclude[]=cpu&exclude[]=nonesuch")
        self.assertEqual(status, 200)
        self.assertNotIn('collector="cpu"', body)
        self.assertIn('node_scrape_collector_success{collector="loadavg"} 1', body)
        status, body = ours.get("/metrics?exclude[]=cpu&collect[]=loadavg")
        self.assertEqual((status, body), (400, "Combined collect and exclude queries are not allowed.\n"))

    def test_the_exporters_own_series_and_their_switch(self):
        ours = Running([BINARY])
        self.addCleanup(ours.stop)
        _, body = ours.get("/metrics")
        families, samples = parse(body)
        for name in ("promhttp_metric_handler_requests_total",
                     "promhttp_metric_handler_requests_in_flight",
                     "promhttp_metric_handler_errors_total", "hostmon_build_info",
                     "process_resident_memory_bytes"):
            self.assertIn(name, families)
        self.assertEqual(samples[("promhttp_metric_handler_requests_in_flight", ())], 1)
        _, body = ours.get("/metrics")
        _, samples = parse(body)
        self.assertEqual(samples[("promhttp_metric_handler_requests_total", (("code", "200"),))], 1)

        quiet = Running([BINARY, "--web.disable-exporter-metrics"])
        self.addCleanup(quiet.stop)
        _, body = quiet.get("/metrics")
        families, _ = parse(body)
        self.assertEqual([f for f in families if OWN.match(f)], [])
        self.assertIn("node_load1", families)

    def test_max_requests_and_the_telemetry_path(self):
        ours = Running([BINARY, "--web.telemetry-path=/node", "--web.max-requests=0"])
        self.addCleanup(ours.stop)
        status, body = ours.get("/node")
        self.assertEqual(status, 200)
        self.assertIn("node_load1", body)
        # /metrics is then an unknown path, answered as every other one.
        self.assertEqual(ours.get("/metrics"), ours.get("/nonesuch"))

    def test_textfile_directories(self):
        """Each directory given to both; the series read from it, the
        error gauge and the mtimes must agree."""
        cases = {
            "good": {"a.prom": '# HELP m A metric.\n# TYPE m gauge\nm{a="1"} 1\nm{b="2"} 2\n'
                               'plain 3\n',
                     "b.prom": 'plain_counter_total 4\n# TYPE c counter\nc -1\n'},
            "histogram and summary": {
                "h.prom": '# TYPE h histogram\nh_bucket{le="1"} 1\nh_bucket{le="+Inf"} 3\n'
                          'h_sum 2\nh_count 3\n# TYPE s summary\ns{quantile="0.5"} 1\n'
                          's_sum 3\ns_count 2\n# TYPE g histogram\ng_bucket{le="0.5",x="y"} 2\n'
                          'g_count{x="y"} 4\ng_sum{x="y"} 1\n'},
            "merged across files": {"a.prom": 'm1{a="1"} 1\nm2 5\n',
                                    "b.prom": 'm1{b="2"} 2\nm2 6\n# TYPE m3 counter\nm3 1\n',
                                    "c.prom": '# TYPE m3 gauge\nm3{x="1"} 2\n'},
            "same HELP in two files": {"d.prom": '# HELP h1 same\n# TYPE h1 gauge\nh1{k="a"} 1\n',
                                       "e.prom": '# HELP h1 same\n# TYPE h1 gauge\nh1{k="b"} 2\n'
                                                 'h1{k="a"} 3\n'},
            "two HELP texts": {"a.prom": "# HELP q One.\nq 1\n", "b.prom": '# HELP q Two.\nq{l="x"} 2\n'},
            "a file that does not parse": {"ok.prom": "ok 1\n", "bad.prom": "bad line here\n"},
            "timestamps": {"ok.prom": "ok 1\n", "t.prom": "t 1 1700000000000\n"},
            "odd but valid": {"o.prom": '\n\n   # a comment\n  ws 1\n#HELP y nospace\ny 2\n'
                                        '# HELP k line\\nwith \\\\ esc\nk 1\nnan NaN\ninf +Inf\n'
                                        'e 1E3\nsp   {  a = "y" , }   2\nesc{x="a\\"b\\\\c\\nd"} 1\n'},
            "errors of the format": {"a.prom": "a 1", "b.prom": 'z{a="\\t"} 1\n',
                                     "c.prom": "# TYPE g gauge\ng 1\n# TYPE g gauge\n",
                                     "d.prom": "h 0x10\n", "e.prom": 'd{a="1",a="2"} 1\n',
                                     "f.prom": "x 1 \n", "g.prom": "# TYPE u nonesuch\n"},
            "not .prom": {"a.txt": "a 1\n", "ok.prom": "ok 1\n"},
            "empty": {},
        }
        for name, files in cases.items():
            with self.subTest(case=name):
                d = os.path.join(self.tmp, "tf-" + name.replace(" ", "-"))
                os.makedirs(d)
                for fname, text in files.items():
                    with open(os.path.join(d, fname), "w") as f:
                        f.write(text)
                flags = ["--collector.disable-defaults", "--collector.textfile",
                         "--collector.textfile.directory=" + d]
                mine, theirs = self.scrape_both(flags)
                self.assert_same_series(mine, theirs, moving=[r"node_scrape_collector_duration"])

    def test_textfiles_the_exporter_would_hang_on_or_swell_with(self):
        """Beyond the exporter: a FIFO, a device and a directory named
        *.prom are errors, never opened for reading; the other files are
        read."""
        d = os.path.join(self.tmp, "hostile")
        os.makedirs(os.path.join(d, "dir.prom"))
        os.mkfifo(os.path.join(d, "fifo.prom"))
        os.symlink("/dev/zero", os.path.join(d, "zero.prom"))
        with open(os.path.join(d, "ok.prom"), "w") as f:
            f.write("ok 1\n")
        ours = Running([BINARY, "--collector.disable-defaults", "--collector.textfile",
                        "--collector.textfile.directory=" + d])
        self.addCleanup(ours.stop)
        started = time.time()
        for _ in range(3):
            status, body = ours.get("/metrics")
            self.assertEqual(status, 200)
            _, samples = parse(body)
            self.assertEqual(samples[("ok", ())], 1)
            self.assertEqual(samples[("node_textfile_scrape_error", ())], 1)
            self.assertEqual(sorted(k[1][0][1] for k in samples if k[0] == "node_textfile_mtime_seconds"),
                             [os.path.join(d, "ok.prom")])
        self.assertLess(time.time() - started, 10)
        # Logged once per change, not at every scrape (the log has a writer
        # thread of its own: its lines may follow the scrape that made them).
        deadline = time.time() + 10
        while time.time() < deadline and ours.output().count("zero.prom") == 0:
            time.sleep(0.05)
        ours.get("/metrics")
        time.sleep(0.5)
        log = ours.output()
        for name in ("fifo.prom", "zero.prom", "dir.prom"):
            self.assertEqual(log.count(name), 1, log)


class StartUp(unittest.TestCase):
    def test_bad_command_lines(self):
        """Each exits 1 before anything listens, with one line naming the
        flag and the reason."""
        port = free_port()
        cases = [
            (["--nonesuch"], "unknown long flag '--nonesuch'"),
            (["-x"], "unknown short flag '-x'"),
            (["--web.listen-address"], "expected argument for flag '--web.listen-address'"),
            (["--web.listen-address=nonsense"], "--web.listen-address: listen tcp nonsense"),
            (["--collector.cpu=false"], "unexpected false"),
            (["--collector.cpu", "--collector.cpu"], "flag 'collector.cpu' cannot be repeated"),
            (["--collector.buddyinfo"], "--collector.buddyinfo: the buddyinfo collector is not in this build"),
            (["--collector.ipvs.backend-labels=proto,foo"],
             "--collector.ipvs.backend-labels: unknown IPVS backend labels: 'foo'"),
            (["--no-collector.nonesuch"], "unknown long flag '--no-collector.nonesuch'"),
            (["--collector.diskstats.device-exclude=("], "--collector.diskstats.device-exclude: not a regular expression"),
            (["--collector.netdev.device-include=a", "--collector.netdev.device-exclude=b"],
             "are mutually exclusive"),
            (["--path.procfs=/nonexistent"], "--path.procfs: /nonexistent: No such file or directory"),
            (["--web.max-requests=abc"], "--web.max-requests: not a whole number"),
            (["--collector.filesystem.mount-timeout=5"], "--collector.filesystem.mount-timeout: not a duration"),
            (["--log.level=loud"], "--log.level: not one of the allowed values"),
            (["--web.telemetry-path=metrics"], "--web.telemetry-path: not a clean absolute path"),
            (["--web.telemetry-path=/dashboard"], "/dashboard is a path the service answers already"),
            (["--collector.filesystem.mount-timeout=0s"], "not a positive duration"),
            (["surplus"], "unexpected surplus"),
        ]
        for argv, words in cases:
            with self.subTest(argv=argv):
                r = subprocess.run([BINARY, "--web.listen-address=127.0.0.1:%d" % port] + argv,
                                   capture_output=True, text=True, timeout=10,
                                   stdin=subprocess.DEVNULL)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertEqual(r.stdout, "")
                lines = r.stderr.splitlines()
                self.assertEqual(len(lines), 1, r.stderr)
                self.assertTrue(lines[0].startswith("hostmon: error: "), lines[0])
                self.assertIn(words, lines[0])
                with socket.socket() as s:
                    self.assertNotEqual(s.connect_ex(("127.0.0.1", port)), 0)

    def test_the_environment_still_applies_and_a_flag_wins(self):
        port, other = free_port(), free_port()
        env = dict(os.environ, HOST="127.0.0.1", PORT=str(port))
        p = subprocess.Popen([BINARY], env=env, stderr=subprocess.DEVNULL)
        try:
            self.assertEqual(wait_status(port), 200)
        finally:
            p.terminate()
            p.wait()
        p = subprocess.Popen([BINARY, "--web.listen-address=127.0.0.1:%d" % other], env=env,
                             stderr=subprocess.DEVNULL)
        try:
            self.assertEqual(wait_status(other), 200)
            self.assertNotEqual(get_status(port), 200)
        finally:
            p.terminate()
            p.wait()

    def test_systemd_socket_activation(self):
        """--web.systemd-socket serves on the socket systemd hands over
        (here systemd's own socket-activation tool)."""
        tool = shutil.which("systemd-socket-activate")
        if tool is None:
            self.skipTest("systemd-socket-activate is not installed")
        port = free_port()
        p = subprocess.Popen([tool, "-l", "127.0.0.1:%d" % port, BINARY, "--web.systemd-socket"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             stdin=subprocess.DEVNULL)
        try:
            self.assertEqual(wait_status(port), 200)
        finally:
            p.terminate()
            p.wait(timeout=10)
        # Without a socket handed over, it says so and stops.
        r = subprocess.run([BINARY, "--web.systemd-socket"], capture_output=True, text=True,
                           timeout=10, stdin=subprocess.DEVNULL)
        self.assertEqual(r.returncode, 1)
        self.assertIn("no socket passed by systemd", r.stderr)

    def test_the_collector_flags_are_the_exporters(self):
        """Every --collector.NAME switch the exporter's help lists is one
        ours takes, and no other."""
        theirs = subprocess.run([EXPORTER, "--help"], stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True).stdout
        mine = subprocess.run([BINARY, "--help"], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True).stdout
        switch = re.compile(r"--collector\.([a-z_]+)\s+Enable the")
        self.assertEqual(sorted(switch.findall(" ".join(mine.split()))),
                         sorted(switch.findall(" ".join(theirs.split()))))


def get_status(port):
    try:
        return get("http://127.0.0.1:%d/api/health" % port)[0]
    except Exception:
        return 0


def wait_status(port, seconds=10):
    """The health route's status once it is 200, or the last one seen."""
    deadline = time.time() + seconds
    while time.time() < deadline and get_status(port) != 200:
        time.sleep(0.05)
    return get_status(port)


class BesideAManager(SideBySide):
    """Run by test_a_real_systemd_manager inside the manager's namespace."""
    @classmethod
    def setUpClass(cls):
        if os.environ.get("HOSTMON_BESIDE_A_MANAGER") != "1":
            raise unittest.SkipTest("runs inside tests/peers/systemd_manager.sh only")
        super().setUpClass()

    def test_the_managers_units(self):
        for extra in ([], ["--collector.systemd.enable-task-metrics", "--collector.systemd.enable-restarts-metrics",
                           "--collector.systemd.enable-start-time-metrics"],
                      ["--collector.systemd.unit-include=hm-.*", "--collector.systemd.unit-exclude=.*\\.timer"]):
            with self.subTest(flags=extra):
                mine, theirs = self.scrape_both(["--collector.disable-defaults", "--collector.systemd"] + extra)
                series = mine[1]
                self.assertEqual(series[("node_scrape_collector_success", (("collector", "systemd"),))], 1)
                failed = ("node_systemd_unit_state", (("name", "hm-fails.service"), ("state", "failed"), ("type", "oneshot")))
                self.assertEqual(series[failed], 1)
                self.assertEqual(series[("node_systemd_units", (("state", "failed"),))], 2)
                if "--collector.systemd.enable-restarts-metrics" in extra:
                    self.assertGreaterEqual(series[("node_systemd_service_restart_total", (("name", "hm-restarts.service"),))], 2)
                timer = ("node_systemd_timer_last_trigger_seconds", (("name", "hm-tick.timer"),))
                self.assertEqual(timer in series, not any("timer" in e for e in extra))
                self.assertIn(("node_systemd_socket_accepted_connections_total", (("name", "hm-listens.socket"),)), series)
                self.assert_same_series(mine, theirs, moving=[r"node_scrape_collector_duration"])


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    FIXTURES = os.path.abspath(sys.argv.pop(1))
    if shutil.which(EXPORTER) is None:
        print("SKIPPED: the node exporter is not installed")
        sys.exit(77)
    unittest.main(verbosity=2)
