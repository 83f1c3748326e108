"""What the journeys through the real window share: a fresh data folder, the fake Maps server,
the window under WebKitWebDriver with the shell's test record, element calls, the bridge, and a
search run through the interface.
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_test import ENVELOPE, WebDriver  # noqa: E402

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


def stop_server(proc):
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


class Page:
    """Element-level WebDriver calls on top of the session."""

    def __init__(self, wd):
        self.wd = wd

    def elements(self, using, value):
        """The elements matching now. A search that meets a node the page removes meanwhile
        fails with "stale element reference"; it is asked again."""
        for _ in range(50):
            try:
                return self.wd.s("POST", "/elements", {"using": using, "value": value})
            except urllib.error.HTTPError as e:
                if "stale element reference" not in str(e):
                    raise
                time.sleep(0.1)
        raise AssertionError(f"the page kept changing under the search for {value}")

    def find(self, css, timeout=30):
        return self._first("css selector", css, timeout)

    def find_xpath(self, xpath, timeout=30):
        return self._first("xpath", xpath, timeout)

    def _first(self, using, value, timeout):
        deadline = time.time() + timeout
        while True:
            found = self.elements(using, value)
            if found:
                return found[0][ELEMENT]
            if time.time() > deadline:
                raise AssertionError(f"no element {value}")
            time.sleep(0.2)

    def click(self, element):
        self.wd.s("POST", f"/element/{element}/click", {})

    def type(self, element, text):
        self.wd.s("POST", f"/element/{element}/value", {"text": text})

    def text(self, element):
        return self.wd.s("GET", f"/element/{element}/text")


class WindowJourney(unittest.TestCase):
    """The window with the real back end, a fresh data folder and the fake Maps server."""

    BINARY = None
    PLACES = 60
    SCENARIOS = None  # the fake Maps scenarios; none: "cafes" with PLACES places

    def maps_scenario(self):
        """The fake Maps server's scenario for the search for cafes."""
        return {"places": self.PLACES}

    def environment(self):
        """Further variables for the window."""
        return {}

    def settings(self):
        """Further settings stored before the window starts."""
        return {}

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="cv-journey-")
        scenarios = os.path.join(self.tmp, "scenarios.json")
        with open(scenarios, "w") as f:
            json.dump(self.SCENARIOS or {"cafes": self.maps_scenario()}, f)
        port = self.start_server("tests/fake_maps/fake_maps.py", "--config", scenarios)[0]

        data = os.path.join(self.tmp, "data", "app.corvantis.desktop")
        os.makedirs(data)
        with open(os.path.join(data, "settings.json"), "w") as f:
            json.dump({"browser_path": os.path.join(SOURCE, "tests/fake_maps/chromium-fake-maps"),
                       "auto_find_emails": False, **self.settings()}, f)
        self.export_path = os.path.join(self.tmp, "cafes.xlsx")
        self.shell_log = os.path.join(self.tmp, "shell-ops.jsonl")
        env = dict(os.environ)
        env.update({"XDG_DATA_HOME": os.path.join(self.tmp, "data"),
                    "CV_FAKE_MAPS_PORT": port,
                    "CORVANTIS_SHELL_TEST_LOG": self.shell_log,
                    "CORVANTIS_SHELL_TEST_SAVE_PATH": self.export_path})
        env.update(self.environment())
        self.wd = WebDriver(self.BINARY, env)
        self.page = Page(self.wd)

    def tearDown(self):
        self.wd.quit()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def start_server(self, script, *args):
        """Starts a test server of this source tree (Python 3 from Debian), which prints "PORT <n>
        ..." once it listens; it is stopped once the test is over, even when set-up fails.
        Answers the words after PORT."""
        proc = subprocess.Popen(["/usr/bin/python3", os.path.join(SOURCE, script), *args],
                                stdout=subprocess.PIPE, text=True)
        line = proc.stdout.readline()
        proc.stdout.close()
        self.addCleanup(stop_server, proc)
        self.assertTrue(line.startswith("PORT "), line)
        return line.split()[1:]

    def wait_for(self, check, what, timeout=120):
        deadline = time.time() + timeout
        while time.time() < deadline:
            value = check()
            if value:
                return value
            time.sleep(0.3)
        self.fail(f"timed out waiting for {what}")

    def invoke(self, cmd, args=None):
        """A back-end command through the page's bridge; its value, or a failure."""
        reply = json.loads(self.wd.async_script(
            ENVELOPE +
            "const done = arguments[2];"
            "envelope(window.webkit.messageHandlers.corvantis.postMessage(JSON.stringify("
            "{kind:'invoke', cmd: arguments[0], args: arguments[1]}))).then(done);",
            cmd, args or {}))
        self.assertTrue(reply.get("ok"), f"{cmd}: {reply}")
        return reply["value"]

    def shell_ops(self):
        """What the page asked of the shell (opener, clipboard, dialogs), in order."""
        if not os.path.exists(self.shell_log):
            return []
        with open(self.shell_log) as f:
            return [json.loads(line) for line in f if line.strip()]

    def screenshot(self, name):
        shots = os.environ.get("CV_SCREENSHOT_DIR")
        if shots:
            os.makedirs(shots, exist_ok=True)
            with open(os.path.join(shots, name), "wb") as f:
                f.write(self.wd.screenshot())

    def done_runs(self, project_id=1):
        runs = self.invoke("list_runs", {"projectId": project_id})
        return runs if runs and all(r["status"] not in ("queued", "running") for r in runs) else None

    def search_cafes(self):
        """First start: a project made on the welcome screen, then a quick search for cafes in
        Testville through the dialog, followed until every place is in the table and the run has
        ended. Answers the finished runs."""
        p = self.page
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
            f"return t && t.textContent.includes('{self.PLACES} leads') && t.textContent"),
            f"{self.PLACES} leads")
        self.assertIn(f"{self.PLACES} leads", total)
        # The run ends "done": the back end says so, whatever the card shows meanwhile.
        return self.wait_for(lambda: self.done_runs(), "the run to end")


def main(case):
    case.BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
