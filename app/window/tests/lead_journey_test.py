#!/usr/bin/env python3
"""The lead detail panel through the real window: leads from a search against the fake Maps
server, whose places' websites are on the local site server, a flow holding one of them, then that
lead opened in the panel: its outreach line, the address copied and Google Maps opened through
the shell, a status and a note stored, the lead marked do-not-contact, and its website checked
from the panel, which then shows the e-mails found, where, and the website's health. Everything
stored is read back through the bridge. Saves screenshots.

usage: lead_journey_test.py <path to corvantis>
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from journey import WindowJourney, main  # noqa: E402

PANEL = '[data-testid="lead-panel"]'
FILLER = "<p>" + "Family cafe serving fresh coffee and cake every day. " * 90 + "</p>"


def cafe_site(i):
    """Place i's website: a home page that links to a contact page with two addresses."""
    host = f"site{i}.sites.localhost"
    home = (f"<html><head><title>Place {i:04d}</title></head><body><header><nav>"
            f'<a href="/contact">Contact</a></nav></header><main>{FILLER}</main></body></html>')
    contact = (f"<html><body><main>{FILLER}<p>Write to hello@{host} or to "
               f"bookings@{host}.</p></main></body></html>")
    return host, {"pages": {"/": {"body": home}, "/contact": {"body": contact}}}


class LeadJourney(WindowJourney):
    PLACES = 20

    def setUp(self):
        sites = dict(cafe_site(i) for i in range(self.PLACES))
        config = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"cv-lead-sites-{os.getpid()}.json")
        with open(config, "w") as f:
            json.dump({"sites": sites}, f)
        try:
            self.sites_port = self.start_server("tests/sites/site_server.py", "--config", config)[0]
        finally:
            os.unlink(config)
        super().setUp()

    def maps_scenario(self):
        return {"places": self.PLACES,
                "websites": f"http://site%d.sites.localhost:{self.sites_port}/"}

    def environment(self):
        # Lead websites on this machine are refused unless a test allows them.
        return {"CORVANTIS_TEST_LOCAL_SITES": "1"}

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

        # The website checked from the panel: the run's results come back into the panel.
        self.assertEqual(self.wd.script(
            "return document.querySelector(arguments[0] + ' section[aria-label=Emails] p').textContent",
            PANEL), "Not checked yet.")
        p.click(self.panel_button("Check website now"))
        p.find_xpath("//*[normalize-space(.)='Checking 1 websites']")
        checked = self.wait_for(lambda: self.lead(key)["enriched_at"] and self.lead(key), "the check's result")
        host = f"site{int(lead['name'].split()[-1])}.sites.localhost"
        self.assertEqual(sorted(checked["emails"]), [f"bookings@{host}", f"hello@{host}"], checked)
        lines = self.wait_for(lambda: self.wd.script(
            "const s = document.querySelector(arguments[0] + ' section[aria-label=Emails]');"
            "const l = s && [...s.querySelectorAll('li')].map(li => li.textContent);"
            "return l && l.length ? l : null", PANEL), "the e-mail lines in the panel")
        self.assertEqual(sorted(lines), sorted(a + ("best" if a == checked["email"] else "")
                                               for a in checked["emails"]))
        p.find_xpath(f"//aside[@data-testid='lead-panel']//button[normalize-space(.)='Found on /contact']")
        health = self.wd.script(
            "const s = document.querySelector(arguments[0] + ' section[aria-label=\"Website health\"]');"
            "return s && s.textContent", PANEL)
        self.assertIsNotNone(health, "no website health block")
        self.assertIn(str(checked["lead_score"]), health)
        self.assertIn("Check website again", self.wd.script(
            "return document.querySelector(arguments[0] + ' section[aria-label=Emails]').textContent", PANEL))
        # The picture once the run's toasts have gone from over the panel.
        self.wait_for(lambda: not self.wd.script(
            "return document.body.innerText.includes('Website check done')"), "the toasts to go", 15)
        self.screenshot("window-lead-panel-checked.png")


if __name__ == "__main__":
    main(LeadJourney)
