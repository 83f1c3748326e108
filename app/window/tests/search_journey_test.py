#!/usr/bin/env python3
"""A whole search through the real window: the interface under Xvfb driven by WebKitWebDriver,
the real back end with a fresh data folder, Debian's Chromium through the fake-Maps wrapper and
the fake Maps server. Creates a project, runs a search, watches the run card and the lead table
fill, exports the leads to xlsx and reads the workbook back. Saves a screenshot of the table.

usage: search_journey_test.py <path to corvantis>
"""
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from journey import WindowJourney, main  # noqa: E402


class SearchJourney(WindowJourney):
    def test_search_fills_the_table_and_exports(self):
        p = self.page
        runs = self.search_cafes()
        self.assertEqual(runs[0]["status"], "done", runs)
        self.assertEqual(runs[0]["found"], self.PLACES)
        self.screenshot("window-lead-table.png")

        # Export through the save dialog; the test hook answers it with an xlsx path.
        p.click(p.find('[data-testid="export"]'))
        self.wait_for(lambda: os.path.exists(self.export_path) and
                      os.path.getsize(self.export_path) > 0, "the exported workbook")
        time.sleep(0.5)
        rows = self.read_workbook(self.export_path)
        self.assertEqual(len(rows), self.PLACES + 1)
        self.assertEqual(len(rows[0]), 39)
        self.assertEqual(rows[0][0], "name")
        self.assertEqual(len({r[0] for r in rows[1:]}), self.PLACES, "every lead once")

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
    main(SearchJourney)
