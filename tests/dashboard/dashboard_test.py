#!/usr/bin/python3
"""The built-in dashboard in a real browser (Debian's headless Chromium,
driven by Selenium), against the service on 127.0.0.1 on the hand-built
fixture host, so every figure on the page is known exactly.

Usage: dashboard_test.py FIXTURE_SERVER FIXTURE_DIR
Everything listens on 127.0.0.1 and is started and stopped by this test."""

import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

SERVER = FIXTURE = None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class FixtureServer:
    """hostmon_fixture_server on a fixed port, restartable."""

    def __init__(self, port):
        self.port, self.proc, self.scratch = port, None, None

    def start(self):
        self.proc = subprocess.Popen([SERVER, FIXTURE, str(self.port)], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline().split()
        assert line and line[0] == "ready", line
        self.scratch = line[2]

    def stop(self):
        if self.proc:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
            self.proc.stdout.close()
            self.proc = None


def browser(language):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    # A closed network: nothing of Chromium's own may try to go out.
    for flag in ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-dev-shm-usage", "--window-size=1400,1800", "--lang=" + language,
                 "--user-data-dir=" + tempfile.mkdtemp(prefix="hostmon-chromium-")]:
        options.add_argument(flag)
    options.add_experimental_option("prefs", {"intl.accept_languages": language})
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    # Each pushed point redraws its chart: hundreds of them take long on a loaded machine.
    driver.set_script_timeout(120)
    return driver


def until(check, seconds=20, what="condition"):
    deadline = time.time() + seconds
    while time.time() < deadline:
        try:
            value = check()
            if value:
                return value
        except Exception:
            pass
        time.sleep(0.2)
    raise AssertionError("timed out waiting for " + what)


class Dashboard(unittest.TestCase):
    language = "en-US"

    @classmethod
    def setUpClass(cls):
        for path in ("/usr/bin/chromium", "/usr/bin/chromedriver"):
            if not os.path.exists(path):
                raise unittest.SkipTest(path + " is not installed (scripts/test.sh installs it)")
        try:
            import selenium  # noqa: F401
        except ImportError:
            raise unittest.SkipTest("python3-selenium is not installed")
        cls.server = FixtureServer(free_port())
        cls.server.start()
        cls.origin = "http://127.0.0.1:%d" % cls.server.port
        cls.driver = browser(cls.language)
        cls.driver.get(cls.origin + "/dashboard")
        until(lambda: cls.polls("card-system") >= 1 and cls.polls("card-cpu") >= 1, 30,
              "the first answers")
        # What the console holds after loading, before any test provokes errors.
        cls.load_log = cls.driver.get_log("browser")

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.server.stop()

    @classmethod
    def polls(cls, card):
        return int(cls.driver.find_element("id", card).get_attribute("data-polls") or 0)

    def text(self, element_id):
        return self.driver.find_element("id", element_id).text

    def test_loads_clean_and_only_from_its_own_origin(self):
        errors = [e for e in self.load_log if e["level"] == "SEVERE"]
        self.assertEqual(errors, [])
        urls = self.driver.execute_script(
            "return performance.getEntriesByType('resource').map(e => e.name)")
        self.assertTrue(urls)
        for url in urls:
            self.assertTrue(url.startswith(self.origin + "/"), url)

    def test_figures_are_the_fixture_hosts(self):
        until(lambda: self.text("docker-running") == "2", what="docker counts")
        self.assertEqual(self.text("sys-hostname"), "atelier")
        self.assertEqual(self.text("cpu-cores"), "4")
        self.assertEqual(self.text("mem-used"), "26.7 %")
        self.assertIn("62.8 GiB", self.text("mem-detail"))
        self.assertIn("931.5 GiB", self.text("storage-bars"))
        self.assertIn("/srv/media library", self.text("storage-bars"))
        self.assertIn("/usr/lib/firefox/firefox", self.text("sys-top"))
        self.assertEqual((self.text("docker-stopped"), self.text("docker-images")), ("1", "3"))
        # The docker card is polled least often, so it says when its answer came.
        self.assertRegex(self.text("docker-age"), r"^(as of|更新于) \d{1,2}:\d\d:\d\d")
        until(lambda: "NVIDIA GeForce RTX 4090" in self.text("gpu-cards"), what="the GPU cards")
        self.assertEqual(len(self.driver.find_elements("css selector", "#gpu-cards section")), 2)
        # The route answers "超时" for a failed probe; the page shows it in
        # the reader's language.
        timed_out = "超时" if self.language.startswith("zh") else "timed out"
        until(lambda: timed_out in self.text("latency-list"), what="the latency card")
        if not self.language.startswith("zh"):
            self.assertNotIn("超时", self.text("latency-list"))
        self.assertEqual(self.text("sys-packages"), "5")
        self.assertEqual(self.text("sys-package-manager"), "rpm (yum/dnf)")

    def test_charts_hold_one_point_per_poll_within_their_bound(self):
        polls = until(lambda: self.polls("card-cpu") >= 3 and self.polls("card-cpu"), 30, "3 polls")
        # Read both in one go, between two polls.
        polls, points = self.driver.execute_script(
            "return [document.getElementById('card-cpu').getAttribute('data-polls'),"
            " document.getElementById('chart-cpu').getAttribute('data-points')]")
        self.assertEqual(int(points), int(polls))
        # Ten minutes of 2 s polls at the most, however long the tab stays open.
        bound = self.driver.execute_script("""
            const d = window.hostmonDashboard, c = d.charts['chart-memory'];
            for (let i = 0; i < 400; i++) d.pushPoint(c, 2000, [50], 'x');
            return c.data.datasets[0].data.length;""")
        self.assertEqual(bound, 300)

    def test_a_failing_route_shows_its_error_in_its_card_only(self):
        meminfo = os.path.join(self.server.scratch, "proc", "meminfo")
        with open(meminfo, "rb") as f:
            saved = f.read()
        os.remove(meminfo)
        try:
            error = self.driver.find_element("css selector", "#card-memory .error")
            until(lambda: error.text == "failed to read memory", what="the memory error")
            before = self.polls("card-cpu")
            until(lambda: self.polls("card-cpu") > before, what="the other cards going on")
            self.assertFalse(self.driver.find_element("css selector", "#card-cpu .error").is_displayed())
        finally:
            with open(meminfo, "wb") as f:
                f.write(saved)
        until(lambda: not self.driver.find_element("css selector", "#card-memory .error").is_displayed(),
              what="the error to leave")

    def poll_now(self, route):
        self.driver.execute_script(
            "const p = window.hostmonDashboard.pollers.find(p => p.route === arguments[0]);"
            " if (!p.busy) p.run();", route)

    def test_a_figure_not_read_is_named_in_its_card_and_left_out_of_its_chart(self):
        # docker ps hangs: the card says so in the reader's language and
        # shows no count for what it could not read.
        stubs = os.path.join(self.server.scratch, "stub-bin")
        os.makedirs(stubs, exist_ok=True)
        docker = os.path.join(stubs, "docker")
        real = os.path.join(FIXTURE, "bin", "docker")
        with open(docker, "w") as f:
            f.write('#!/bin/sh\n[ "$*" = "ps --format {{.Names}}" ] && exec sleep 1000\n'
                    'exec %s "$@"\n' % real)
        os.chmod(docker, 0o755)
        try:
            self.poll_now("/api/metrics/docker")
            zh = self.language.startswith("zh")
            expected = "未能读取：运行中的容器（超时）" if zh else "Not read: running containers (timed out)"
            until(lambda: self.driver.find_element("css selector", "#card-docker .degraded").text
                  == expected, 30, "the docker note")
            self.assertEqual(self.text("docker-running"), "–")
            self.assertEqual(self.text("docker-images"), "3")
        finally:
            os.remove(docker)
        self.poll_now("/api/metrics/docker")
        until(lambda: not self.driver.find_element("css selector", "#card-docker .degraded")
              .is_displayed(), 30, "the note to leave")
        self.assertEqual(self.text("docker-running"), "2")

        # /proc/stat unreadable: a gap in the processor chart, not a 0.
        stat = os.path.join(self.server.scratch, "proc", "stat")
        with open(stat, "rb") as f:
            saved = f.read()
        os.remove(stat)
        # The newest point: the fixture host can show a passing gap of its
        # own at start (a sample file rewritten while it is read).
        gap = "const d = window.hostmonDashboard.charts['chart-cpu'].data.datasets[0].data;" \
              " return d.length > 0 && d[d.length - 1].y === null"
        try:
            until(lambda: self.driver.execute_script(gap), 30, "a gap in the processor chart")
            self.assertEqual(self.text("cpu-usage"), "–")
            self.assertIn("processor counters" if not self.language.startswith("zh") else "处理器计数",
                          self.driver.find_element("css selector", "#card-cpu .degraded").text)
        finally:
            with open(stat, "wb") as f:
                f.write(saved)
        until(lambda: not self.driver.find_element("css selector", "#card-cpu .degraded").is_displayed(),
              30, "the processor note to leave")

    def test_the_banner_comes_and_goes_with_the_service(self):
        banner = self.driver.find_element("id", "banner")
        self.assertFalse(banner.is_displayed())
        self.server.stop()
        until(banner.is_displayed, what="the banner")
        self.assertTrue(banner.text)
        self.server.start()  # the same port
        until(lambda: not banner.is_displayed(), 30, "the banner to leave")

    def test_the_language_switch_changes_every_label(self):
        labels = lambda: [e.get_attribute("textContent") for e in
                          self.driver.find_elements("css selector", "[data-i18n]")]
        before = labels()
        self.driver.find_element("id", "lang").click()
        try:
            after = labels()
            self.assertEqual(len(before), len(after))
            for a, b in zip(before, after):
                self.assertNotEqual(a, b)
        finally:
            self.driver.find_element("id", "lang").click()
        self.assertEqual(labels(), before)


class DashboardInChinese(Dashboard):
    language = "zh-CN"

    def test_the_page_starts_in_chinese(self):
        self.assertEqual(self.driver.find_element("id", "h-cpu").text, "处理器")
        self.assertEqual(self.driver.execute_script("return document.documentElement.lang"), "zh-CN")


class DashboardInEnglish(Dashboard):
    def test_the_page_starts_in_english(self):
        self.assertEqual(self.driver.find_element("id", "h-cpu").text, "Processor")


del Dashboard  # only the two language variants run

if __name__ == "__main__":
    SERVER, FIXTURE = sys.argv.pop(1), sys.argv.pop(1)
    result = unittest.main(verbosity=2, exit=False).result
    if result.testsRun > 0 and len(result.skipped) == result.testsRun:
        sys.exit(77)
    sys.exit(0 if result.wasSuccessful() else 1)
