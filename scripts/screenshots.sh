#!/usr/bin/env bash
# Saves screenshots of the dashboard on the hand-built fixture host, light
# and dark, in English and in Chinese, to docs/. Uses Debian's headless
# Chromium through Selenium; everything runs on 127.0.0.1.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build browser screenshots
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target hostmon_fixture_server >/dev/null
mkdir -p docs
/usr/bin/python3 - build/tests/hostmon_fixture_server tests/fixtures/workstation docs <<'PY'
import sys, time
sys.path.insert(0, "tests/dashboard")
import dashboard_test as d
d.SERVER, d.FIXTURE, out = sys.argv[1], sys.argv[2], sys.argv[3]
server = d.FixtureServer(d.free_port())
server.start()
try:
    for lang, name in (("en-US", "en"), ("zh-CN", "zh")):
        for scheme in ("light", "dark"):
            b = d.browser(lang)
            try:
                b.execute_cdp_cmd("Emulation.setEmulatedMedia", {
                    "features": [{"name": "prefers-color-scheme", "value": scheme}]})
                b.get("http://127.0.0.1:%d/dashboard" % server.port)
                d.until(lambda: int(b.find_element("id", "card-cpu").get_attribute("data-polls") or 0) >= 4
                        and "RTX" in b.find_element("id", "gpu-cards").text, 60, "the cards")
                time.sleep(0.5)
                path = "%s/dashboard-%s-%s.png" % (out, scheme, name)
                b.save_screenshot(path)
                print(path)
            finally:
                b.quit()
finally:
    server.stop()
PY
