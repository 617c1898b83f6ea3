#!/usr/bin/python3
"""The dashboard behind TLS and a password, and the origin rule, in Debian's
headless Chromium: the service (this machine's real figures) with a web
configuration, a certificate made for the run and trusted by its key, the
browser given the credentials once; then two pages of two local origins
reading /api/metrics/system across origins, one listed and one not.

Usage: https_test.py HOSTMON_BINARY
Everything listens on 127.0.0.1 and is started and stopped by this test."""

import base64
import functools
import hashlib
import http.server
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dashboard_test import free_port, until  # noqa: E402

BINARY = None
CERTS = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tls",
                     "make-certs.sh")
# A page of another origin reading the memory route with a password
# (arguments[1] is the Authorization value); with arguments[2], in the mode
# that lets the browser attach what it holds (credentials: "include"), whose
# answer the browser shows the page only when the service allows it.
READ_MEMORY = """
const done = arguments[arguments.length - 1];
const init = {headers: {Authorization: arguments[1]}};
if (arguments[2]) init.credentials = 'include';
fetch(arguments[0], init)
  .then(r => r.ok ? r.json() : Promise.reject(r.status))
  .then(d => done('read:' + typeof d.data.totalBytes))
  .catch(e => done('blocked'));
"""
READ_SYSTEM = """
const done = arguments[arguments.length - 1];
fetch(arguments[0]).then(r => r.json())
  .then(d => done('read:' + typeof d.data.hostname))
  .catch(e => done('blocked'));
"""


def wait_port(port, seconds=20):
    deadline = time.time() + seconds
    while time.time() < deadline:
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", port)) == 0:
                return True
        time.sleep(0.05)
    return False


class Service:
    def __init__(self, tmp, name, config):
        self.port = free_port()
        path = os.path.join(tmp, name + ".yml")
        with open(path, "w") as f:
            f.write(config)
        with open(os.path.join(tmp, name + ".log"), "w") as log:
            self.proc = subprocess.Popen(
                [BINARY], stdout=log, stderr=log, stdin=subprocess.DEVNULL,
                env=dict(os.environ, HOST="127.0.0.1", PORT=str(self.port), WEB_CONFIG=path))
        assert wait_port(self.port), "the service did not start"

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=10)


class Pages:
    """A static page on ADDRESS:port: the origin a cross-origin reader has."""

    def __init__(self, directory, address="127.0.0.1"):
        self.port = free_port()
        self.address = address
        class Quiet(http.server.SimpleHTTPRequestHandler):
            def log_message(self, *args):
                pass
        handler = functools.partial(Quiet, directory=directory)
        self.server = http.server.ThreadingHTTPServer((address, self.port), handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class HttpsDashboard(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for path in ("/usr/bin/chromium", "/usr/bin/chromedriver", "/usr/bin/openssl"):
            if not os.path.exists(path):
                raise unittest.SkipTest(path + " is not installed (scripts/test.sh installs it)")
        try:
            import selenium  # noqa: F401
        except ImportError:
            raise unittest.SkipTest("python3-selenium is not installed")
        cls.tmp = tempfile.mkdtemp(prefix="hostmon-https-")
        subprocess.run(["sh", CERTS, cls.tmp], check=True, capture_output=True)
        with open(os.path.join(cls.tmp, "server.spki"), "rb") as f:
            spki = base64.b64encode(hashlib.sha256(f.read()).digest()).decode()
        hash_ = subprocess.run([BINARY, "--hash-password"], input="dash pw\n", text=True,
                               capture_output=True, check=True).stdout.strip()
        tls = ("tls_server_config:\n  cert_file: %s/server.crt\n  key_file: %s/server.key\n"
               % (cls.tmp, cls.tmp))
        cls.secured = Service(cls.tmp, "secured", tls + "basic_auth_users:\n  ops: %s\n" % hash_)
        with open(os.path.join(cls.tmp, "page.html"), "w") as f:
            f.write("<!doctype html><title>reader</title>")
        cls.listed, cls.other = Pages(cls.tmp), Pages(cls.tmp)
        cls.open = Service(cls.tmp, "open", tls + "hostmon:\n  allowed_origins: [http://127.0.0.1:%d]\n"
                           % cls.listed.port)
        # A dashboard of its own origin on another address, reading with a
        # password; one on an origin not listed.
        cls.dash = Pages(cls.tmp, "127.0.0.2")
        cls.stranger = Pages(cls.tmp, "127.0.0.2")
        cls.guarded = Service(cls.tmp, "guarded",
                              tls + "basic_auth_users:\n  ops: %s\n" % hash_ +
                              "hostmon:\n  allowed_origins: [http://127.0.0.2:%d]\n" % cls.dash.port)
        # The dashboard test's browser, trusting this run's certificate by its key.
        cls.driver = _browser_trusting(spki)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        for s in (cls.secured, cls.open, cls.guarded):
            s.stop()
        for p in (cls.listed, cls.other, cls.dash, cls.stranger):
            p.stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_every_card_answers_over_https_with_credentials(self):
        d = self.driver
        # What the browser sends once its password prompt was answered: the
        # credentials on every request of the page, its fetches included.
        d.execute_cdp_cmd("Network.enable", {})
        d.execute_cdp_cmd("Network.setExtraHTTPHeaders", {"headers": {
            "Authorization": "Basic " + base64.b64encode(b"ops:dash pw").decode()}})
        d.get("https://localhost:%d/dashboard" % self.secured.port)
        cards = [e.get_attribute("id") for e in d.find_elements("css selector", "section.card")]
        self.assertEqual(set(cards), {"card-system", "card-cpu", "card-memory", "card-storage",
                                      "card-network", "card-docker", "card-latency"})

        def polled():
            return all(int(d.find_element("id", c).get_attribute("data-polls") or 0) >= 1
                       for c in cards)
        until(polled, 60, "every card's first answer")
        errors = [e.text for e in d.find_elements("css selector", "section.card .error")
                  if e.is_displayed()]
        self.assertEqual(errors, [])
        self.assertNotEqual(d.find_element("id", "sys-hostname").text, "–")
        self.assertEqual(d.execute_script("return location.protocol"), "https:")

    def test_a_listed_origin_reads_with_a_password(self):
        """A dashboard served from its own origin reads a guarded service
        with a password, in either credentials mode; a page of an origin not
        in the list reads nothing either way, nor does a wrong password."""
        d = self.driver
        d.execute_cdp_cmd("Network.setExtraHTTPHeaders", {"headers": {}})
        target = "https://localhost:%d/api/metrics/memory" % self.guarded.port
        password = "Basic " + base64.b64encode(b"ops:dash pw").decode()
        wrong = "Basic " + base64.b64encode(b"ops:guess").decode()
        d.get("http://127.0.0.2:%d/page.html" % self.dash.port)
        for include in (False, True):
            self.assertEqual(d.execute_async_script(READ_MEMORY, target, password, include),
                             "read:number", "include=%s" % include)
            self.assertEqual(d.execute_async_script(READ_MEMORY, target, wrong, include),
                             "blocked")
        d.get("http://127.0.0.2:%d/page.html" % self.stranger.port)
        for include in (False, True):
            self.assertEqual(d.execute_async_script(READ_MEMORY, target, password, include),
                             "blocked", "include=%s" % include)

    def test_only_a_listed_origin_reads_across_origins(self):
        d = self.driver
        d.execute_cdp_cmd("Network.setExtraHTTPHeaders", {"headers": {}})
        target = "https://localhost:%d/api/metrics/system" % self.open.port
        d.get("http://127.0.0.1:%d/page.html" % self.listed.port)
        self.assertEqual(d.execute_async_script(READ_SYSTEM, target), "read:string")
        d.get("http://127.0.0.1:%d/page.html" % self.other.port)
        self.assertEqual(d.execute_async_script(READ_SYSTEM, target), "blocked")


def _browser_trusting(spki):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service as DriverService
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-dev-shm-usage", "--window-size=1400,1800", "--lang=en-US",
                 "--ignore-certificate-errors-spki-list=" + spki,
                 "--user-data-dir=" + tempfile.mkdtemp(prefix="hostmon-chromium-")]:
        options.add_argument(flag)
    driver = webdriver.Chrome(service=DriverService("/usr/bin/chromedriver"), options=options)
    driver.set_script_timeout(60)
    return driver


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    result = unittest.main(verbosity=2, exit=False).result
    if result.testsRun > 0 and len(result.skipped) == result.testsRun:
        sys.exit(77)  # what CTest counts as skipped
    sys.exit(0 if result.wasSuccessful() else 1)
