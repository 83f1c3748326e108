#!/usr/bin/python3
"""A stand-in for Google Maps on 127.0.0.1, for the search tests.

The browser reaches it as https://www.google.com and https://consent.google.com through
--host-resolver-rules (see tests/README.md); the server answers both host names on one HTTPS
port with a self-signed certificate it makes at start-up.

What it serves:
  /maps/search/<query>/[@lat,lng,zoomz]?hl=en   the search page: a scrollable div[role=feed] that
      fetches a "tbm=map" data response on load and whenever a wheel or scroll brings it near its
      end, adds one place link per place, and shows "You've reached the end of the list." when
      the last page came in.
  /search?tbm=map&q=..&at=lat,lng,zoom&page=N   the data response, in the layout the parser reads:
      ")]}'", a line break, then a root array of 65 elements with the viewport at root[1][0] and
      the places at root[64] as [[null, place], ...].
  /maps/search/?api=1&query=..&query_place_id=..&hl=en   the place page of the place with that id
      in any scenario's world: a div[role=main] with its h1 title, a tab list and review cards
      rendered from /maps/reviews?pid=..&start=N (one JSON batch per request).
  /maps/place/<name>/  and /maps/preview/place?q=..   a single-place page and its data response
      ([null, [], null, null, [viewport], null, place]).
  consent.google.com/ml?continue=..  a consent page with the configured buttons; a click posts
      to /save, which records the consent and sends the browser back.
  /__config (POST, JSON)  replaces the scenarios; /__stats (GET) counts what was served;
  /__reset (POST) clears the counters and the consent.

Scenarios are chosen by the place type of the query: the text before " in ", or the whole query
for a grid cell. Each scenario builds a fixed world of places spread over an area; a search sees
the places inside its map view (the view the program computes for a 1280 x 900 window), at most
`max_results` of them, `per_page` per data response. So a busy cell comes back saturated and its
quarter cells do not, as on the real service.

Scenario keys (all optional):
  places (int, 40)       places spread evenly over the area
  hotspot (int, 0)       extra places packed near the area's centre (to saturate one cell)
  area {lat,lng,span}    the area's centre and height in metres (51.5, -0.12, 8000)
  per_page (20), max_results (120), delay_ms (0: per data response), seed (1)
  no_viewport (false)    data responses carry no viewport
  zero (false)           no results: no feed, one empty data response
  single (false)         the search goes straight to one place page
  consent (false)        show the consent page until a button is clicked
  consent_buttons        button labels of the consent page (["Accept all", "Reject all"])
  never_load (false)     the search page never finishes loading
  consent_stall (false)  a consent click is never answered: the consent page stays
  real (false)           the world is the 20 real captured places of tests/data/maps
  review_cards (0)       review cards on each place page (the review texts are generated)
  reviews_per_load (10)  cards added per review batch (first batch after the Reviews tab click,
                         then one whenever the last card is scrolled into view)
  reviews_tab (true)     the place page has a Reviews tab
  limited_view (false)   no Reviews tab and the text "You are seeing a limited view of Google Maps."
  see_more (false)       review texts are cut, with a "See more" button showing the whole text
  lang_span_every (0)    every n-th card's text sits in a span[lang] instead of span.wiI7pd
  no_text_every (0)      every n-th card has no text element
  title_delay_ms (0)     the place page's title appears after this delay (-1: never); or an
                         object of place numbers and delays ({"0": -1}) for single places
  no_place_id ([])       numbers of places without a place id (hence without a url)
  review_count (none)    every place's review count instead of the generated one
  websites               the places' website addresses, "%d" standing for the place's number
                         ("https://site%d.example/"; the website-check tests point it at the
                         lead-website server)
  site_list ([])         the places' websites, one place per address in this order (the
                         contact test sites, for outreach); replaces `places` and `hotspot`

Start: fake_maps.py [--config file.json] [--port 0]; prints "PORT <n>" once it listens.
"""
import argparse
import html
import json
import math
import os
import random
import signal
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

GUARD = ")]}'\n"
HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.environ.get("CV_MAPS_FIXTURES", os.path.join(HERE, "..", "data", "maps"))

DEFAULTS = {
    "places": 40, "hotspot": 0, "area": {"lat": 51.5, "lng": -0.12, "span": 8000.0},
    "per_page": 20, "max_results": 120, "delay_ms": 0, "seed": 1, "no_viewport": False,
    "zero": False, "single": False, "consent": False,
    "consent_buttons": ["Accept all", "Reject all"], "never_load": False, "real": False,
    "consent_stall": False,
    "websites": "https://site%d.example/", "site_list": [],
    "review_cards": 0, "reviews_per_load": 10, "reviews_tab": True, "limited_view": False,
    "see_more": False, "lang_span_every": 0, "no_text_every": 0, "title_delay_ms": 0,
    "no_place_id": [], "review_count": None,
}


def view_of(lat, lng, zoom):
    """The map view of a search at (lat, lng, zoom) in a 1280 x 900 window: span in metres and
    the half height and half width in degrees."""
    c = max(math.cos(math.radians(lat)), 0.01)
    span = 156543.03392 * c * 900 / (2 ** zoom)
    h = span / 111320
    w = (1280 * h / 900) / c
    return span, h / 2, w / 2


def area_view(area):
    c = max(math.cos(math.radians(area["lat"])), 0.01)
    h = area["span"] / 111320
    w = (1280 * h / 900) / c
    return area["span"], h / 2, w / 2


def make_place(i, name, lat, lng, seed, websites="https://site%d.example/"):
    """A place array with every field the parser reads at its position."""
    r = [None] * 179
    pid = "FakePid%d_%04d" % (seed, i)
    r[2] = ["%d Test Street" % (i + 1), "Testville", "Fakeland"]
    r[4] = [None, None, None, ["x", "%d reviews" % (i * 3 % 500)], None, None, None,
            round(3.0 + (i % 20) / 10.0, 1), i * 3 % 500]
    if i % 3 != 0:
        r[7] = [websites % i, "site%d.example" % i]
    r[9] = [None, None, lat, lng]
    r[10] = "0x%x:0x%x" % (0x1000 + seed, 0x100000 + i)
    r[11] = name
    r[13] = ["Cafe", "Coffee shop"] if i % 2 else ["Cafe"]
    r[18] = "%s, %d Test Street, Testville" % (name, i + 1)
    r[37] = [None, 50 + i]  # the number of photos, as on the real service
    r[39] = "%d Test Street, Testville" % (i + 1)
    r[78] = pid
    r[178] = [["020 7946 %04d" % i, [None, ["+44 20 7946 %04d" % i]]]]
    return r


class World:
    def __init__(self, sc):
        self.sc = sc
        self.places = []  # (lat, lng, place array)
        if sc["real"]:
            with open(os.path.join(FIXTURES, "search-root0-2024.json"), encoding="utf-8") as f:
                root = json.load(f)
            for e in root[0][1]:
                if isinstance(e, list) and len(e) > 14 and e[14] is not None:
                    p = e[14]
                    self.places.append((p[9][2], p[9][3], p))
            return
        rnd = random.Random(sc["seed"])
        a = sc["area"]
        _, hh, hw = area_view(a)
        n = 0
        if sc["site_list"]:
            for site in sc["site_list"]:
                lat = a["lat"] + rnd.uniform(-hh, hh) * 0.5
                lng = a["lng"] + rnd.uniform(-hw, hw) * 0.5
                p = make_place(n, "Place %04d" % n, lat, lng, sc["seed"])
                p[7] = [site, site]
                self.places.append((lat, lng, p))
                n += 1
            return
        for _ in range(sc["places"]):
            lat = a["lat"] + rnd.uniform(-hh, hh) * 0.98
            lng = a["lng"] + rnd.uniform(-hw, hw) * 0.98
            self.places.append((lat, lng, make_place(n, "Place %04d" % n, lat, lng, sc["seed"],
                                                     sc["websites"])))
            n += 1
        for _, _, p in self.places:
            if sc["review_count"] is not None:
                p[4][8] = sc["review_count"]
        for _ in range(sc["hotspot"]):
            # Inside the south-west quarter of the area, so the first grid cell is the busy one.
            lat = a["lat"] - hh / 2 + rnd.uniform(-hh / 8, hh / 8)
            lng = a["lng"] - hw / 2 + rnd.uniform(-hw / 8, hw / 8)
            self.places.append((lat, lng, make_place(n, "Place %04d" % n, lat, lng, sc["seed"],
                                                     sc["websites"])))
            n += 1
        for i in sc["no_place_id"]:
            if i < len(self.places):
                self.places[i][2][78] = None

    def search(self, at):
        """The places a search sees and its viewport [span, lng, lat]."""
        if at is None:
            a = self.sc["area"]
            span, hh, hw = area_view(a)
            clat, clng = a["lat"], a["lng"]
        else:
            clat, clng, zoom = at
            span, hh, hw = view_of(clat, clng, zoom)
        found = [p for (lat, lng, p) in self.places
                 if abs(lat - clat) <= hh and abs(lng - clng) <= hw]
        return found[: self.sc["max_results"]], [span, clng, clat]


class State:
    def __init__(self, scenarios):
        self.lock = threading.Lock()
        self.set_scenarios(scenarios)
        self.reset()

    def set_scenarios(self, scenarios):
        self.scenarios = {}
        self.worlds = {}
        scenarios = dict(scenarios)
        scenarios.setdefault("default", {})
        for name, s in scenarios.items():
            sc = dict(DEFAULTS)
            sc.update(s)
            sc["name"] = name.lower()
            self.scenarios[name.lower()] = sc
            self.worlds[name.lower()] = World(sc)

    def reset(self):
        self.consented = set()  # scenarios whose consent was given
        self.stats = {"pages": 0, "data": 0, "place_data": 0, "consent": 0, "consent_clicks": 0,
                      "searches": [], "place_pages": 0, "review_batches": 0}

    def by_place_id(self, pid):
        """The scenario and place array of the place with this id, in any world."""
        for name, w in self.worlds.items():
            for (_, _, p) in w.places:
                if p[78] == pid:
                    return self.scenarios[name], p
        return None, None

    def pick(self, query):
        kind = query.split(" in ")[0].strip().lower()
        if kind not in self.scenarios:
            kind = "default"
        return self.scenarios[kind], self.worlds[kind]


def parse_at(text):
    try:
        lat, lng, zoom = text.split(",")
        return float(lat), float(lng), float(zoom.rstrip("z"))
    except ValueError:
        return None


SEARCH_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>%(title)s - Google Maps</title>
<style>
 body { margin: 0; font-family: sans-serif; }
 div[role=feed] { position: absolute; left: 0; top: 60px; width: 400px; height: 800px;
                  overflow-y: auto; }
 div[role=feed] a { display: block; height: 120px; border-bottom: 1px solid #ccc; }
</style></head>
<body><h1>%(title)s</h1>
<div role="feed" aria-label="Results for %(title)s"></div>
<script>
const cfg = %(cfg)s;
const feed = document.querySelector('div[role="feed"]');
let page = 0, loading = false, ended = false;
function more() {
  if (loading || ended) return;
  loading = true;
  const u = '/search?tbm=map&hl=en&q=' + encodeURIComponent(cfg.q) +
            (cfg.at ? '&at=' + cfg.at : '') + '&page=' + page;
  fetch(u).then(r => { ended = r.headers.get('X-Fake-End') === '1'; return r.text(); })
    .then(t => {
      const root = JSON.parse(t.slice(5));
      for (const e of (root[64] || [])) {
        const a = document.createElement('a');
        a.href = '/maps/place/' + encodeURIComponent(e[1][11]) + '/data=' + e[1][78];
        a.textContent = e[1][11];
        feed.appendChild(a);
      }
      page++;
      if (ended) {
        const p = document.createElement('p');
        p.textContent = "You've reached the end of the list.";
        feed.appendChild(p);
      }
    }).finally(() => { loading = false; });
}
function nearEnd() { return feed.scrollTop + feed.clientHeight >= feed.scrollHeight - 200; }
feed.addEventListener('scroll', () => { if (nearEnd()) more(); });
feed.addEventListener('wheel', () => setTimeout(() => { if (nearEnd()) more(); }, 50));
more();
</script></body></html>
"""

ZERO_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Google Maps</title></head>
<body><p>Google Maps can't find %(title)s</p>
<script>fetch('/search?tbm=map&hl=en&q=' + encodeURIComponent(%(q)s) + '&page=0').then(r => r.text());</script>
</body></html>
"""

PLACE_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>%(title)s</title></head>
<body><h1>%(title)s</h1>
<script>fetch('/maps/preview/place?hl=en&q=' + encodeURIComponent(%(q)s)).then(r => r.text());</script>
</body></html>
"""

REVIEW_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>%(title)s</title>
<style>#cards { height: 300px; overflow: auto; } .card { height: 120px; }</style></head>
<body><div role="main"><div id="head"></div>%(notice)s
<div role="tablist">%(tabs)s</div><div id="cards"></div></div>
<script>
const cfg = %(cfg)s;
const head = document.getElementById('head'), cards = document.getElementById('cards');
function title() { const h = document.createElement('h1'); h.textContent = cfg.name; head.appendChild(h); }
if (cfg.title_delay_ms === 0) title(); else if (cfg.title_delay_ms > 0) setTimeout(title, cfg.title_delay_ms);
let loaded = 0, loading = false, done = false;
const seen = new IntersectionObserver(es => { for (const e of es) if (e.isIntersecting) load(); },
                                      { root: cards });
function card(r) {
  const d = document.createElement('div');
  d.className = 'card';
  d.setAttribute('data-review-id', r.id);
  d.setAttribute('aria-label', r.author);
  const who = document.createElement('div');
  who.textContent = r.author;
  d.appendChild(who);
  if (r.kind !== 'none') {
    const t = document.createElement('span');
    if (r.kind === 'lang') t.setAttribute('lang', 'en'); else t.className = 'wiI7pd';
    t.textContent = r.cut ? r.text.slice(0, 30) + '\u2026' : r.text;
    d.appendChild(t);
    if (r.cut) {
      const b = document.createElement('button');
      b.setAttribute('aria-label', 'See more');
      b.textContent = 'More';
      b.onclick = () => { t.textContent = r.text; b.remove(); };
      d.appendChild(b);
    }
  }
  return d;
}
function load() {
  if (loading || done) return;
  loading = true;
  fetch('/maps/reviews?pid=' + encodeURIComponent(cfg.pid) + '&start=' + loaded)
    .then(r => r.json()).then(batch => {
      if (batch.length === 0) { done = true; loading = false; return; }
      const last = cards.lastElementChild;
      if (last) seen.unobserve(last);
      for (const r of batch) cards.appendChild(card(r));
      loaded += batch.length;
      loading = false;
      seen.observe(cards.lastElementChild);
    });
}
for (const t of document.querySelectorAll('[role="tab"]'))
  if ((t.getAttribute('aria-label') || '').startsWith('Reviews')) t.addEventListener('click', load);
</script></body></html>
"""

CONSENT_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Before you continue</title>
</head><body><h1>Before you continue to Google</h1>
<form method="post" action="/save"><input type="hidden" name="continue" value="%(cont)s">
<input type="hidden" name="q" value="%(name)s">
%(buttons)s</form></body></html>
"""


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "FakeMaps/1"

    def log_message(self, fmt, *args):
        if os.environ.get("CV_FAKE_MAPS_LOG"):
            sys.stderr.write("fake_maps: " + (fmt % args) + "\n")

    @property
    def st(self):
        return self.server.state

    def send(self, code, body, ctype="text/html; charset=utf-8", headers=None):
        data = body.encode("utf-8") if isinstance(body, str) else body
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(data)

    def redirect(self, location):
        self.send(302, "", headers={"Location": location})

    def do_POST(self):
        n = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(n).decode("utf-8", "replace")
        path = urllib.parse.urlsplit(self.path).path
        if path == "/__config":
            with self.st.lock:
                self.st.set_scenarios(json.loads(body))
            return self.send(200, "{}", "application/json")
        if path == "/__reset":
            with self.st.lock:
                self.st.reset()
            return self.send(200, "{}", "application/json")
        if path == "/save":
            form = urllib.parse.parse_qs(body)
            with self.st.lock:
                self.st.stats["consent_clicks"] += 1
                self.st.consented.add(form.get("q", [""])[0])
                sc, _ = self.st.pick(form.get("q", [""])[0])
            if sc["consent_stall"]:
                return self.stall()
            return self.redirect(form.get("continue", ["https://www.google.com/maps"])[0])
        self.send(404, "not found")

    def do_GET(self):
        u = urllib.parse.urlsplit(self.path)
        q = urllib.parse.parse_qs(u.query)
        host = (self.headers.get("Host") or "").split(":")[0]
        if host.startswith("consent."):
            return self.consent(q)
        if u.path == "/__stats":
            with self.st.lock:
                return self.send(200, json.dumps(self.st.stats), "application/json")
        if u.path == "/maps/search/" and "query_place_id" in q:
            return self.review_page(q)
        if u.path == "/maps/reviews":
            return self.review_batch(q)
        if u.path.startswith("/maps/search/"):
            return self.search_page(u)
        if u.path == "/search" and q.get("tbm") == ["map"]:
            return self.data(q)
        if u.path.startswith("/maps/place/"):
            name = urllib.parse.unquote(u.path[len("/maps/place/"):].split("/")[0])
            return self.send(200, PLACE_PAGE % {"title": html.escape(name),
                                                "q": json.dumps(name)})
        if u.path == "/maps/preview/place":
            return self.place_data(q)
        if u.path == "/favicon.ico":
            return self.send(404, "")
        self.send(404, "not found")

    def consent(self, q):
        with self.st.lock:
            self.st.stats["consent"] += 1
            sc, _ = self.st.pick(q.get("q", [""])[0])
        cont = q.get("continue", ["https://www.google.com/maps"])[0]
        labels = q.get("buttons", [None])[0]
        labels = json.loads(labels) if labels else sc["consent_buttons"]
        buttons = "\n".join('<button type="submit">  %s </button>' % html.escape(b) for b in labels)
        self.send(200, CONSENT_PAGE % {"cont": html.escape(cont, quote=True), "buttons": buttons,
                                       "name": html.escape(sc["name"], quote=True)})

    def search_page(self, u):
        parts = u.path[len("/maps/search/"):].split("/")
        query = urllib.parse.unquote_plus(parts[0])
        at = parts[1][1:] if len(parts) > 1 and parts[1].startswith("@") else ""
        with self.st.lock:
            sc, world = self.st.pick(query)
            self.st.stats["pages"] += 1
            self.st.stats["searches"].append({"q": query, "at": at})
            need_consent = sc["consent"] and sc["name"] not in self.st.consented
        if need_consent:
            cont = "https://www.google.com" + self.path
            return self.redirect("https://consent.google.com/ml?" + urllib.parse.urlencode(
                {"continue": cont, "q": query, "buttons": json.dumps(sc["consent_buttons"])}))
        if sc["never_load"]:
            return self.never_load()
        if sc["single"]:
            found, _ = world.search(None)
            name = found[0][11] if found else "Nothing"
            return self.redirect("/maps/place/" + urllib.parse.quote(name) + "/")
        if sc["zero"]:
            return self.send(200, ZERO_PAGE % {"title": html.escape(query), "q": json.dumps(query)})
        cfg = {"q": query, "at": at}
        self.send(200, SEARCH_PAGE % {"title": html.escape(query), "cfg": json.dumps(cfg)})

    def review_page(self, q):
        pid = q.get("query_place_id", [""])[0]
        with self.st.lock:
            self.st.stats["place_pages"] += 1
            sc, place = self.st.by_place_id(pid)
        if place is None:
            return self.send(404, "no such place")
        name = place[11]
        tabs = ['<button role="tab">Overview</button>']
        if sc["reviews_tab"] and not sc["limited_view"]:
            tabs.append('<button role="tab" aria-label="Reviews for %s">Reviews</button>'
                        % html.escape(name, quote=True))
        tabs.append('<button role="tab">About</button>')
        notice = "<p>You are seeing a limited view of Google Maps.</p>" if sc["limited_view"] else ""
        delay = sc["title_delay_ms"]
        if isinstance(delay, dict):  # per place number: {"0": -1}
            delay = delay.get(str(int(pid.rsplit("_", 1)[1])), 0)
        cfg = {"pid": pid, "name": name, "title_delay_ms": delay}
        self.send(200, REVIEW_PAGE % {"title": html.escape(name), "tabs": "".join(tabs),
                                      "notice": notice, "cfg": json.dumps(cfg)})

    def review_batch(self, q):
        pid = q.get("pid", [""])[0]
        start = int(q.get("start", ["0"])[0])
        with self.st.lock:
            self.st.stats["review_batches"] += 1
            sc, place = self.st.by_place_id(pid)
        if place is None:
            return self.send(404, "[]", "application/json")
        out = []
        for i in range(start, min(sc["review_cards"], start + sc["reviews_per_load"])):
            n = i + 1
            text = "Review %d of %s." % (n, place[11])
            if sc["see_more"]:
                text += " " + "It goes on for a while. " * 4 + "The end of review %d." % n
            kind = "wiI7pd"
            if sc["no_text_every"] and n % sc["no_text_every"] == 0:
                kind = "none"
            elif sc["lang_span_every"] and n % sc["lang_span_every"] == 0:
                kind = "lang"
            out.append({"id": "r%d" % n, "author": "Reviewer %d" % n, "text": text, "kind": kind,
                        "cut": bool(sc["see_more"])})
        self.send(200, json.dumps(out), "application/json")

    def stall(self):
        deadline = time.time() + 120
        while time.time() < deadline and not self.server.stopping:
            time.sleep(0.2)
        self.close_connection = True

    def never_load(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        chunk = b"<!doctype html><html><body><p>Loading"
        self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
        self.wfile.flush()
        deadline = time.time() + 120
        while time.time() < deadline and not self.server.stopping:
            time.sleep(0.2)
        self.close_connection = True

    def data(self, q):
        query = q.get("q", [""])[0]
        page = int(q.get("page", ["0"])[0])
        at = parse_at(q["at"][0]) if "at" in q else None
        with self.st.lock:
            sc, world = self.st.pick(query)
            self.st.stats["data"] += 1
        if sc["delay_ms"]:
            time.sleep(sc["delay_ms"] / 1000.0)
        found, viewport = world.search(at)
        if sc["zero"]:
            found = []
        per = sc["per_page"]
        chunk = found[page * per:(page + 1) * per]
        ended = (page + 1) * per >= len(found)
        root = [[query], [] if sc["no_viewport"] else [viewport]] + [None] * 62
        root.append([[None, p] for p in chunk])
        self.send(200, GUARD + json.dumps(root, ensure_ascii=False), "application/json; charset=utf-8",
                  {"X-Fake-End": "1" if ended else "0"})

    def place_data(self, q):
        name = q.get("q", [""])[0]
        with self.st.lock:
            sc, world = self.st.pick(name)
            self.st.stats["place_data"] += 1
            # A single-place page is found by its place's name in any scenario's world.
            place = None
            for w in self.st.worlds.values():
                for (_, _, p) in w.places:
                    if p[11] == name:
                        place = p
        _, viewport = world.search(None)
        root = [None, [], None, None, [viewport, [0, 0, 0], [1024, 768], 13.1], None, place]
        self.send(200, GUARD + json.dumps(root, ensure_ascii=False), "application/json; charset=utf-8")


class Server(ThreadingHTTPServer):
    daemon_threads = True
    tls = None
    stopping = False

    def finish_request(self, request, client_address):
        # The TLS handshake runs on the request's own thread, so a stalled client holds up
        # nobody else.
        if self.tls is not None:
            try:
                request = self.tls.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
        super().finish_request(request, client_address)


def make_cert(folder):
    cert = os.path.join(folder, "cert.pem")
    key = os.path.join(folder, "key.pem")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
         "-subj", "/CN=www.google.com",
         "-addext", "subjectAltName=DNS:www.google.com,DNS:consent.google.com,DNS:localhost",
         "-keyout", key, "-out", cert],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--config", help="JSON object of scenarios by place type")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--plain", action="store_true", help="plain HTTP (for looking at it by hand)")
    args = ap.parse_args()
    scenarios = {"default": {}}
    if args.config:
        with open(args.config, encoding="utf-8") as f:
            scenarios = json.load(f)
    server = Server(("127.0.0.1", args.port), Handler)
    server.state = State(scenarios)
    tmp = tempfile.TemporaryDirectory(prefix="fake-maps-")
    if not args.plain:
        cert, key = make_cert(tmp.name)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        server.tls = ctx
    def on_term(*_):
        raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, on_term)
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.stopping = True
        tmp.cleanup()


if __name__ == "__main__":
    main()
