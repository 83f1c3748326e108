#!/usr/bin/python3
"""Contact test sites on 127.0.0.1, for the contact-form engine and the outreach session.

Every site is a copy of one shape under its own path prefix, /<shape>/<tag>/, so a test makes
as many copies as it likes (one tag per test keeps their logs apart). A site's pages:
  /<shape>/<tag>/             the home page (a "Contact us" link, unless the shape says otherwise)
  /<shape>/<tag>/contact      the contact page with the shape's form
  /<shape>/<tag>/<page>       any other page the shape defines (thank-you, frame, ...)
A POST to any page of a site is a submission; the shape decides the answer.

Control endpoints (never logged):
  GET  /__log?site=<shape>/<tag>   {"requests": [...], "submissions": [...]} of that site; each
       entry has method, path, page, fields ([[name, value], ...] of a url-encoded body),
       user_agent, and browser (true when the request came from the browser: browsers send
       Sec-Fetch-Mode with every request, HTTP clients do not, and the program's own client
       sends a browser's user agent, so the user agent alone cannot tell)
  POST /__rule   {"site", "page", "delay_ms"} delays that page's answers; {"site", "page",
       "hold": true} holds them until /__release (at most 60 s); page "*" means every page
  POST /__release {"site", "page"}   lets held answers go and drops the rule
  POST /__hand   {"site", "action": "submit" | "press"} or {"site", "action": "follow",
       "text": "..."} queues an action for the site's hand script (below)
  POST /__reset  forgets every log, rule and queued action
  GET  /__hand.js                    the hand script
  GET  /__hand/next?site=...         the next queued action of the site, or {"action": null}

The hand script: every page carries <script src="/__hand.js">, which polls /__hand/next every
200 ms and does what a user would do in that page: "submit" ticks the form's required check
boxes and clicks its send button (on a page without a form, the page's); "press" clicks the
send button and leaves the boxes as they are; "follow" clicks the first link whose text holds
"text".

Shapes are entries of SHAPES: a dict with "contact" (the contact page's body), optional "home"
(the home page's body; default: a "Contact us" link), "pages" (more pages by name), and
"post" (a function of (site, page, fields) giving (status, headers, body) for a submission;
default: 303 to "thank-you"). Add a shape by adding an entry.

Start: contact_sites.py [--port 0]; prints "PORT <n>" once it listens; stops on SIGTERM.
"""
import argparse
import json
import signal
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HAND_JS = r"""
(() => {
  const parts = location.pathname.split('/');
  const site = parts[1] + '/' + parts[2];
  const sendRe = /send|submit|contact|enquir|inquir|get in touch|request|book/i;
  const act = (a) => {
    if (a.action === 'submit' || a.action === 'press') {
      const form = [...document.forms].find((f) => f.querySelector('textarea')) || document.forms[0];
      const scope = form || document;  // a page without a form: its buttons
      if (a.action === 'submit') {
        for (const cb of scope.querySelectorAll('input[type="checkbox"]')) {
          if (cb.required && !cb.checked) cb.click();
        }
      }
      const buttons = [...scope.querySelectorAll('button, input[type="submit"]')];
      const b = buttons.find((x) => sendRe.test(x.innerText || x.value || '')) || buttons[0];
      if (b) b.click(); else if (form) form.requestSubmit();
    } else if (a.action === 'follow') {
      const link = [...document.links].find((l) => (l.innerText || '').includes(a.text || ''));
      if (link) link.click();
    }
  };
  const poll = () => {
    fetch('/__hand/next?site=' + encodeURIComponent(site))
      .then((r) => r.json())
      .then((a) => { if (a && a.action) act(a); })
      .catch(() => {})
      .finally(() => setTimeout(poll, 200));
  };
  poll();
})();
"""


def page(title, body):
    return ('<!doctype html><html><head><meta charset="utf-8"><title>%s</title></head><body>%s'
            '<script src="/__hand.js"></script></body></html>' % (title, body))


HOME = '<h1>Welcome</h1><p>We make things.</p><p><a href="contact">Contact us</a></p>'

NEWSLETTER = ('<form id="newsletter" action="subscribe" method="post">'
              '<label for="nl-email">Newsletter</label>'
              '<input type="email" id="nl-email" name="nl_email" placeholder="Your email">'
              '<button type="submit">Subscribe</button></form>')

# The contact form of the plain shape; others reuse parts of it.
NAME_FIELDS = ('<label for="first_name">First name</label>'
               '<input id="first_name" name="first_name" required>'
               '<label for="last_name">Last name</label><input id="last_name" name="last_name">')
EMAIL_FIELDS = ('<label for="email">Email</label>'
                '<input type="email" id="email" name="email" required>')
CONFIRM_EMAIL = ('<label for="email_confirm">Confirm email</label>'
                 '<input type="email" id="email_confirm" name="email_confirm">')
PHONE_FIELD = '<label for="phone">Phone</label><input type="tel" id="phone" name="phone">'
SUBJECT_FIELD = '<label for="subject">Subject</label><input id="subject" name="subject">'
MESSAGE_FIELD = ('<label for="message">Message</label>'
                 '<textarea id="message" name="message" required></textarea>')
TOPIC_FIELD = ('<label for="topic">Topic</label><select id="topic" name="topic">'
               '<option value="">-- Select --</option><option value="sales">Sales</option>'
               '<option value="support">Support</option><option value="other">Other</option>'
               '</select>')
HEARD_FIELD = ('<fieldset><legend>How did you hear about us?</legend>'
               '<label><input type="radio" name="heard" value="search"> Search engine</label>'
               '<label><input type="radio" name="heard" value="friend"> A friend</label>'
               '<label><input type="radio" name="heard" value="social"> Social media</label>'
               '</fieldset>')
CONSENT_FIELDS = ('<label><input type="checkbox" name="privacy" required> '
                  'I agree to the privacy policy</label>'
                  '<label><input type="checkbox" name="marketing_consent"> '
                  'Send me marketing updates</label>')
SEND = '<button type="submit">Send message</button>'
CONTACT_INNER = (NAME_FIELDS + EMAIL_FIELDS + CONFIRM_EMAIL + PHONE_FIELD + SUBJECT_FIELD +
                 MESSAGE_FIELD + TOPIC_FIELD + HEARD_FIELD + CONSENT_FIELDS + SEND)
SHORT_INNER = ('<label for="name">Your name</label><input id="name" name="name">' + EMAIL_FIELDS +
               PHONE_FIELD + MESSAGE_FIELD)


def form(inner, action="send", extra=""):
    return '<form id="contact" action="%s" method="post"%s>%s</form>' % (action, extra, inner)


THANK_YOU = '<h1>Thank you for your message</h1><p><a href="./">Home</a></p>'


def ajax_script(then):
    return ('<script>const f = document.getElementById("contact");'
            'f.addEventListener("submit", (e) => { e.preventDefault();'
            'fetch("send", {method: "POST", body: new URLSearchParams(new FormData(f))})'
            '.then(() => { %s }); });</script>' % then)


def post_json(site, page_name, fields):
    return 200, {"Content-Type": "application/json"}, b'{"ok":true}'


def post_error(site, page_name, fields):
    return 500, {"Content-Type": "text/html; charset=utf-8"}, page(
        "Error", "<p>Something went wrong</p>").encode()


def post_home(site, page_name, fields):
    return 303, {"Location": "./"}, b""


LONG_LABEL = ("Please describe in as much detail as you possibly can which of our many services "
              "interest you today.")

SHAPES = {
    "plain": {"contact": "<h1>Contact</h1>" + NEWSLETTER + form(CONTACT_INNER)},
    "ajax": {"contact": "<h1>Contact</h1>" + form(CONTACT_INNER) + ajax_script(
        'const p = document.createElement("p"); p.textContent = "Thanks for contacting us!";'
        'f.replaceWith(p);'), "post": post_json},
    "ajax-gone": {"contact": "<h1>Contact</h1>" + form(CONTACT_INNER) + ajax_script("f.remove();"),
                  "post": post_json},
    "iframe": {"contact": '<h1>Contact</h1><iframe src="frame" width="600" height="900"></iframe>',
               "pages": {"frame": form(SHORT_INNER + SEND, extra=' target="_top"')}},
    "iframe-hsforms": {
        "contact": '<h1>Contact</h1><iframe src="frame?embed=hsforms" width="600" height="900">'
                   '</iframe>',
        "pages": {"frame": form(SHORT_INNER + SEND, extra=' target="_top"')}},
    "multistep": {"contact": "<h1>Contact</h1>" + form(
        '<div id="step1"><label for="name">Your name</label><input id="name" name="name">' +
        EMAIL_FIELDS + '<button type="button" onclick="document.getElementById(\'step1\')'
        '.style.display=\'none\';document.getElementById(\'step2\').style.display=\'\'">Next'
        '</button></div><div id="step2" style="display:none">' + MESSAGE_FIELD + SEND +
        '</div>')},
    "multistep-late-email": {"contact": "<h1>Contact</h1>" + form(
        '<div id="step1"><label for="name">Your name</label><input id="name" name="name">' +
        MESSAGE_FIELD + '<button type="button" onclick="document.getElementById(\'step1\')'
        '.style.display=\'none\';document.getElementById(\'step2\').style.display=\'\'">Next'
        '</button></div><div id="step2" style="display:none">' + EMAIL_FIELDS + SEND +
        '</div>')},
    "captcha": {"contact": "<h1>Contact</h1>" + form(
        SHORT_INNER + '<div class="g-recaptcha" data-sitekey="test"></div>' + SEND)},
    "captcha-invisible": {"contact": "<h1>Contact</h1>" + form(SHORT_INNER + SEND) +
                          '<div class="grecaptcha-badge"><iframe title="reCAPTCHA" '
                          'src="recaptcha/api2/anchor?size=invisible"></iframe></div>',
                          "pages": {"recaptcha/api2/anchor": "<p>badge</p>"}},
    "validated": {"contact": "<h1>Contact</h1>" + form(SHORT_INNER + SEND, extra=" novalidate") +
                  '<script>document.getElementById("contact").addEventListener("submit", (e) => {'
                  'e.preventDefault(); if (document.querySelector("[role=alert]")) return;'
                  'const d = document.createElement("div"); d.setAttribute("role", "alert");'
                  'd.textContent = "Please enter a valid phone number";'
                  'e.target.appendChild(d); });</script>'},
    "validated-native": {"contact": "<h1>Contact</h1>" + form(
        SHORT_INNER + '<label for="budget">Budget</label><input id="budget" name="budget" required>'
        + SEND)},
    "errors": {"contact": "<h1>Contact</h1>" + form(SHORT_INNER + SEND, action=""),
               "post": post_error},
    "noform": {"home": "<h1>Welcome</h1><p>We make things. Call in any time.</p>",
               "contact": "<h1>About</h1><p>Text only.</p>"},
    "bare-textarea": {"contact": '<h1>Contact</h1><div class="box"><label>Your message</label>'
                                 '<textarea name="msg"></textarea></div>'},
    "no-button": {"contact": "<h1>Contact</h1>" + form(SHORT_INNER)},
    "early-text": {"contact": "<h1>Contact</h1><p>Thank you for visiting our site.</p>" + form(
        SHORT_INNER + SEND) + '<script>document.getElementById("contact").addEventListener('
        '"submit", (e) => e.preventDefault());</script>'},
    # A contact page that thanks the visitor before anything is sent, above a form with a
    # required consent box that posts as usual.
    "early-text-consent": {"contact": "<h1>Contact</h1><p>Thank you for choosing Acme\u2026</p>" +
                           form(SHORT_INNER + CONSENT_FIELDS + SEND)},
    # No form: a button whose script posts the message and thanks the visitor in its place.
    "script-button": {"contact": '<h1>Contact</h1><div id="box"><label for="message">Message'
                                 '</label><textarea id="message" name="message"></textarea>'
                                 '<button type="button">Send message</button></div><script>'
                                 'document.querySelector("#box button").addEventListener("click",'
                                 '() => fetch("send", {method: "POST", body: new URLSearchParams('
                                 '{message: document.getElementById("message").value}) })'
                                 '.then(() => { document.getElementById("box").textContent = '
                                 '"Thanks for contacting us!"; }));</script>', "post": post_json},
    # A form whose submit handler opens a dialog before the post goes out.
    "submit-alert": {"contact": "<h1>Contact</h1>" + form(SHORT_INNER + SEND) +
                     '<script>document.getElementById("contact").addEventListener("submit", '
                     '() => alert("Sending your message"));</script>'},
    "home-redirect": {"contact": "<h1>Contact</h1>" + form(SHORT_INNER + SEND), "post": post_home},
    "long-label": {"contact": "<h1>Contact</h1>" + form(
        MESSAGE_FIELD + '<label for="services">%s</label><input id="services" name="services">'
        % LONG_LABEL + SEND)},
    "many-options": {"contact": "<h1>Contact</h1>" + form(
        MESSAGE_FIELD + '<div><select name="svc"><option value="">-- Choose a service --</option>'
        + "".join('<option value="s%d">Service %d</option>' % (i, i) for i in range(1, 21)) +
        '</select></div>' + SEND)},
    "first-name-only": {"contact": "<h1>Contact</h1>" + form(
        '<label for="first_name">First name</label><input id="first_name" name="first_name">' +
        EMAIL_FIELDS + MESSAGE_FIELD + SEND)},
    "two-textareas": {"contact": '<h1>Contact</h1><div><label>Your message</label>'
                                 '<textarea name="msg"></textarea><label>Notes</label>'
                                 '<textarea name="notes"></textarea></div>'},
    # Home pages for opening a lead from its website: the contact link appears only once the
    # page's script has run; the form sits behind an "About" link only; the home page's own
    # message box shows up after 3 s and nothing links anywhere.
    "scripted-link": {"home": "<h1>Welcome</h1><div id=nav></div><script>"
                              "const a = document.createElement('a'); a.href = 'con' + 'tact';"
                              "a.textContent = 'Contact us';"
                              "document.getElementById('nav').appendChild(a);</script>",
                      "contact": "<h1>Contact</h1>" + form(SHORT_INNER + SEND)},
    "about-only": {"home": '<h1>Welcome</h1><p><a href="about">About</a></p>',
                   "contact": "<h1>Nothing here</h1>",
                   "pages": {"about": "<h1>About us</h1>" + form(SHORT_INNER + SEND)}},
    "late-box": {"home": "<h1>Welcome</h1><div id=box></div><script>setTimeout(() => {"
                         "document.getElementById('box').innerHTML = '" +
                         form(SHORT_INNER + SEND).replace("'", "\\'") +
                         "'; }, 3000);</script>",
                 "contact": "<h1>Nothing here</h1>"},
    "phone-required": {"contact": "<h1>Contact</h1>" + form(
        '<label for="name">Your name</label><input id="name" name="name">' + EMAIL_FIELDS +
        '<label for="phone">Phone</label><input type="tel" id="phone" name="phone" required>' +
        MESSAGE_FIELD + SEND)},
}


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.reset()

    def reset(self):
        with getattr(self, "lock", threading.Lock()):
            self.logs = {}      # site -> {"requests": [], "submissions": []}
            self.rules = {}     # (site, page) -> {"delay_ms": n, "hold": threading.Event}
            self.hand = {}      # site -> [action, ...]

    def log(self, site):
        return self.logs.setdefault(site, {"requests": [], "submissions": []})


STATE = State()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, status, headers, body):
        self.send_response(status)
        headers = dict(headers)
        headers.setdefault("Content-Type", "text/html; charset=utf-8")
        headers["Content-Length"] = str(len(body))
        headers["Cache-Control"] = "no-store"
        headers["Connection"] = "close"
        for k, v in headers.items():
            self.send_header(k, v)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)
        self.close_connection = True

    def body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        self.route(b"")

    def do_POST(self):
        self.route(self.body())

    def route(self, raw):
        url = urllib.parse.urlsplit(self.path)
        if url.path.startswith("/__"):
            return self.control(url, raw)
        parts = url.path.split("/")
        if len(parts) < 3 or parts[1] not in SHAPES or not parts[2]:
            return self.send(404, {}, b"Not found")
        site = parts[1] + "/" + parts[2]
        shape = SHAPES[parts[1]]
        page_name = "/".join(parts[3:])
        fields = []
        if raw:
            fields = urllib.parse.parse_qsl(raw.decode("utf-8", "replace"), keep_blank_values=True)
        entry = {
            "method": self.command, "path": self.path, "page": page_name,
            "fields": [list(f) for f in fields],
            "user_agent": self.headers.get("User-Agent", ""),
            "browser": self.headers.get("Sec-Fetch-Mode") is not None,
        }
        with STATE.lock:
            log = STATE.log(site)
            log["requests"].append(entry)
            if self.command == "POST":
                log["submissions"].append(entry)
            rule = STATE.rules.get((site, page_name)) or STATE.rules.get((site, "*"))
        if rule:
            if rule.get("hold"):
                rule["hold"].wait(60)
            elif rule.get("delay_ms"):
                time.sleep(rule["delay_ms"] / 1000.0)
        if self.command == "POST":
            post = shape.get("post")
            if post:
                return self.send(*post(site, page_name, fields))
            return self.send(303, {"Location": "thank-you"}, b"")
        if page_name == "":
            return self.send(200, {}, page("Home", shape.get("home", HOME)).encode())
        if page_name == "contact":
            return self.send(200, {}, page("Contact", shape["contact"]).encode())
        if page_name == "thank-you":
            return self.send(200, {}, page("Thanks", THANK_YOU).encode())
        extra = shape.get("pages", {})
        if page_name in extra:
            return self.send(200, {}, page(page_name, extra[page_name]).encode())
        return self.send(404, {}, b"Not found")

    def control(self, url, raw):
        q = dict(urllib.parse.parse_qsl(url.query))
        body = {}
        if raw:
            try:
                body = json.loads(raw.decode("utf-8"))
            except ValueError:
                return self.send(400, {}, b"bad json")
        ok = (200, {"Content-Type": "application/json"}, b'{"ok":true}')
        if url.path == "/__hand.js":
            return self.send(200, {"Content-Type": "text/javascript"}, HAND_JS.encode())
        if url.path == "/__log":
            with STATE.lock:
                data = json.dumps(STATE.log(q.get("site", "")))
            return self.send(200, {"Content-Type": "application/json"}, data.encode())
        if url.path == "/__hand/next":
            with STATE.lock:
                queue = STATE.hand.get(q.get("site", ""), [])
                action = queue.pop(0) if queue else {"action": None}
            return self.send(200, {"Content-Type": "application/json"},
                             json.dumps(action).encode())
        if url.path == "/__hand" and self.command == "POST":
            with STATE.lock:
                STATE.hand.setdefault(body.get("site", ""), []).append(body)
            return self.send(*ok)
        if url.path == "/__rule" and self.command == "POST":
            rule = {"delay_ms": int(body.get("delay_ms", 0))}
            if body.get("hold"):
                rule["hold"] = threading.Event()
            with STATE.lock:
                STATE.rules[(body.get("site", ""), body.get("page", ""))] = rule
            return self.send(*ok)
        if url.path == "/__release" and self.command == "POST":
            with STATE.lock:
                rule = STATE.rules.pop((body.get("site", ""), body.get("page", "")), None)
            if rule and rule.get("hold"):
                rule["hold"].set()
            return self.send(*ok)
        if url.path == "/__reset" and self.command == "POST":
            with STATE.lock:
                holds = [r["hold"] for r in STATE.rules.values() if r.get("hold")]
            STATE.reset()
            for h in holds:
                h.set()
            return self.send(*ok)
        return self.send(404, {}, b"Not found")


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A client that gave up on a held or delayed page is what those rules are for.
        if isinstance(sys.exc_info()[1], (BrokenPipeError, ConnectionResetError)):
            return
        super().handle_error(request, client_address)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, default=0)
    args = ap.parse_args()
    server = Server(("127.0.0.1", args.port), Handler)
    signal.signal(signal.SIGTERM, lambda *_: threading.Thread(target=server.shutdown).start())
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
