#!/usr/bin/env python3
"""A real Prometheus scrapes the service and, beside it, the node exporter
1.5 on the same host; the service's series must answer the PromQL of the
usual node dashboards as the node exporter's do.

Usage: prometheus_test.py HOSTMON_BINARY
Everything listens on 127.0.0.1 and is started and stopped by this test."""

import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
BINARY = None
# Every collector of the exporter 1.5's defaults that the service has.
NODE_COLLECTORS = ["arp", "bcache", "bonding", "btrfs", "conntrack", "cpu", "cpufreq", "diskstats", "dmi", "edac", "entropy", "fibrechannel",
                   "filefd", "filesystem", "hwmon", "infiniband", "ipvs", "loadavg", "mdadm", "meminfo", "netclass",
                   "netdev", "netstat", "nfs", "nfsd", "nvme", "os", "powersupplyclass", "pressure", "rapl", "schedstat", "selinux",
                   "sockstat", "softnet", "stat", "systemd", "tapestats", "textfile", "thermal_zone", "time", "timex",
                   "udp_queues", "uname", "vmstat", "xfs", "zfs"]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def get(url, timeout=5):
    with urllib.request.urlopen(url, timeout=timeout) as r:
        return r.read().decode()


def wait_for(url, seconds):
    deadline = time.time() + seconds
    while time.time() < deadline:
        try:
            get(url, timeout=1)
            return True
        except Exception:
            time.sleep(0.1)
    return False


class RealPrometheus(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for tool in ("prometheus", "promtool", "prometheus-node-exporter"):
            if shutil.which(tool) is None:
                raise unittest.SkipTest(tool + " is not installed (scripts/test.sh installs it)")
        cls.tmp = tempfile.mkdtemp(prefix="hostmon-prom-")
        cls.procs = []
        cls.hostmon_port, cls.node_port, cls.prom_port = free_port(), free_port(), free_port()
        env = dict(os.environ, HOST="127.0.0.1", PORT=str(cls.hostmon_port))
        cls.start([BINARY], env)
        cls.start(["prometheus-node-exporter",
                   "--web.listen-address=127.0.0.1:%d" % cls.node_port,
                   "--collector.disable-defaults"] +
                  ["--collector." + c for c in NODE_COLLECTORS])
        with open(os.path.join(HERE, "scrape.yml")) as f:
            config = f.read().replace("HOSTMON_TARGET", "127.0.0.1:%d" % cls.hostmon_port)
        config += ('  - job_name: node\n    static_configs:\n'
                   '      - targets: ["127.0.0.1:%d"]\n' % cls.node_port)
        # The node exporter's per-scrape choice of collectors, as a scrape
        # job asks for it.
        config += ('  - job_name: hostmon_collect\n    params:\n'
                   '      "collect[]": [cpu, meminfo]\n    static_configs:\n'
                   '      - targets: ["127.0.0.1:%d"]\n' % cls.hostmon_port)
        path = os.path.join(cls.tmp, "prometheus.yml")
        with open(path, "w") as f:
            f.write(config)
        cls.start(["prometheus", "--config.file=" + path,
                   "--storage.tsdb.path=" + os.path.join(cls.tmp, "data"),
                   "--web.listen-address=127.0.0.1:%d" % cls.prom_port])
        assert wait_for("http://127.0.0.1:%d/-/ready" % cls.prom_port, 60), "prometheus not ready"
        # Enough 1 s scrapes of both jobs for 5 s rates.
        deadline = time.time() + 60
        while time.time() < deadline:
            r = cls.query('count_over_time(up[20s]) >= 8')
            if len(r) == 3:
                break
            time.sleep(0.5)

    @classmethod
    def start(cls, argv, env=None):
        with open(os.path.join(cls.tmp, os.path.basename(argv[0]) + ".log"), "w") as log:
            cls.procs.append(subprocess.Popen(argv, env=env, stdout=log, stderr=log,
                                              stdin=subprocess.DEVNULL))

    @classmethod
    def tearDownClass(cls):
        for p in cls.procs:
            p.send_signal(signal.SIGTERM)
        for p in cls.procs:
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def query(cls, promql):
        url = "http://127.0.0.1:%d/api/v1/query?%s" % (
            cls.prom_port, urllib.parse.urlencode({"query": promql}))
        body = json.loads(get(url))
        assert body["status"] == "success", body
        return body["data"]["result"]

    def scalar(self, promql):
        r = self.query(promql)
        self.assertEqual(len(r), 1, "%s: %s" % (promql, r))
        return float(r[0]["value"][1])

    def test_up_and_the_series_users_query(self):
        self.assertEqual(self.scalar('up{job="hostmon"}'), 1)
        cpus = os.cpu_count()
        series = self.query('rate(node_cpu_seconds_total{job="hostmon"}[5s])')
        self.assertEqual(len(series), cpus * 8)
        self.assertEqual({s["metric"]["mode"] for s in series},
                         {"user", "nice", "system", "idle", "iowait", "irq", "softirq", "steal"})
        with open("/proc/meminfo") as f:
            total = next(int(l.split()[1]) for l in f if l.startswith("MemTotal:"))
        self.assertEqual(self.scalar('node_memory_MemTotal_bytes{job="hostmon"}'), total * 1024)
        st = os.statvfs("/")
        self.assertEqual(self.scalar('node_filesystem_size_bytes{job="hostmon",mountpoint="/"}'),
                         st.f_blocks * st.f_frsize)
        net = self.query('rate(node_network_receive_bytes_total{job="hostmon",device!="lo"}[5s])')
        self.assertGreater(len(net), 0)

    def test_a_scrape_job_chooses_its_collectors(self):
        self.assertEqual(self.scalar('up{job="hostmon_collect"}'), 1)
        collectors = {s["metric"]["collector"] for s in
                      self.query('node_scrape_collector_success{job="hostmon_collect"}')}
        self.assertEqual(collectors, {"cpu", "meminfo"})
        self.assertEqual(self.query('node_load1{job="hostmon_collect"}'), [])
        self.assertGreater(self.scalar('node_memory_MemTotal_bytes{job="hostmon_collect"}'), 0)

    def test_promtool_finds_nothing_but_the_kept_memory_names(self):
        text = get("http://127.0.0.1:%d/metrics" % self.hostmon_port)
        check = subprocess.run(["promtool", "check", "metrics"], input=text,
                               capture_output=True, text=True)
        # The node exporter's own names, kept so that dashboards work: its
        # meminfo and netstat fields in camelCase (the kernel's), its
        # entropy in bits.
        kept = [("node_memory_", "camelCase"), ("node_netstat_", "camelCase"),
                ("node_entropy_", 'instead of "bits"')]
        problems = [l for l in (check.stdout + check.stderr).splitlines()
                    if l.strip() and not any(l.startswith(p) and w in l for p, w in kept)]
        self.assertEqual(problems, [])

    def test_dashboard_queries_answer_as_with_the_node_exporter(self):
        # (expression with JOB for the job, absolute tolerance, relative tolerance).
        # Counters are compared through 10 s rates: the two targets are
        # scraped up to a second apart, so busy shares and throughputs may
        # differ by what a second changes on a busy 2-core CI machine.
        table = [
            ('count(count by (cpu) (node_cpu_seconds_total{job="JOB"}))', 0, 0),
            ('100 * (1 - avg(rate(node_cpu_seconds_total{job="JOB",mode="idle"}[10s])))', 15, 0),
            ('100 * (1 - node_memory_MemAvailable_bytes{job="JOB"} '
             '/ node_memory_MemTotal_bytes{job="JOB"})', 3, 0),
            ('node_memory_MemTotal_bytes{job="JOB"}', 0, 0),
            ('100 - 100 * node_filesystem_avail_bytes{job="JOB",mountpoint="/"} '
             '/ node_filesystem_size_bytes{job="JOB",mountpoint="/"}', 1, 0),
            ('count(node_filesystem_size_bytes{job="JOB"})', 0, 0),
            ('sum(rate(node_network_receive_bytes_total{job="JOB",device!="lo"}[10s]))', 2e5, 0.5),
            ('sum(rate(node_network_transmit_bytes_total{job="JOB",device!="lo"}[10s]))', 2e5, 0.5),
            ('count(node_network_receive_bytes_total{job="JOB"})', 0, 0),
            ('sum(rate(node_disk_read_bytes_total{job="JOB"}[10s]))', 5e6, 0.5),
            ('sum(rate(node_disk_written_bytes_total{job="JOB"}[10s]))', 5e6, 0.5),
            ('count(node_disk_io_time_seconds_total{job="JOB"})', 0, 0),
            # The kernel moves the load average every 5 s, by more the busier it is.
            ('node_load1{job="JOB"}', 1.5, 0.2),
            ('node_time_seconds{job="JOB"} - node_boot_time_seconds{job="JOB"}', 5, 0),
            ('node_boot_time_seconds{job="JOB"}', 1, 0),
            ('count(node_uname_info{job="JOB"})', 0, 0),
            # The network stack, sockets, pressure, clock, descriptors and the
            # alerts written on them; "or vector(-1)" where a host (a
            # container) may lack the source, so that both say so alike.
            ('count(node_network_up{job="JOB"} == 1)', 0, 0),
            ('count(node_network_info{job="JOB"})', 0, 0),
            ('sum(node_network_mtu_bytes{job="JOB"})', 0, 0),
            ('sum(node_network_carrier_changes_total{job="JOB"}) or vector(-1)', 0, 0),
            ('node_netstat_Tcp_CurrEstab{job="JOB"}', 20, 0.5),
            # The suite's other tests send bursts over the loopback while this
            # runs: a burst inside one target's window and not the other's
            # moves a 10 s rate by a thousand segments a second or more.
            ('rate(node_netstat_Tcp_InSegs{job="JOB"}[10s])', 5e3, 0.5),
            ('rate(node_netstat_TcpExt_ListenDrops{job="JOB"}[10s])', 1, 0),
            ('node_sockstat_TCP_inuse{job="JOB"}', 20, 0.5),
            ('node_sockstat_sockets_used{job="JOB"}', 50, 0.5),
            ('node_filefd_allocated{job="JOB"} / node_filefd_maximum{job="JOB"}', 0.01, 0),
            ('node_timex_sync_status{job="JOB"}', 0, 0),
            ('node_timex_offset_seconds{job="JOB"}', 0.01, 0),
            ('node_entropy_available_bits{job="JOB"}', 64, 0.2),
            ('sum(node_nf_conntrack_entries{job="JOB"}) / sum(node_nf_conntrack_entries_limit{job="JOB"})'
             ' or vector(-1)', 0.01, 0),
            ('sum(rate(node_pressure_cpu_waiting_seconds_total{job="JOB"}[10s])) or vector(-1)', 0.2, 0),
            ('rate(node_vmstat_pgfault{job="JOB"}[10s])', 2e4, 0.5),
            ('sum(rate(node_softnet_processed_total{job="JOB"}[10s]))', 2e3, 0.5),
            ('count(node_schedstat_running_seconds_total{job="JOB"}) or vector(-1)', 0, 0),
            ('count(node_cpu_scaling_frequency_hertz{job="JOB"}) or vector(-1)', 0, 0),
            ('node_selinux_enabled{job="JOB"}', 0, 0),
        ]
        for expr, absolute, relative in table:
            ours = self.scalar(expr.replace("JOB", "hostmon"))
            theirs = self.scalar(expr.replace("JOB", "node"))
            allowed = max(absolute, relative * abs(theirs))
            self.assertLessEqual(abs(ours - theirs), allowed,
                                 "%s: hostmon %g, node exporter %g" % (expr, ours, theirs))
        # The label sets of the per-device series are the same.
        for metric, label in [("node_filesystem_size_bytes", "mountpoint"),
                              ("node_disk_read_bytes_total", "device"),
                              ("node_network_receive_bytes_total", "device"),
                              ("node_uname_info", "nodename"), ("node_os_info", "pretty_name"),
                              ("node_network_info", "address"), ("node_network_up", "device")]:
            ours = {s["metric"].get(label) for s in self.query('%s{job="hostmon"}' % metric)}
            theirs = {s["metric"].get(label) for s in self.query('%s{job="node"}' % metric)}
            self.assertEqual(ours, theirs, metric)


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    result = unittest.main(verbosity=2, exit=False).result
    if result.testsRun > 0 and len(result.skipped) == result.testsRun:
        sys.exit(77)  # what CTest counts as skipped
    sys.exit(0 if result.wasSuccessful() else 1)
