#!/usr/bin/env python3
"""A whole search through the real window: the interface under Xvfb driven by WebKitWebDriver,
the real back end with a fresh data folder, Debian's Chromium through the fake-Maps wrapper and
the fake Maps server. Creates a project, runs a search, watches the run card and the lead table
fill, exports the leads to xlsx and reads the workbook back. Saves a screenshot of the table.

usage: search_journey_test.py <path to corvantis>
"""
import base64
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_test import WebDriver  # noqa: E402

BINARY = None
SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
PLACES = 60


class Page:
    """Element-level WebDriver calls on top of the session."""

    def __init__(self, wd):
        self.wd = wd

    def find(self, css, timeout=30):
        deadline = time.time() + timeout
        while True:
            found = self.wd.s("POST", "/elements", {"using": "css selector", "value": css})
            if found:
                return found[0][ELEMENT]
            if time.time() > deadline:
                raise AssertionError(f"no element {css}")
            time.sleep(0.2)

    def find_xpath(self, xpath, timeout=30):
        deadline = time.time() + timeout
        while True:
            found = self.wd.s("POST", "/elements", {"using": "xpath", "value": xpath})
            if found:
                return found[0][ELEMENT]
            if time.time() > deadline:
                raise AssertionError(f"no element {xpath}")
            time.sleep(0.2)

    def click(self, element):
        self.wd.s("POST", f"/element/{element}/click", {})

    def type(self, element, text):
        self.wd.s("POST", f"/element/{element}/value", {"text": text})

    def text(self, element):
        return self.wd.s("GET", f"/element/{element}/text")


class SearchJourney(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="cv-journey-")
        scenarios = os.path.join(self.tmp, "scenarios.json")
        with open(scenarios, "w") as f:
            json.dump({"cafes": {"places": PLACES}}, f)
        self.maps = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(SOURCE, "tests/fake_maps/fake_maps.py"),
             "--config", scenarios], stdout=subprocess.PIPE, text=True)
        line = self.maps.stdout.readline()
        self.maps.stdout.close()
        self.assertTrue(line.startswith("PORT "), line)
        port = line.split()[1]

        data = os.path.join(self.tmp, "data", "app.corvantis.desktop")
        os.makedirs(data)
        with open(os.path.join(data, "settings.json"), "w") as f:
            json.dump({"browser_path": os.path.join(SOURCE, "tests/fake_maps/chromium-fake-maps"),
                       "auto_find_emails": False}, f)
        self.export_path = os.path.join(self.tmp, "cafes.xlsx")
        env = dict(os.environ)
        env.update({"XDG_DATA_HOME": os.path.join(self.tmp, "data"),
                    "CV_FAKE_MAPS_PORT": port,
                    "CORVANTIS_SHELL_TEST_LOG": os.path.join(self.tmp, "shell-ops.jsonl"),
                    "CORVANTIS_SHELL_TEST_SAVE_PATH": self.export_path})
        self.wd = WebDriver(BINARY, env)
        self.page = Page(self.wd)

    def tearDown(self):
        self.wd.quit()
        self.maps.send_signal(signal.SIGTERM)
        try:
            self.maps.wait(10)
        except subprocess.TimeoutExpired:
            self.maps.kill()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def wait_for(self, check, what, timeout=120):
        deadline = time.time() + timeout
        while time.time() < deadline:
            value = check()
            if value:
                return value
            time.sleep(0.3)
        self.fail(f"timed out waiting for {what}")

    def test_search_fills_the_table_and_exports(self):
        p = self.page
        # First start: the welcome screen creates the project, which then opens.
        p.type(p.find('input[placeholder="Project name"]'), "Cafes, Testville")
        p.click(p.find_xpath("//button[contains(., 'Create')]"))

        p.click(p.find('[data-testid="new-search"]'))
        p.type(p.find('[data-testid="search-what"]'), "cafes")
        p.type(p.find('[data-testid="search-where"]'), "Testville")
        p.click(p.find('[data-testid="coverage-quick"]'))
        p.click(p.find('[data-testid="start-search"]'))

        # The run card shows while the run reports; the table fills as leads arrive.
        p.find('[data-testid="run-card"]', timeout=60)
        self.wait_for(lambda: self.wd.script(
            "return document.querySelectorAll('[data-testid=lead-row]').length > 0"),
            "the first leads in the table")
        total = self.wait_for(lambda: self.wd.script(
            "const t = document.querySelector('[data-testid=lead-total]');"
            f"return t && t.textContent.includes('{PLACES} leads') && t.textContent"),
            f"{PLACES} leads")
        self.assertIn(f"{PLACES} leads", total)
        # The run ends "done": the back end says so, whatever the card shows meanwhile.
        runs = self.wait_for(lambda: self.done_runs(), "the run to end")
        self.assertEqual(runs[0]["status"], "done", runs)
        self.assertEqual(runs[0]["found"], PLACES)

        shots = os.environ.get("CV_SCREENSHOT_DIR")
        if shots:
            os.makedirs(shots, exist_ok=True)
            with open(os.path.join(shots, "window-lead-table.png"), "wb") as f:
                f.write(base64.b64decode(self.wd.s("GET", "/screenshot")))

        # Export through the save dialog; the test hook answers it with an xlsx path.
        p.click(p.find('[data-testid="export"]'))
        self.wait_for(lambda: os.path.exists(self.export_path) and
                      os.path.getsize(self.export_path) > 0, "the exported workbook")
        time.sleep(0.5)
        rows = self.read_workbook(self.export_path)
        self.assertEqual(len(rows), PLACES + 1)
        self.assertEqual(len(rows[0]), 39)
        self.assertEqual(rows[0][0], "name")
        self.assertEqual(len({r[0] for r in rows[1:]}), PLACES, "every lead once")

    def done_runs(self):
        reply = self.wd.async_script(
            "const done = arguments[0];"
            "window.webkit.messageHandlers.corvantis.postMessage(JSON.stringify("
            "{kind:'invoke', cmd:'list_runs', args:{projectId: 1}})).then(done);")
        runs = json.loads(reply)["value"]
        return runs if runs and all(r["status"] not in ("queued", "running") for r in runs) else None

    @staticmethod
    def read_workbook(path):
        out = subprocess.run(
            ["/usr/bin/python3", "-c",
             "import json, sys, openpyxl\n"
             "ws = openpyxl.load_workbook(sys.argv[1], read_only=True).active\n"
             "print(json.dumps([[c for c in r] for r in ws.iter_rows(values_only=True)],"
             " default=str))", path],
            capture_output=True, text=True, check=True)
        return json.loads(out.stdout)


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
