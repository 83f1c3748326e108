#!/usr/bin/env python3
"""Drives the real Corvantis window through WebKitWebDriver under Xvfb.

Checks that the page loads from the embedded assets, that the policy blocks inline scripts,
that commands and their errors cross the bridge unchanged, that a back-end event reaches the
page, and that the page cannot use operations outside the bridge's list. Saves a screenshot.

usage: window_test.py <path to corvantis>
"""
import base64
import http.server
import io
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import leads_fixture  # noqa: E402

BINARY = None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebDriver:
    """The few W3C WebDriver calls these tests need."""

    def __init__(self, binary, env, log=None):
        """`log`: a file that takes the output of the driver and the window it starts (the
        program's log lines among it); without one it is dropped."""
        self.port = free_port()
        self.proc = subprocess.Popen(
            ["WebKitWebDriver", f"--port={self.port}", "--host=127.0.0.1"],
            env=env, stdout=log or subprocess.DEVNULL, stderr=subprocess.STDOUT)
        deadline = time.time() + 20
        while True:
            try:
                self.call("GET", "/status")
                break
            except Exception:
                if time.time() > deadline:
                    raise
                time.sleep(0.2)
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": binary, "args": ["--automation"]}}}}
        self.session = self.call("POST", "/session", caps)["sessionId"]

    def call(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data,
                                     method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=60) as r:
                return json.loads(r.read())["value"]
        except urllib.error.HTTPError as e:
            # The same error, with the driver's own error ("script timeout", "javascript
            # error", ...) and message in its text; the body can still be read.
            body = e.read()
            detail = body.decode(errors="replace")[:2000]
            raise urllib.error.HTTPError(e.url, e.code, f"{e.msg} ({method} {path}): {detail}",
                                         e.hdrs, io.BytesIO(body)) from None

    def s(self, method, path, body=None):
        return self.call(method, f"/session/{self.session}{path}", body)

    def script(self, source, *args):
        return self.s("POST", "/execute/sync", {"script": source, "args": list(args)})

    def async_script(self, source, *args):
        return self.s("POST", "/execute/async", {"script": source, "args": list(args)})

    # WebKit answers a screenshot once the page has next been drawn, and a window without a GPU
    # draws only what changed: a page at rest is never drawn again, and the screenshot would wait
    # forever. A pixel in a corner that changes every frame for two seconds keeps it drawing.
    KEEP_DRAWING = """
        const d = document.createElement('div');
        d.style.cssText = 'position:fixed;right:0;bottom:0;width:1px;height:1px;pointer-events:none';
        document.body.appendChild(d);
        let i = 0;
        const step = () => {
          if (!d.isConnected) return;
          d.style.background = i++ % 2 ? 'transparent' : 'rgba(0,0,0,0.01)';
          requestAnimationFrame(step);
        };
        step();
        setTimeout(() => d.remove(), 2000);"""

    def screenshot(self):
        """The window's picture as PNG bytes."""
        self.script(self.KEEP_DRAWING)
        return base64.b64decode(self.s("GET", "/screenshot"))

    def wait_for(self, source, timeout=30):
        deadline = time.time() + timeout
        while time.time() < deadline:
            value = self.script(source)
            if value:
                return value
            time.sleep(0.2)
        raise AssertionError(f"timed out waiting for: {source}")

    def quit(self):
        try:
            self.s("DELETE", "")
        except Exception:
            pass
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def processes():
    """Every process as its pid, its command name and the fields of its stat file after the
    name (state, parent, group, ...)."""
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                stat = f.read()
        except OSError:
            continue  # ended while the list was read
        yield int(name), stat[stat.find("(") + 1:stat.rfind(")")], stat[stat.rfind(")") + 2:].split()


def children(pid):
    """The pids and command names of the running processes whose parent is `pid` (a child
    that ended and waits for its parent to collect it is left out)."""
    return [(p, comm) for p, comm, fields in processes() if int(fields[1]) == pid and fields[0] != "Z"]


def window_processes(driver_pid):
    """The window's process (the driver's child) and its web process, None where not (yet)
    running."""
    window = next((p for p, c in children(driver_pid) if c.startswith("corvantis")), None)
    web = None
    if window:
        web = next((p for p, c in children(window) if c.startswith("WebKitWebProces")), None)
    return window, web


def resident_mib(pid, field="VmRSS"):
    """A process's resident memory (or another size of its status file) in MiB."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return None


# The envelope text a raw bridge post comes back with: the shell sends it as the message of the
# post's rejection.
ENVELOPE = "const envelope = (p) => p.then(r => r, e => e instanceof Error ? e.message : 'rejected: ' + e);"

# Sends one raw bridge message from the page and hands back the envelope text.
POST = ENVELOPE + """
const done = arguments[arguments.length - 1];
envelope(window.webkit.messageHandlers.corvantis.postMessage(arguments[0])).then(done);
"""


def invoke(cmd, args):
    return json.dumps({"kind": "invoke", "cmd": cmd, "args": args})


class WindowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="cv-window-")
        cls.record = os.path.join(cls.tmp, "shell-ops.jsonl")
        env = dict(os.environ)
        env["XDG_DATA_HOME"] = os.path.join(cls.tmp, "data")
        env["CORVANTIS_SHELL_TEST_LOG"] = cls.record
        env["CORVANTIS_SHELL_TEST_SAVE_PATH"] = os.path.join(cls.tmp, "leads.xlsx")
        cls.wd = WebDriver(BINARY, env)
        cls.wd.wait_for("return document.readyState === 'complete' && "
                        "document.getElementById('root') !== null")

    @classmethod
    def tearDownClass(cls):
        cls.wd.quit()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def bridge(self, text):
        return self.wd.async_script(POST, text)

    def test_page_comes_from_the_embedded_assets(self):
        url = self.wd.s("GET", "/url")
        self.assertTrue(url.startswith("app://localhost/"), url)
        self.assertEqual(self.wd.s("GET", "/title"), "Corvantis")
        # The bundle ran and mounted the interface.
        self.wd.wait_for("return document.getElementById('root').children.length > 0")

    def test_inline_script_is_blocked_by_the_policy(self):
        self.wd.script("""
            window.__inline_ran = false;
            const s = document.createElement('script');
            s.textContent = 'window.__inline_ran = true';
            document.body.appendChild(s);""")
        time.sleep(0.3)
        self.assertFalse(self.wd.script("return window.__inline_ran"))

    def test_command_reply_crosses_the_bridge_unchanged(self):
        created = json.loads(self.bridge(invoke("create_project", {"name": "  Bakeries  "})))
        self.assertTrue(created["ok"], created)
        listed = self.bridge(invoke("list_projects", {}))
        envelope = json.loads(listed)
        self.assertTrue(envelope["ok"])
        names = [p["name"] for p in envelope["value"]]
        self.assertIn("Bakeries", names)
        # The reply text keeps the back end's key order: id first, as the record declares it.
        self.assertTrue(listed.startswith('{"ok":true,"value":[{"id":'), listed)

    def test_error_text_reaches_the_page_unchanged(self):
        self.assertEqual(json.loads(self.bridge(invoke("no_such_command", {}))),
                         {"ok": False, "error": "Command no_such_command not found"})
        reply = json.loads(self.bridge(invoke("rename_project", {"id": "x", "name": "y"})))
        self.assertFalse(reply["ok"])
        self.assertTrue(reply["error"].startswith(
            "invalid args `id` for command `rename_project`: invalid type: string \"x\""),
            reply["error"])

    def test_thousands_of_replies_in_a_row(self):
        # Every answer crosses to the page as text; the window stays up however many there are
        # (a reply made as a JavaScript value in the shell corrupted its heap within hundreds).
        self.wd.s("POST", "/timeouts", {"script": 240_000})
        answered = self.wd.async_script(ENVELOPE + """
            const done = arguments[0];
            const h = window.webkit.messageHandlers.corvantis;
            (async () => {
              let ok = 0;
              for (let i = 0; i < 3000; i++) {
                const m = i % 2 ? {kind: 'op', op: 'version', args: {}}
                                : {kind: 'invoke', cmd: 'list_projects', args: {}};
                if (JSON.parse(await envelope(h.postMessage(JSON.stringify(m)))).ok === true) ok++;
              }
              done(ok);
            })();""")
        self.assertEqual(answered, 3000)

    def test_backend_event_reaches_a_listener(self):
        self.wd.script("""
            window.__seen = [];
            const prev = window.__corvantis_event;
            window.__corvantis_event = (name, payload) => {
              window.__seen.push([name, payload]);
              if (prev) prev(name, payload);
            };""")
        project = json.loads(self.bridge(invoke("create_project", {"name": "Events"})))["value"]
        params = {"placeType": "bakery", "location": "Nowhere", "grid": 1, "max": 5,
                  "workers": None, "splitDepth": None}
        started = json.loads(self.bridge(invoke("start_search",
                                                {"projectId": project["id"], "params": params})))
        self.assertTrue(started["ok"], started)
        seen = self.wd.wait_for(
            "return window.__seen.some(e => e[0] === 'scrape://done') && window.__seen", 120)
        done = [json.loads(p) for n, p in seen if n == "scrape://done"][0]
        self.assertEqual(done["id"], started["value"]["id"])

    def test_only_listed_operations_exist(self):
        op = lambda name, args: json.dumps({"kind": "op", "op": name, "args": args})
        self.assertEqual(json.loads(self.bridge(op("version", {}))),
                         {"ok": True, "value": "0.1.2"})
        # Test builds have no update settings: both operations say so and ask no host.
        for name in ("update_check", "update_install"):
            self.assertEqual(json.loads(self.bridge(op(name, {}))),
                             {"ok": False, "error": "updates are not configured in this build"})
        for bad in ("exit", "open_path", "message_box"):
            reply = json.loads(self.bridge(op(bad, {})))
            self.assertFalse(reply["ok"], bad)
        for url in ("file:///etc/passwd", "mailto:a@example.com?ATTACH=/etc/passwd"):
            refused = json.loads(self.bridge(op("open_url", {"url": url})))
            self.assertFalse(refused["ok"], url)
        self.assertTrue(json.loads(self.bridge(op("open_url",
                                                  {"url": "https://example.com/"})))["ok"])
        saved = json.loads(self.bridge(op("save_dialog", {"defaultPath": "leads.xlsx",
                                                           "filters": []})))
        self.assertEqual(saved, {"ok": True, "value": os.path.join(self.tmp, "leads.xlsx")})
        with open(self.record) as f:
            ops = [json.loads(line)["op"] for line in f]
        self.assertIn("open_url", ops)
        self.assertIn("save_dialog", ops)
        with open(self.record) as f:
            self.assertNotIn("/etc/passwd", f.read())

    def test_zz_screenshot(self):
        out = os.environ.get("CV_SCREENSHOT_DIR")
        png = self.wd.screenshot()
        self.assertTrue(png.startswith(b"\x89PNG"))
        if out:
            os.makedirs(out, exist_ok=True)
            with open(os.path.join(out, "window.png"), "wb") as f:
                f.write(png)


# What the lead list sends at once when it loads: the whole list, the chip counts and the
# categories. Resolves with, per request, the envelope's keys and what it carried: the rows'
# count and the total of a list, or the value.
THREE_REQUESTS = ENVELOPE + """
const [projectId, done] = arguments;
const h = window.webkit.messageHandlers.corvantis;
const send = async (cmd, args) => {
  const env = JSON.parse(await envelope(h.postMessage(JSON.stringify({kind: 'invoke', cmd, args}))));
  const v = env.value;
  return {keys: Object.keys(env), ...(v && v.rows ? {rows: v.rows.length, total: v.total} : {value: v})};
};
Promise.all([send('query_places', {projectId, filter: {}}),
             send('filter_counts', {projectId}),
             send('categories', {projectId})]).then(done, e => done('rejected: ' + e));
"""


class LargeListTest(unittest.TestCase):
    """A project of 20,000 leads: its list reply is about 20 MB of text. The three requests
    of the lead list, ten times in a row, each answered in full in its envelope."""

    LEADS = 20_000

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="cv-window-large-")
        data = os.path.join(cls.tmp, "data")
        cls.project = leads_fixture.make_data_home(BINARY, data, cls.LEADS)
        env = dict(os.environ, XDG_DATA_HOME=data)
        cls.wd = WebDriver(BINARY, env)
        cls.wd.wait_for("return document.readyState === 'complete'")
        cls.wd.s("POST", "/timeouts", {"script": 240_000})

    @classmethod
    def tearDownClass(cls):
        cls.wd.quit()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_three_requests_with_a_large_reply_ten_times(self):
        for round_no in range(10):
            places, counts, categories = self.wd.async_script(THREE_REQUESTS, self.project)
            self.assertEqual(places, {"keys": ["ok", "value"], "rows": self.LEADS,
                                      "total": self.LEADS}, round_no)
            self.assertEqual(counts["keys"], ["ok", "value"])
            self.assertEqual(counts["value"]["all"], self.LEADS)
            self.assertEqual(categories["keys"], ["ok", "value"])
            self.assertEqual(sorted(c[0] for c in categories["value"]),
                             sorted(leads_fixture.CATEGORIES))


class PageRestartTest(unittest.TestCase):
    """The page's failures: an uncaught error reaches the program's log (a few a minute, however
    many the page throws), and a page whose
    process ends under it (a crash, or WebKit past its memory line) is started again with the mark
    of its notice, twice within a minute at most; the third time the window says it stopped."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="cv-window-restart-")
        data = os.path.join(cls.tmp, "data")
        leads_fixture.make_data_home(BINARY, data, 40)
        cls.log_path = os.path.join(cls.tmp, "window.log")
        cls.log = open(cls.log_path, "w")
        cls.pages = os.path.join(cls.tmp, "pages.txt")
        env = dict(os.environ, XDG_DATA_HOME=data, CORVANTIS_LOG="warn",
                   CORVANTIS_SHELL_TEST_PAGE_LOG=cls.pages)
        cls.wd = WebDriver(BINARY, env, log=cls.log)
        cls.wd.wait_for("return !!document.querySelector('[data-testid=lead-row]')", 60)

    @classmethod
    def tearDownClass(cls):
        cls.wd.quit()
        cls.log.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def logged(self, text, timeout=20):
        deadline = time.time() + timeout
        while time.time() < deadline:
            with open(self.log_path, encoding="utf-8", errors="replace") as f:
                if text in f.read():
                    return True
            time.sleep(0.1)
        return False

    def test_an_uncaught_error_of_the_page_reaches_the_log(self):
        self.wd.script("setTimeout(() => { throw new Error('the page failed\\nhere'); }, 0);")
        self.wd.script("Promise.reject(new Error('a promise nobody awaited'));")
        self.assertTrue(self.logged("corvantis_lib::shell::page: uncaught error: "
                                    "Error: the page failed\\nhere"))
        self.assertTrue(self.logged("unhandled rejection: Error: a promise nobody awaited"))

    def test_half_a_character_and_a_burst_of_errors_reach_the_log_bounded(self):
        # An error holding half of a character (a lone surrogate) arrives with U+FFFD in its place.
        self.wd.script("setTimeout(() => { throw new Error('half \\ud83d a face'); }, 0);")
        self.assertTrue(self.logged("uncaught error: Error: half \ufffd a face"))
        # A thousand at once give a few lines. A message posted after them marks where they end:
        # the window takes the page's messages in order.
        self.wd.script("""
            for (let i = 0; i < 1000; i++) setTimeout(() => { throw new Error('burst ' + i); }, 0);
            setTimeout(() => window.webkit.messageHandlers.corvantis.postMessage(JSON.stringify(
                {kind: 'op', op: 'log_error', args: {message: 'after the burst'}})).catch(() => 0), 0);""")
        self.assertTrue(self.logged("after the burst"))
        with open(self.log_path, encoding="utf-8", errors="replace") as f:
            burst = [line for line in f if "uncaught error: Error: burst " in line]
        self.assertTrue(0 < len(burst) <= 5, len(burst))

    def loaded(self):
        """The pages the window has loaded, in order."""
        try:
            with open(self.pages) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def kill_the_page(self):
        """Kills the window's web process; waits until the window loaded another page."""
        _, web = window_processes(self.wd.proc.pid)
        self.assertIsNotNone(web, "the window's web process")
        before = len(self.loaded())
        os.kill(web, 9)
        deadline = time.time() + 60
        while time.time() < deadline and len(self.loaded()) == before:
            time.sleep(0.1)
        _, again = window_processes(self.wd.proc.pid)
        self.assertNotIn(again, (None, web))
        return self.loaded()[before:]

    def test_zz_a_page_whose_process_died_starts_again_and_says_so(self):
        # The driver's session ends with the page's process, so the page that comes back is
        # seen through what the window records: the page it loads, with the mark the page reads
        # its notice from (the notice itself is the interface's own test), and its new process.
        self.assertEqual(self.loaded(), ["app://localhost/index.html"])
        self.assertEqual(self.kill_the_page(), ["app://localhost/index.html?restarted=crash"])
        self.assertTrue(self.logged("the window's page stopped unexpectedly; starting it again"))
        self.assertEqual(self.kill_the_page(), ["app://localhost/index.html?restarted=crash"])
        # A third time within a minute, the window says it stopped instead of loading the page
        # over and over.
        self.assertEqual(self.kill_the_page(), ["about:blank"])
        self.assertTrue(self.logged("the window's page stopped unexpectedly again; "
                                    "not starting it a third time in a minute"))


class Intruder(http.server.BaseHTTPRequestHandler):
    """A page of another origin that tries to create a project through the bridge."""
    PAGE = (b"<!doctype html><script>"
            b"fetch('/loaded');"
            b"window.webkit.messageHandlers.corvantis.postMessage(JSON.stringify("
            b"{kind:'invoke',cmd:'create_project',args:{name:'Intruder'}}))"
            b".then(r => r, e => String(e && e.message))"
            b".then(r => fetch('/answer?' + encodeURIComponent(r)));"
            b"</script>")
    hits = []

    def do_GET(self):
        Intruder.hits.append(self.path)
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.end_headers()
        self.wfile.write(self.PAGE)

    def log_message(self, *args):
        pass


class OtherOriginTest(unittest.TestCase):
    """No page of another origin reaches a command: not in a frame, not by navigation."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="cv-window-origin-")
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(cls.tmp, "data"))
        cls.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Intruder)
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        cls.origin = "http://127.0.0.1:%d" % cls.server.server_address[1]
        cls.wd = WebDriver(BINARY, env)
        cls.wd.wait_for("return document.readyState === 'complete'")

    @classmethod
    def tearDownClass(cls):
        cls.wd.quit()
        cls.server.shutdown()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def projects(self):
        reply = json.loads(self.wd.async_script(POST, invoke("list_projects", {})))
        return [p["name"] for p in reply["value"]]

    def test_a_frame_or_a_navigation_of_another_origin_cannot_call_a_command(self):
        self.wd.script("""
            const f = document.createElement('iframe');
            f.src = arguments[0] + '/framed';
            document.body.appendChild(f);""", self.origin)
        self.wd.script("window.location.href = arguments[0] + '/navigated'", self.origin)
        self.wd.script("window.open(arguments[0] + '/opened')", self.origin)
        time.sleep(2)
        self.assertTrue(self.wd.s("GET", "/url").startswith("app://localhost/"))
        self.assertNotIn("Intruder", self.projects())
        self.assertEqual(Intruder.hits, [], "no page of another origin was even loaded")


class StartFailureTest(unittest.TestCase):
    """Start-up failures end the process with status 101 and say why on standard error."""

    def run_app(self, env):
        return subprocess.run([BINARY], env=env, capture_output=True, text=True, timeout=60,
                              stdin=subprocess.DEVNULL)

    def test_no_display(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        r = self.run_app(env)
        self.assertEqual(r.returncode, 101)
        self.assertIn("error while running Corvantis: ", r.stderr)

    def test_setup_hook_failure(self):
        with tempfile.TemporaryDirectory() as tmp:
            blocker = os.path.join(tmp, "not-a-folder")
            with open(blocker, "w") as f:
                f.write("x")
            env = dict(os.environ, XDG_DATA_HOME=blocker)
            r = self.run_app(env)
        self.assertEqual(r.returncode, 101)
        self.assertIn("Failed to setup app: error encountered during setup hook: ", r.stderr)


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
