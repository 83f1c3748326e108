#!/usr/bin/env python3
"""The lead list's memory in the real window: the list of a project of 20,000 leads reloaded
again and again through its chips, and the web process's memory after each reload.

It measures a process's memory, so it runs alone (its CTest entry is RUN_SERIAL): beside a
loaded suite the engine collects at other moments and the page is many times slower.

usage: list_memory_test.py <path to corvantis>
"""
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import leads_fixture  # noqa: E402
from window_test import WebDriver, resident_mib, window_processes  # noqa: E402

BINARY = None


# Presses a quick-filter chip of the lead list and resolves when the list shows another total
# (or with an error text): what a user does to reload the whole list.
PRESS_CHIP = """
const [label, done] = arguments;
const total = () => document.querySelector('[data-testid=lead-total]')?.textContent;
// A row shown: while a list is on the way the page may keep the previous rows out of sight.
const shownRow = () => [...document.querySelectorAll('[data-testid=lead-row]')]
  .some(r => !r.closest('[aria-hidden=true]'));
const chip = [...document.querySelectorAll('button')].find(b => b.textContent.trim().startsWith(label));
if (!chip) return done('no chip ' + label);
const before = total();
chip.click();
const started = performance.now();
const wait = () => {
  if (total() !== before && shownRow()) done(total());
  else if (performance.now() - started > 120000) done('no new list after ' + label);
  else setTimeout(wait, 10);
};
wait();
"""


class ListMemoryTest(unittest.TestCase):
    """The lead list reloaded again and again in one window: the web process's memory stays
    where the first reload left it. The page held the lists of earlier renders (two or three at
    a time) and the engine let its heap grow with them: at 20,000 leads the memory after the
    later reloads was 1.3 to 1.6 times the memory after the first; now it stays within 1.1."""

    LEADS = 20_000
    PAIRS = 15
    # The memory after the last reloads (the mean of the last five, so that one collection
    # more or less does not decide) may be at most this much of the memory after the first.
    BOUND = 1.2

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="cv-window-memory-")
        data = os.path.join(cls.tmp, "data")
        leads_fixture.make_data_home(BINARY, data, cls.LEADS)
        cls.wd = WebDriver(BINARY, dict(os.environ, XDG_DATA_HOME=data))
        cls.wd.s("POST", "/timeouts", {"script": 180_000})
        cls.wd.wait_for("return !!document.querySelector('[data-testid=lead-row]')", 120)

    @classmethod
    def tearDownClass(cls):
        cls.wd.quit()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_reloading_the_list_again_and_again_holds_the_memory_of_the_first_reload(self):
        _, web = window_processes(self.wd.proc.pid)
        self.assertIsNotNone(web, "the window's web process")
        after = []
        for pair in range(self.PAIRS):
            for label in ("Has website", "All"):
                shown = self.wd.async_script(PRESS_CHIP, label)
                self.assertTrue(shown.endswith(" leads"), shown)
            # The total as the locale writes it, "20,000" or "20000".
            self.assertEqual("".join(c for c in shown if c.isdigit()), str(self.LEADS))
            after.append(resident_mib(web))
        print("web process after each pair (MiB):", [round(m) for m in after], file=sys.stderr)
        last = sum(after[-5:]) / 5
        self.assertLessEqual(last, after[0] * self.BOUND,
                             f"after the first pair {after[0]:.0f} MiB, after the last five "
                             f"{last:.0f} MiB on average")


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
