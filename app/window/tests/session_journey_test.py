#!/usr/bin/env python3
"""Outreach sessions through the real window: leads from a search against the fake Maps server
whose places' websites are the local contact test sites, a flow made of them in the interface,
then a review session and an auto-send session run by the real back end in the visible outreach
browser. Hand sends go through the sites' hand script; the outreach browser is closed the way a
window manager asks. What is logged is read back through the bridge and from the sites' logs.
Saves a screenshot of each panel.

usage: session_journey_test.py <path to corvantis>
"""
import json
import os
import sys
import time
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from close_test import close_window  # noqa: E402
from journey import WindowJourney, main  # noqa: E402

PANEL = "//aside[@aria-label='Outreach session']"
ENDED = "The outreach browser was closed, so the session ended. Unsent leads are still in the flow."


class SessionJourney(WindowJourney):
    # The contact test sites of each test, one place (and lead) per site.
    SITES = {
        # Forms sent in place, so a hand send leaves the page (and its send marks) where it was.
        "test_review_session": ["ajax/review-a", "ajax/review-b"],
        "test_auto_send_session": ["plain/auto-sent", "captcha/auto-failed"],
        "test_paused_auto_send_stays_paused": ["plain/paused-a", "plain/paused-b"],
    }
    # The panel's wait before an automatic submit (AUTO_SUBMIT_MS in SessionPanel.tsx).
    AUTO_SUBMIT_S = 2

    def setUp(self):
        self.origin = f"http://127.0.0.1:{self.start_server('tests/contact_sites/contact_sites.py')[0]}"
        self.sites = self.SITES[self._testMethodName]
        self.PLACES = len(self.sites)
        super().setUp()

    def home(self, site):
        return f"{self.origin}/{site}/"

    def maps_scenario(self):
        return {"site_list": [self.home(s) for s in self.sites]}

    def environment(self):
        # The sites are on this machine, which the program refuses unless a test allows it.
        return {"CORVANTIS_TEST_LOCAL_SITES": "1"}

    def settings(self):
        # The sender's details fill the forms' name and e-mail fields (the first start makes them
        # the default profile); a short pause between messages keeps the journey quick.
        return {"sender": {"name": "Sam Sender", "company": "Sender Co", "email": "sam@example.test",
                           "phone": "+44 20 7946 0999", "website": "https://sender.example",
                           "offer": "menus"},
                "min_seconds_between": 2, "max_sends_per_day": 50}

    def control(self, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        with urllib.request.urlopen(urllib.request.Request(self.origin + path, data=data), timeout=10) as r:
            return json.loads(r.read() or b"null")

    def submissions(self, site):
        return self.control(f"/__log?site={site}")["submissions"]

    # ---- the interface

    def button(self, label, scope=""):
        return self.page.find_xpath(f"{scope}//button[normalize-space(.)='{label}']")

    def press(self, label, scope="", timeout=20):
        """Clicks a button, found afresh until the click takes: the panel re-renders and moves
        between steps, and a click in that moment is refused (disabled, covered or replaced)."""
        deadline = time.time() + timeout
        while True:
            try:
                self.page.click(self.button(label, scope))
                return
            except urllib.error.HTTPError:
                if time.time() > deadline:
                    raise
                time.sleep(0.3)

    def text_shown(self, text, scope="", timeout=30):
        return self.page.find_xpath(f"{scope}//*[normalize-space(.)='{text}']", timeout=timeout)

    def panel_text(self):
        return self.wd.script(
            "const p = document.querySelector('aside[aria-label=\"Outreach session\"]');"
            "return p ? p.innerText : null")

    def panel_shown(self):
        """Whether the session panel is on screen (it stays in the page, hidden, while another
        view is)."""
        return self.wd.script(
            "const p = document.querySelector('aside[aria-label=\"Outreach session\"]');"
            "return !!p && p.getClientRects().length > 0")

    def site_traffic(self):
        """{site: (pages the browser asked for, posts)} of every site of the test."""
        out = {}
        for s in self.sites:
            log = self.control(f"/__log?site={s}")
            out[s] = (len([r for r in log["requests"] if r["browser"] and r["method"] == "GET"]),
                      len(log["submissions"]))
        return out

    def label(self):
        """The panel's label (upper case on screen), in lower case."""
        return self.wd.script(
            "const l = document.querySelector('[data-testid=session-label]');"
            "return l ? l.innerText.toLowerCase() : null")

    def step_name(self):
        return self.wd.script(
            "const n = document.querySelector('[data-testid=step-name]'); return n ? n.innerText : null")

    def wait_panel(self, text, what, timeout=60):
        """Waits for the session panel to show `text`; its whole text."""
        try:
            # Compared without case: labels are upper case on screen only.
            return self.wait_for(lambda: (t := self.panel_text()) and text.lower() in t.lower() and t,
                                 what, timeout)
        except AssertionError:
            self.fail(f"{what}; the panel shows: {self.panel_text()!r}")

    def lead_of(self, site):
        """The project's lead whose website is this site's home page."""
        rows = self.invoke("query_places", {"projectId": 1, "filter": {}})["rows"]
        found = [r for r in rows if r["website"] == self.home(site)]
        self.assertEqual(len(found), 1, f"one lead for {site}")
        return found[0]

    def new_flow(self, name):
        """A flow of every lead of the project, made through "+ New flow…"; its record."""
        p = self.page
        for site in self.sites:
            key = self.lead_of(site)["key"]
            p.click(p.find(f'[data-testid="lead-row"][data-key="{key}"] input[type="checkbox"]'))
        p.click(p.find_xpath("//select[@aria-label='Add to flow']/option[normalize-space(.)='+ New flow…']"))
        p.type(p.find("#flow-name"), name)
        self.press("Create flow")
        self.text_shown(f"Added {len(self.sites)} leads")
        self.wait_for(lambda: self.wd.script(
            "return [...document.querySelectorAll('[data-testid=flow-lead]')]"
            f".filter(r => r.textContent.includes('To go')).length === {len(self.sites)}"), "the flow's leads")
        return self.invoke("list_flows", {"projectId": 1})[0]

    def states(self, flow_id):
        """{site: (state, reason)} of the flow's leads, read through the bridge."""
        by_site = {self.home(s): s for s in self.sites}
        return {by_site[l["place"]["website"]]: (l["state"], l["reason"])
                for l in self.invoke("flow_leads", {"flowId": flow_id})}

    def site_of_step(self):
        """The site of the lead the step shows, by its business name."""
        name = self.wait_for(self.step_name, "a lead in the step")
        for s in self.sites:
            if name.startswith(self.lead_of(s)["name"]):
                return s
        self.fail(f"no lead named like the step {name!r}")

    # ---- the journeys

    def test_review_session(self):
        p = self.page
        self.search_cafes()
        flow = self.new_flow("Cafe intro")

        self.press("Review each")
        self.wait_panel("Form fields", "the first lead's form filled", timeout=90)
        first = self.site_of_step()
        second = [s for s in self.sites if s != first][0]
        text = self.panel_text()
        self.assertEqual(self.label(), "outreach session")
        # The plain form: the fields the fill wrote are checked, the privacy box is left to the user.
        self.assertRegex(text, r"\d+ of \d+ filled")
        self.assertIn("They're outlined in orange in the browser.", text)
        self.assertIn("Tick it yourself if you agree.", text)
        filled = self.wd.script(
            "return [...document.querySelectorAll('[data-testid=form-field]')]"
            ".filter(f => f.querySelector('[aria-label=filled]')).map(f => f.innerText.split('\\n')[0])")
        for label in ("Email", "Message"):
            self.assertTrue(any(label in f for f in filled), f"{label} not filled: {filled}")
        message = self.wd.script("return document.querySelector('textarea[aria-label=Message]').value")
        self.assertIn(self.lead_of(first)["name"], message)
        self.screenshot("window-session-review.png")

        self.press("Skip", PANEL)
        self.wait_for(lambda: self.step_name() and self.site_of_step() == second, "the second lead")
        self.assertEqual(self.states(flow["id"])[first], ("skipped", ""))

        # The user sends the second form in the outreach browser; the panel hears of it.
        self.wait_panel("Form fields", "the second lead's form filled", timeout=90)
        self.control("/__hand", {"site": second, "action": "submit"})
        self.wait_panel("Submitted, logged as sent.", "the hand send noticed")
        self.screenshot("window-session-submitted.png")
        self.press("Sent: next lead", PANEL)
        self.wait_panel("Every lead in this flow has been handled.", "the review session done")
        self.text_shown("All done", PANEL)
        self.screenshot("window-session-review-done.png")
        self.press("End session", PANEL)
        self.wait_for(lambda: self.panel_text() is None, "the panel closed")

        self.assertEqual(self.states(flow["id"]), {first: ("skipped", ""), second: ("sent", "")})
        self.assertEqual(len(self.submissions(first)), 0)
        self.assertEqual(len(self.submissions(second)), 1)

    def test_auto_send_session(self):
        p = self.page
        self.search_cafes()
        flow = self.new_flow("Cafe auto")
        sent_site, failed_site = self.sites

        self.press("Auto-send")
        self.wait_panel("This run: 1 sent, 1 failed.", "the auto run done", timeout=150)
        self.text_shown("All done", PANEL)
        run = self.wd.script("return document.querySelector('ul[aria-label=\"This run\"]').innerText")
        self.assertIn(self.lead_of(sent_site)["name"], run)
        self.assertIn(self.lead_of(failed_site)["name"] + "\nCAPTCHA: needs you", run)
        self.assertEqual(len(self.page.elements(
            "css selector", 'ul[aria-label="This run"] [aria-label=sent]')), 1)
        self.assertEqual(len(self.page.elements(
            "css selector", 'ul[aria-label="This run"] [aria-label=failed]')), 1)
        self.screenshot("window-session-auto-done.png")
        self.assertEqual(self.states(flow["id"]),
                         {sent_site: ("sent", ""), failed_site: ("failed", "CAPTCHA: needs you")})
        self.assertEqual(len(self.submissions(sent_site)), 1)
        self.assertEqual(len(self.submissions(failed_site)), 0)

        # The failed queue, by hand: the CAPTCHA lead again, with auto-send's reason.
        self.press("Do the 1 failed by hand", PANEL)
        self.wait_panel("Auto-send couldn't do this one: CAPTCHA: needs you", "the failed lead reopened",
                        timeout=90)
        self.assertEqual(self.site_of_step(), failed_site)
        self.assertEqual(self.label(), "failed leads")
        self.assertIn("There's a CAPTCHA on this form. Complete it in the browser before submitting.",
                      self.panel_text())
        self.screenshot("window-session-failed-queue.png")

        # The user closes the outreach browser (its windows carry its profile folder in their
        # class): the panel ends with its toast.
        self.wait_for(lambda: close_window(instance="outreach-profile"), "the outreach browser's windows",
                      timeout=20)
        self.text_shown(ENDED)
        self.wait_for(lambda: self.panel_text() is None, "the panel closed")
        self.screenshot("window-session-closed.png")
        self.assertEqual(self.states(flow["id"]),
                         {sent_site: ("sent", ""), failed_site: ("failed", "CAPTCHA: needs you")})
        flow = self.invoke("list_flows", {"projectId": 1})[0]
        self.assertEqual((flow["stats"]["sent"], flow["stats"]["failed"], flow["stats"]["pending"]), (1, 1, 0))

    def test_paused_auto_send_stays_paused(self):
        self.search_cafes()
        flow = self.new_flow("Cafe paused")

        # Paused at once, while the first lead opens: nothing is ever submitted on its own.
        self.press("Auto-send")
        self.press("Pause", PANEL)
        self.wait_panel("Form fields", "the first lead's form filled", timeout=90)
        self.assertEqual(self.label(), "auto-send paused")
        lead = self.step_name()
        traffic = self.site_traffic()

        # To the settings and back to the project.
        self.press("Settings")
        self.text_shown("Appearance")
        self.assertFalse(self.panel_shown())
        self.page.click(self.page.find_xpath("//nav//button[contains(., 'Cafes, Testville')]"))
        self.wait_for(self.panel_shown, "the session panel back")
        self.screenshot("window-session-paused-back.png")
        time.sleep(3 * self.AUTO_SUBMIT_S)
        self.assertEqual(self.label(), "auto-send paused")
        self.assertEqual(self.step_name(), lead)
        # Nothing reopened the lead's page, nothing was posted to any site.
        self.assertEqual(self.site_traffic(), traffic)
        self.assertEqual({st for st, _ in self.states(flow["id"]).values()}, {"pending"})

        # Resume: auto-send takes the lead on screen and sends it.
        self.press("Resume auto-send", PANEL)
        self.wait_for(lambda: sum(posts for _, posts in self.site_traffic().values()) > 0,
                      "a form posted after Resume", timeout=60)
        self.assertEqual(self.label(), "auto-sending")


if __name__ == "__main__":
    main(SessionJourney)
