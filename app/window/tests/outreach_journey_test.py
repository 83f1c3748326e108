#!/usr/bin/env python3
"""Outreach through the real window: sender profiles, message templates and flows, with the real
back end over leads from a search against the fake Maps server. Confirmations are accepted
through WebDriver's alert endpoints; what is stored is read back through the bridge. Saves a
screenshot of each panel.

usage: outreach_journey_test.py <path to corvantis>
"""
import os
import sys
import time
import urllib.error

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from journey import WindowJourney, main  # noqa: E402


class OutreachJourney(WindowJourney):
    PLACES = 8

    def button(self, label, scope=""):
        return self.page.find_xpath(f"{scope}//button[normalize-space(.)='{label}']")

    def text_shown(self, text, timeout=30):
        return self.page.find_xpath(f"//*[normalize-space(.)='{text}']", timeout=timeout)

    def gone(self, xpath, what):
        self.wait_for(lambda: not self.page.elements("xpath", xpath), what, timeout=30)

    def flows_tab(self, sub):
        p = self.page
        p.click(p.find_xpath("//div[@role='tablist'][not(@aria-label)]/button[starts-with(normalize-space(.), 'Flows')]"))
        p.click(p.find_xpath(f"//div[@aria-label='Flows sections']/button[normalize-space(.)='{sub}']"))

    def accept_confirm(self):
        """Waits for the page's confirmation and accepts it; answers its text."""
        def text():
            try:
                return self.wd.s("GET", "/alert/text")
            except urllib.error.HTTPError:
                return None
        question = self.wait_for(text, "the confirmation", timeout=20)
        self.wd.s("POST", "/alert/accept", {})
        return question

    def choose(self, select_label, option):
        self.page.click(self.page.find_xpath(
            f"//select[@aria-label='{select_label}']/option[normalize-space(.)='{option}']"))

    def project(self):
        """A project with leads: the search set-up of the journeys."""
        self.search_cafes()

    def test_profiles(self):
        p = self.page
        self.project()
        self.flows_tab("Profiles")
        name = p.find("#profile-name")
        self.wait_for(lambda: self.wd.script("return document.querySelector('#profile-name').value")
                      == "My business", "My business selected")
        self.gone("//button[normalize-space(.)='Delete']", "no Delete for the only profile")

        p.click(self.button("New profile"))
        p.type(name, "Acme Signs")
        p.type(p.find("#sender-name"), "Ana Smith")
        p.type(p.find("#sender-offer"), "signs and shopfronts")
        p.click(self.button("Save profile"))
        self.text_shown("Profile saved")
        stored = self.wait_for(lambda: [x for x in self.invoke("list_profiles") if x["name"] == "Acme Signs"],
                               "the profile stored")
        self.assertEqual(stored[0]["sender"]["name"], "Ana Smith")
        self.assertEqual(stored[0]["sender"]["offer"], "signs and shopfronts")
        self.screenshot("window-profiles.png")

        p.click(self.button("Delete"))
        self.assertEqual(self.accept_confirm(),
                         'Delete the profile "Acme Signs"? Flows using it switch to your first profile.')
        self.wait_for(lambda: [x["name"] for x in self.invoke("list_profiles")] == ["My business"],
                      "the profile deleted")
        self.gone("//button[normalize-space(.)='Delete']", "no Delete with one profile left")

    def test_templates(self):
        p = self.page
        self.project()
        first = self.invoke("query_places", {"projectId": 1, "filter": {}})["rows"][0]
        self.flows_tab("Templates")
        nav = "//nav[@aria-label='Templates']"
        self.assertEqual(self.wd.wait_for(
            "const n = document.querySelector('nav[aria-label=Templates]');"
            "return n && n.querySelectorAll('button').length === 2 && n.textContent"),
            "Follow-upQuick introduction")

        p.click(self.button("New template"))
        name = "return document.querySelector('#tpl-name').value"
        value = "return document.querySelector('#tpl-message').value"

        # Typed again if the new template's fields were filled in after the typing began (a
        # late render on a loaded machine replaces what was typed).
        def typed():
            for field, text in (("#tpl-name", "Cafe intro"), ("#tpl-message", "Hello , we make menus.")):
                element = p.find(field)
                self.wd.s("POST", f"/element/{element}/clear", {})
                p.type(element, text)
            time.sleep(0.5)
            return (self.wd.script(name) == "Cafe intro" and
                    self.wd.script(value) == "Hello , we make menus.")
        self.wait_for(typed, "the name and the message typed")
        self.wd.script("const m = document.querySelector('#tpl-message'); m.focus(); m.setSelectionRange(6, 6);")
        p.click(self.button("{business}"))
        try:
            self.wait_for(lambda: self.wd.script(value) == "Hello {business}, we make menus.",
                          "the chip at the caret", timeout=20)
        except AssertionError:
            self.fail(f"message after the chip: {self.wd.script(value)!r}")
        # The preview is the back end's rendering with the first lead of the project.
        self.text_shown(f"Preview for {first['name']}")
        self.text_shown(f"Hello {first['name']}, we make menus.")
        p.click(self.button("Save template"))
        self.text_shown("Template saved")
        try:
            saved = self.wait_for(lambda: [t for t in self.invoke("list_templates", {"channel": "contact_form"})
                                           if t["name"] == "Cafe intro"], "the template stored", timeout=60)
        except AssertionError:
            self.fail("the template stored; stored: " + repr(
                [t["name"] for t in self.invoke("list_templates", {"channel": None})]))
        self.assertEqual(saved[0]["body"], "Hello {business}, we make menus.")
        self.wd.script("document.querySelector('#tpl-name').scrollIntoView()")
        self.screenshot("window-templates.png")

        p.click(self.button("Delete"))
        self.assertEqual(self.accept_confirm(), 'Delete the template "Cafe intro"?')
        self.wait_for(lambda: not [t for t in self.invoke("list_templates", {"channel": None})
                                   if t["name"] == "Cafe intro"], "the template deleted")
        self.gone(f"{nav}//button[normalize-space(.)='Cafe intro']", "the list without it")

    def test_flows(self):
        p = self.page
        self.project()
        rows = self.invoke("query_places", {"projectId": 1, "filter": {}})["rows"]
        keys = [r["key"] for r in rows if r["website"]][:3]
        self.assertEqual(len(keys), 3, "three leads with a website")
        for k in keys:
            p.click(p.find(f'[data-testid="lead-row"][data-key="{k}"] input[type="checkbox"]'))
        self.choose("Add to flow", "+ New flow…")
        p.type(p.find("#flow-name"), "Cafe intro")
        p.click(self.button("Create flow"))
        self.text_shown("Added 3 leads")
        self.wait_for(lambda: self.wd.script(
            "return [...document.querySelectorAll('[data-testid=flow-lead]')]"
            ".filter(r => r.textContent.includes('To go')).length === 3"), "three To go rows")
        flow = self.invoke("list_flows", {"projectId": 1})[0]
        self.assertEqual((flow["name"], flow["stats"]["pending"]), ("Cafe intro", 3))
        self.screenshot("window-flow-detail.png")

        self.choose("Template", "None")
        self.wait_for(lambda: self.invoke("list_flows", {"projectId": 1})[0]["template_id"] is None,
                      "no template stored")
        p.click(self.button("Pause"))
        self.wait_for(lambda: self.invoke("list_flows", {"projectId": 1})[0]["status"] == "paused",
                      "paused stored")
        p.click(self.button("Resume"))
        self.wait_for(lambda: self.invoke("list_flows", {"projectId": 1})[0]["status"] == "active",
                      "active stored")

        removed = self.wd.script(
            "const r = document.querySelector('[data-testid=flow-lead]'); return r.textContent")
        p.click(p.find('[data-testid="flow-lead"] button[aria-label="Remove from flow"]'))
        self.wait_for(lambda: len(self.invoke("flow_leads", {"flowId": flow["id"]})) == 2, "the lead removed")
        self.wait_for(lambda: self.wd.script(
            "return document.querySelectorAll('[data-testid=flow-lead]').length === 2"), "two rows shown")
        self.assertFalse(any(removed.startswith(l["place"]["name"])
                             for l in self.invoke("flow_leads", {"flowId": flow["id"]})))

        p.click(p.find('button[aria-label="Delete flow"]'))
        self.assertEqual(self.accept_confirm(),
                         'Delete the flow "Cafe intro"? Leads stay in the project; their sent history is removed.')
        self.text_shown("Reach out to your leads")
        self.assertEqual(self.invoke("list_flows", {"projectId": 1}), [])
        self.screenshot("window-flows.png")


if __name__ == "__main__":
    main(OutreachJourney)
