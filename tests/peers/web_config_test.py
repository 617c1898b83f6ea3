#!/usr/bin/env python3
"""The same web configuration file given to the service and to the node
exporter 1.5 (which reads that format): a table of clients gets the same
status, or the same refused handshake, from both; and a real Prometheus
scrapes both over TLS with basic auth and, in a second file, with client
certificates.

Usage: web_config_test.py HOSTMON_BINARY
Everything listens on 127.0.0.1 and is started and stopped by this test;
certificates are made for the run by the openssl command."""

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

BINARY = None
CERTS = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tls",
                     "make-certs.sh")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def curl(*args):
    """The status curl saw, or "000" when the handshake or connection failed."""
    r = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "10"]
                       + list(args), capture_output=True, text=True)
    return r.stdout


def wait_port(port, seconds=20):
    deadline = time.time() + seconds
    while time.time() < deadline:
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", port)) == 0:
                return True
        time.sleep(0.05)
    return False


class Peers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for tool in ("prometheus", "prometheus-node-exporter", "openssl", "curl"):
            if shutil.which(tool) is None:
                raise unittest.SkipTest(tool + " is not installed (scripts/test.sh installs it)")
        cls.tmp = tempfile.mkdtemp(prefix="hostmon-peers-")
        subprocess.run(["sh", CERTS, cls.tmp], check=True, capture_output=True)
        cls.procs = []
        cls.hash = subprocess.run([BINARY, "--hash-password"], input="s3cret\n", text=True,
                                  capture_output=True, check=True).stdout.strip()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def tearDown(self):
        for p in self.procs:
            p.send_signal(signal.SIGTERM)
        for p in self.procs:
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        self.procs = []

    def path(self, name):
        return os.path.join(self.tmp, name)

    def start(self, name, argv, env=None):
        with open(self.path(name + ".log"), "w") as log:
            self.procs.append(subprocess.Popen(argv, env=env, stdout=log, stderr=log,
                                               stdin=subprocess.DEVNULL))

    def both(self, config):
        """The service and the node exporter on one file; their ports."""
        with open(self.path("web.yml"), "w") as f:
            f.write(config)
        ours, theirs = free_port(), free_port()
        self.start("hostmon", [BINARY], dict(os.environ, HOST="127.0.0.1", PORT=str(ours),
                                             WEB_CONFIG=self.path("web.yml")))
        self.start("node", ["prometheus-node-exporter", "--web.listen-address=127.0.0.1:%d" % theirs,
                            "--web.config.file=" + self.path("web.yml"),
                            "--collector.disable-defaults", "--collector.loadavg"])
        self.assertTrue(wait_port(ours) and wait_port(theirs), "a server did not start")
        return ours, theirs

    def tls(self, extra=""):
        return ("tls_server_config:\n  cert_file: %s\n  key_file: %s\n%s"
                % (self.path("server.crt"), self.path("server.key"), extra))

    def prometheus(self, jobs):
        """A Prometheus scraping every 1 s; the targets' health by job once each
        was scraped at least twice."""
        port = free_port()
        config = "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\nscrape_configs:\n" + jobs
        with open(self.path("prometheus.yml"), "w") as f:
            f.write(config)
        shutil.rmtree(self.path("data"), ignore_errors=True)
        self.start("prometheus", ["prometheus", "--config.file=" + self.path("prometheus.yml"),
                                  "--storage.tsdb.path=" + self.path("data"),
                                  "--web.listen-address=127.0.0.1:%d" % port])
        self.assertTrue(wait_port(port, 60), "prometheus did not start")
        deadline = time.time() + 60
        while time.time() < deadline:
            try:
                with urllib.request.urlopen("http://127.0.0.1:%d/api/v1/targets" % port) as r:
                    targets = json.loads(r.read())["data"]["activeTargets"]
                if targets and all(t["lastScrape"] != "0001-01-01T00:00:00Z" for t in targets):
                    time.sleep(1.5)  # one more round, so every health is settled
                    with urllib.request.urlopen("http://127.0.0.1:%d/api/v1/targets" % port) as r:
                        targets = json.loads(r.read())["data"]["activeTargets"]
                    return {t["labels"]["job"]: t for t in targets}
            except OSError:
                pass
            time.sleep(0.5)
        self.fail("prometheus never scraped")

    def test_the_same_file_gets_the_same_answers_from_both(self):
        ours, theirs = self.both(self.tls() + "basic_auth_users:\n  ops: %s\n" % self.hash)
        ca = ["--cacert", self.path("ca.crt")]
        cases = [
            ("no credentials", ca, "https"),
            ("wrong password", ca + ["-u", "ops:wrong"], "https"),
            ("unknown user", ca + ["-u", "nobody:s3cret"], "https"),
            ("right password", ca + ["-u", "ops:s3cret"], "https"),
            ("malformed field", ca + ["-H", "Authorization: Basic !!!"], "https"),
            ("another scheme", ca + ["-H", "Authorization: Bearer abc"], "https"),
            ("plain HTTP to the TLS port", [], "http"),
            ("a TLS 1.1 client", ca + ["--tls-max", "1.1", "-u", "ops:s3cret"], "https"),
            ("a certificate nobody signed for it", ["-u", "ops:s3cret"], "https"),
        ]
        for what, args, scheme in cases:
            got = [curl(*args, "%s://localhost:%d/metrics" % (scheme, p)) for p in (ours, theirs)]
            self.assertEqual(got[0], got[1], "%s: hostmon %s, node exporter %s" % (what, *got))
            self.assertNotEqual(got[0], "", what)

    def test_client_certificates_as_the_node_exporter_checks_them(self):
        extra = ("  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: %s\n"
                 % self.path("ca.crt"))
        ours, theirs = self.both(self.tls(extra))
        ca = ["--cacert", self.path("ca.crt")]
        mine = ["--cert", self.path("client.crt"), "--key", self.path("client.key")]
        stranger = ["--cert", self.path("stranger.crt"), "--key", self.path("stranger.key")]
        for what, args in (("our client", ca + mine), ("no certificate", ca),
                           ("another authority's client", ca + stranger)):
            got = [curl(*args, "https://localhost:%d/metrics" % p) for p in (ours, theirs)]
            self.assertEqual(got[0], got[1], "%s: hostmon %s, node exporter %s" % (what, *got))
        self.assertEqual(curl(*ca, *mine, "https://localhost:%d/metrics" % ours), "200")

        def job(name, port, client):
            tls = "      ca_file: %s\n" % self.path("ca.crt")
            if client:
                tls += "      cert_file: %s\n      key_file: %s\n" % (
                    self.path(client + ".crt"), self.path(client + ".key"))
            return ("  - job_name: %s\n    scheme: https\n    tls_config:\n%s"
                    "    static_configs:\n      - targets: ['localhost:%d']\n" % (name, tls, port))
        targets = self.prometheus(job("ours-with-cert", ours, "client") +
                                  job("node-with-cert", theirs, "client") +
                                  job("ours-without", ours, None) +
                                  job("ours-stranger", ours, "stranger"))
        self.assertEqual(targets["ours-with-cert"]["health"], "up", targets["ours-with-cert"])
        self.assertEqual(targets["node-with-cert"]["health"], "up")
        self.assertEqual(targets["ours-without"]["health"], "down")
        self.assertEqual(targets["ours-stranger"]["health"], "down")

    def test_prometheus_scrapes_over_tls_with_basic_auth(self):
        ours, theirs = self.both(self.tls() + "basic_auth_users:\n  ops: %s\n" % self.hash)

        def job(name, port, password):
            return ("  - job_name: %s\n    scheme: https\n    tls_config:\n      ca_file: %s\n"
                    "    basic_auth:\n      username: ops\n      password: %s\n"
                    "    static_configs:\n      - targets: ['localhost:%d']\n"
                    % (name, self.path("ca.crt"), password, port))
        targets = self.prometheus(job("ours", ours, "s3cret") + job("node", theirs, "s3cret") +
                                  job("ours-wrong", ours, "wrong") +
                                  job("node-wrong", theirs, "wrong"))
        self.assertEqual(targets["ours"]["health"], "up", targets["ours"])
        self.assertEqual(targets["node"]["health"], "up")
        for name in ("ours-wrong", "node-wrong"):
            self.assertEqual(targets[name]["health"], "down")
            self.assertIn("401", targets[name]["lastError"], targets[name])


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    result = unittest.main(verbosity=2, exit=False).result
    if result.testsRun > 0 and len(result.skipped) == result.testsRun:
        sys.exit(77)  # what CTest counts as skipped
    sys.exit(0 if result.wasSuccessful() else 1)
