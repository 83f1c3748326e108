#!/usr/bin/env python3
"""The lead detail panel through the real window: leads from a search against the fake Maps
server, a flow holding one of them, then that lead opened in the panel: its outreach line, the
address copied and Google Maps opened through the shell, a status and a note stored, the lead
marked do-not-contact. Everything stored is read back through the bridge. Saves a screenshot.

usage: lead_journey_test.py <path to corvantis>
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from journey import WindowJourney, main  # noqa: E402

PANEL = '[data-testid="lead-panel"]'


class LeadJourney(WindowJourney):
    PLACES = 20

    def lead(self, key):
        page = self.invoke("query_places", {"projectId": 1, "filter": {"keys": [key]}})
        self.assertEqual(page["total"], 1, page)
        return page["rows"][0]

    def panel_button(self, label):
        return self.page.find_xpath(f"//aside[@data-testid='lead-panel']//button[normalize-space(.)='{label}']")

    def test_lead_panel_stores_what_it_changes(self):
        p = self.page
        self.search_cafes()

        # A lead in view with a website, put into a new contact-form flow through the bridge.
        shown = self.wd.script(
            "return [...document.querySelectorAll('[data-testid=lead-row]')].map(r => r.dataset.key)")
        rows = self.invoke("query_places", {"projectId": 1, "filter": {"keys": shown}})["rows"]
        lead = next(r for r in rows if r["website"] and r["address"] and r["url"])
        key = lead["key"]
        flow = self.invoke("create_flow", {"projectId": 1, "kind": "contact_form",
                                           "name": "Spring offer", "templateId": None,
                                           "profileId": None})
        added = self.invoke("add_to_flow", {"flowId": flow["id"], "keys": [key], "filter": None})
        self.assertEqual(added["added"], 1, added)

        p.click(p.find(f'[data-testid="lead-row"][data-key="{key}"]'))
        name = self.wait_for(lambda: self.wd.script(
            "const h = document.querySelector(arguments[0] + ' h2'); return h && h.textContent",
            PANEL), "the panel")
        self.assertEqual(name, lead["name"])
        outreach = self.wait_for(lambda: self.wd.script(
            "const l = document.querySelector('[data-testid=outreach-entries] li');"
            "return l && l.textContent"), "the outreach line")
        self.assertEqual(outreach, "Spring offerQueued")

        # The address copied and the map opened reach the shell's record.
        copy = self.wd.script(
            "const panel = document.querySelector(arguments[0]);"
            "const line = [...panel.querySelectorAll('span.selectable')]"
            "  .find(s => s.textContent === arguments[1]);"
            "return line.parentElement.querySelector('button[aria-label=Copy]');",
            PANEL, lead["address"])
        # The copy button shows only under the pointer; the click is the page's own.
        self.wd.script("arguments[0].click()", copy)
        p.click(self.panel_button("Open in Google Maps"))
        ops = self.wait_for(lambda: len(self.shell_ops()) >= 2 and self.shell_ops(),
                            "the copy and the opening in the shell's record")
        self.assertEqual([(o["op"], o["args"]) for o in ops[:2]],
                         [("clipboard_write", {"text": lead["address"]}),
                          ("open_url", {"url": lead["url"]})])
        p.find_xpath("//*[normalize-space(.)='Copied']")

        # "Won" and a note, stored and read back.
        p.click(self.panel_button("Won"))
        self.wait_for(lambda: self.lead(key)["status"] == "won", "the status stored")
        note = p.find(f'{PANEL} textarea')
        p.click(note)
        p.type(note, "Owner prefers calls after 10.")
        p.click(p.find(f"{PANEL} h2"))
        self.wait_for(lambda: self.lead(key)["note"] == "Owner prefers calls after 10.",
                      "the note stored on leaving the field")
        self.wait_for(lambda: self.wd.script(
            "return document.querySelector(arguments[0] + ' button[aria-pressed=true]').textContent",
            PANEL) == "Won", "Won shown as the status")

        # Do not contact: stored, and still ticked once the refresh has brought the record.
        tick = p.find(f'{PANEL} input[type="checkbox"]')
        p.click(tick)
        self.wait_for(lambda: self.lead(key)["do_not_contact"] is True, "do-not-contact stored")
        self.wait_for(lambda: self.wd.script(
            "return document.querySelector(arguments[0] + ' input[type=checkbox]').checked", PANEL),
            "the tick after the refresh")
        self.screenshot("window-lead-panel.png")


if __name__ == "__main__":
    main(LeadJourney)
