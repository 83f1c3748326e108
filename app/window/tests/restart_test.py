#!/usr/bin/env python3
"""The window's restart in a per-user install: scripts/install-user puts this build into a
temporary HOME, the window is started from its version folder, `current` is then switched to a
newer version (a stand-in that records how it was started), and the page asks for the restart.
The process must execute `<root>/current/bin/corvantis` with the same arguments, not the file it
was started from.

usage: restart_test.py <path to corvantis>
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_test import WebDriver  # noqa: E402

BINARY = None
SOURCE = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../.."))


class RestartIntoCurrent(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="cv-restart-")
        self.home = os.path.join(self.tmp, "home")
        os.makedirs(self.home)
        self.wd = None

    def tearDown(self):
        if self.wd:
            self.wd.quit()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def test_restart_runs_what_current_names(self):
        build = os.path.dirname(os.path.dirname(BINARY))
        env = dict(os.environ, HOME=self.home)
        subprocess.run([os.path.join(SOURCE, "scripts/install-user"), "--build-dir", build],
                       env=env, check=True, stdout=subprocess.DEVNULL)
        root = os.path.join(self.home, ".local/lib/corvantis")
        running = os.path.realpath(os.path.join(self.home, ".local/bin/corvantis"))
        self.assertEqual(running, os.path.realpath(os.path.join(root, "versions/0.1.2/bin/corvantis")))

        # The newer version: a stand-in that records its arguments.
        marker = os.path.join(self.tmp, "restarted")
        newer = os.path.join(root, "versions/0.2.0/bin")
        os.makedirs(newer)
        with open(os.path.join(newer, "corvantis"), "w") as f:
            f.write('#!/bin/sh\nprintf "%s\\n" "$@" > "$CV_RESTART_MARKER"\n')
        os.chmod(os.path.join(newer, "corvantis"), 0o755)

        env["XDG_DATA_HOME"] = os.path.join(self.tmp, "data")
        env["CV_RESTART_MARKER"] = marker
        self.wd = WebDriver(running, env)
        self.wd.wait_for("return document.readyState === 'complete' && "
                         "document.getElementById('root') !== null")
        # What the updater does once an update is in place: `current` switched with one rename.
        os.symlink("versions/0.2.0", os.path.join(root, ".current-test"))
        os.rename(os.path.join(root, ".current-test"), os.path.join(root, "current"))

        # The window closes right after answering: the call goes out once the script has returned.
        self.wd.script("const m = arguments[0];"
                       "setTimeout(() => window.webkit.messageHandlers.corvantis.postMessage(m), 300);"
                       "return 1;",
                       json.dumps({"kind": "op", "op": "restart", "args": {}}))
        deadline = time.time() + 30
        while not os.path.exists(marker) and time.time() < deadline:
            time.sleep(0.2)
        time.sleep(0.5)  # let the stand-in finish writing
        with open(marker) as f:
            self.assertEqual(f.read().split(), ["--automation"])


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
