#!/usr/bin/env python3
"""A switch between two projects of 20,000 leads in the real window, with "Select all" and
"Mark as Contacted" pressed at once and again and again until the new project's list shows. The
two projects hold the same places (the same keys), so marking the rows shown before with the new
project's id would change the new project's leads. Nothing may be offered until the new list
shows, and no lead of either project may change (read back from leads.db). Then, with the new
list shown, the same presses mark exactly the new project's leads.

usage: project_switch_test.py <path to corvantis>
"""
import os
import shutil
import sqlite3
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import leads_fixture  # noqa: E402
from window_test import WebDriver  # noqa: E402

BINARY = None

# The page-side presses: "Select all" in the table's header, then "Contacted" in the selection's
# bar, each where it is shown and enabled and not pressed before (`done`). Answers what it pressed.
PRESS = """
window.__press = (done = []) => {
  const pressed = [];
  const all = document.querySelector('input[aria-label="Select all"]');
  if (all && !all.disabled && !all.checked && !done.includes('Select all')) {
    all.click();
    pressed.push('Select all');
  }
  const bar = document.querySelector('[role=toolbar][aria-label=Selection]');
  const mark = bar && [...bar.querySelectorAll('button')].find(b => b.textContent.trim() === 'Contacted');
  if (mark && !mark.disabled && !done.includes('Contacted')) {
    mark.click();
    pressed.push('Contacted');
  }
  return pressed;
};
"""

# A command through the page's bridge: the back end runs commands one at a time, in order, so
# once it is answered every write sent before it has been made.
SETTLE = """
const done = arguments[0];
window.webkit.messageHandlers.corvantis.postMessage(
  JSON.stringify({kind: 'invoke', cmd: 'list_projects', args: {}})).then(done, done);
"""

# Opens another project from the sidebar and presses at once, then on every turn of the page's
# event loop until the table shows that project's rows (their names start with its name); answers
# what was pressed meanwhile.
SWITCH_AND_PRESS = """
const [name, done] = arguments;
const q = s => document.querySelector(s);
const theirs = () => {
  const row = q('[data-testid=lead-row]');
  return !!row && row.textContent.includes(name + ' ');
};
const target = [...document.querySelectorAll('nav button')]
  .find(b => b.querySelector('span')?.textContent.trim() === name);
if (!target) return done({error: 'no project ' + name});
const pressed = [];
const started = performance.now();
let loadingSeen = false;
target.click();
const turn = () => {
  // Pressed only under the new project's name: before that, a press is one on the old project.
  if (q('h1')?.textContent === name) {
    if (theirs()) return done({pressed, loadingSeen, ms: performance.now() - started});
    loadingSeen = loadingSeen || !!q('[data-testid=lead-loading]');
    pressed.push(...window.__press(pressed));
  }
  if (performance.now() - started > 150000) return done({error: 'no list for ' + name, pressed});
  setTimeout(turn, 0);
};
turn();
"""


def leads_state(db_path):
    """Every lead's stored state, by project and key."""
    db = sqlite3.connect(f"file:{db_path}?mode=ro", uri=True)
    try:
        return {(p, k): (s, n, d, u) for p, k, s, n, d, u in db.execute(
            "SELECT project_id, key, status, note, do_not_contact, updated_at FROM places")}
    finally:
        db.close()


class ProjectSwitchTest(unittest.TestCase):
    LEADS = 20_000

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="cv-window-switch-")
        data = os.path.join(cls.tmp, "data")
        # The same seed: the same places, under the same keys, in both. The newest project opens
        # first; each project's names start with its own, to tell the two lists apart.
        cls.projects = {}
        for name in ("South", "North"):
            cls.projects[name] = leads_fixture.make_data_home(BINARY, data, cls.LEADS, name=name)
        cls.db_path = os.path.join(data, "app.corvantis.desktop", "leads.db")
        db = sqlite3.connect(cls.db_path)
        with db:
            for name, pid in cls.projects.items():
                db.execute("UPDATE places SET name = ? || ' ' || name WHERE project_id = ?", (name, pid))
        db.close()
        cls.wd = WebDriver(BINARY, dict(os.environ, XDG_DATA_HOME=data))
        cls.wd.s("POST", "/timeouts", {"script": 180_000})
        cls.wd.wait_for("const r = document.querySelector('[data-testid=lead-row]');"
                        "return !!r && r.textContent.includes('North ')", 120)

    @classmethod
    def tearDownClass(cls):
        cls.wd.quit()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_nothing_is_offered_on_the_old_list_after_a_switch(self):
        before = leads_state(self.db_path)
        self.assertEqual(len(before), 2 * self.LEADS)
        self.wd.script(PRESS)
        result = self.wd.async_script(SWITCH_AND_PRESS, "South")
        print("switch:", result, file=sys.stderr)
        self.assertNotIn("error", result, result)
        self.wd.async_script(SETTLE)
        changed = leads_state(self.db_path)
        self.assertEqual(sum(1 for k, v in changed.items() if before[k] != v), 0,
                         f"leads changed; pressed {result['pressed']}")
        self.assertEqual(result["pressed"], [], "offered before the new list showed")
        self.assertTrue(result["loadingSeen"], "the table did not say the list is on the way")

        # With South's list shown the same presses mark South's leads, and only them.
        self.assertEqual(self.wd.script("return window.__press()"), ["Select all", "Contacted"])
        self.wd.wait_for("const r = [...document.querySelectorAll('[data-testid=lead-row]')];"
                         "return r.length > 0 && r.every(x => x.lastElementChild.textContent.trim() "
                         "=== 'Contacted')", 120)
        after = leads_state(self.db_path)
        south = self.projects["South"]
        self.assertEqual(sorted({(k[0], v[0]) for k, v in after.items() if before[k] != v}),
                         [(south, "contacted")])
        self.assertEqual(sum(1 for (p, _), v in after.items() if p == south and v[0] == "contacted"),
                         self.LEADS)


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
