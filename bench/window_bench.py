#!/usr/bin/env python3
"""The lead list in the real window, for projects of generated leads: start to first rows, a
quick-filter chip and back to "All", a sort, clearing the search field, selecting all and marking
them, the frame times of a fling, and the memory of the window and web processes. Drives the
window through WebKitWebDriver as the window tests do; runs itself under Xvfb when there is no
display. A benchmark, run by hand; it never fails on a figure.

usage: window_bench.py <path to corvantis> [--leads 10000,100000] [--runs 3] [--pairs 40]
                       [--search-seconds 60]

Every run starts from its own copy of the generated data folder, so marking the leads in one run
leaves the next run's list as it was. For each size it prints the runs, then their medians:

- `backend_query_ms`: `query_places` through the headless host on the same data, for the filters
  of the steps (all, "Has website", sorted by name): the back end's share of a request;
- `start_to_first_rows_s`: from the start of the driver to the first rows; `start_session_s`
  until the driver has started the window, `start_page_to_first_rows_ms` from the page's start
  (its navigation) to the first rows;
- `<step>_ms`: from the click (or the emptied search field) until the list shows the change and
  two frames have been drawn since;
- the same step taken apart in the page: `<step>_before_request_ms` (the page's work before it
  asks for the list), `<step>_request_ms` (the list request until its reply arrives: the back
  end, then the message), `<step>_read_ms` (`JSON.parse` of the reply, and the transfer of a body
  where one is fetched), `<step>_after_last_reply_ms` (what follows the step's last reply: React,
  layout, drawing). The road to the page is the request less the back end, plus the read. Every
  request of the step (chip counts and categories run beside the list) is in `<step>_trace`;
- `fling_frame_ms`: median and 95th percentile of the frame intervals while the table is scrolled
  a decreasing distance every frame (a fling), and `fling_rows_in_dom`;
- `web_rss_loaded_mib` once the list is shown, `web_peak_mib` (the kernel's high-water mark)
  after every change, the same for the window process;
- `probe_all`, `probe_has_website` (taken last, after the reload step): one full-list request
  sent by hand, split into back end and message, and `JSON.parse` of the whole reply;
- `session_end_web_rss_mib`: the web process after the usual session: the steps above, then a
  switch to a second, small project and back;
- the reload step, last: `--pairs` times the chip and "All" in the same window.
  `pairs_web_rss_mib` is the web process's resident memory after each pair (one figure a pair),
  `pairs_web_rss_idle_mib` 10 s after the last, `pairs_web_rss_max_mib` the highest of samples
  taken every 100 ms from the first pair to that last figure, `pairs_survived` how many pairs
  completed, and `pairs_chip_ms`, `pairs_all_ms` the median time of each step over the pairs;
- a search adding leads, after the reload step (`--search-seconds`, see `search_minute`): the
  most list requests under way at once (`search_peak_list_requests`), how many were sent, and how
  long a small command waited meanwhile.
"""
import argparse
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "app", "window", "tests"))
import leads_fixture  # noqa: E402
from window_test import WebDriver, resident_mib, window_processes  # noqa: E402

# The page-side helpers, installed once per window: the steps, and a trace of every bridge
# request (answered or refused: the shell sends its envelope as the message of the post's
# rejection), every body read from a response and every parse of a large text.
HELPERS = r"""
if (!window.__bench) {
  const trace = [];
  const parse = JSON.parse;
  JSON.parse = function (text, reviver) {
    if (typeof text !== 'string' || text.length < 65536) return parse(text, reviver);
    const t = performance.now();
    const v = parse(text, reviver);
    trace.push({what: 'parse', start: t, end: performance.now()});
    return v;
  };
  const h = window.webkit.messageHandlers.corvantis;
  const post = h.postMessage.bind(h);
  // The requests of each command under way now, and the most at once since `peak` was reset.
  const open = {}, peak = {};
  h.postMessage = m => {
    const t = performance.now();
    let what = '?';
    try { const msg = parse(m); what = msg.cmd || msg.op; } catch (e) {}
    open[what] = (open[what] || 0) + 1;
    peak[what] = Math.max(peak[what] || 0, open[what]);
    const note = () => {
      open[what] -= 1;
      trace.push({what, start: t, end: performance.now()});
    };
    return post(m).then(r => { note(); return r; }, e => { note(); throw e; });
  };
  const text = Response.prototype.text;
  Response.prototype.json = async function () {
    const t = performance.now();
    const body = await text.call(this);
    trace.push({what: 'transfer', start: t, end: performance.now()});
    return JSON.parse(body);
  };
  const q = s => document.querySelector(s);
  const total = () => q('[data-testid=lead-total]')?.textContent;
  // The rows shown: while a list is on the way the page may keep the previous rows out of sight.
  const rows = () => [...document.querySelectorAll('[data-testid=lead-row]')]
    .filter(r => !r.closest('[aria-hidden=true]'));
  const firstKey = () => rows()[0]?.dataset.key;
  const button = (root, label) => [...root.querySelectorAll('button')]
    .find(b => b.textContent.trim().startsWith(label));
  const setInput = (el, value) => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, value);
    el.dispatchEvent(new Event('input', {bubbles: true}));
  };
  // Resolves with the milliseconds from t0 until check() holds and two frames have been drawn.
  const until = (t0, check, done) => {
    const wait = () => {
      if (check()) requestAnimationFrame(() => requestAnimationFrame(() => done({
        ms: performance.now() - t0, t0})));
      else setTimeout(wait, 5);
    };
    wait();
  };
  const searchBox = () => q('input[aria-label="Search leads"]');
  const steps = {
    chip(label, done) {
      const before = total();
      const chip = button(document, label);
      if (!chip) return done('no chip ' + label);
      const t0 = performance.now();
      chip.click();
      until(t0, () => total() !== before && rows().length > 0, done);
    },
    sort(header, done) {
      const before = firstKey();
      const th = [...document.querySelectorAll('[role=columnheader]')]
        .find(c => c.textContent.trim().startsWith(header));
      if (!th) return done('no header ' + header);
      const t0 = performance.now();
      th.querySelector('button').click();
      until(t0, () => rows().length > 0 && firstKey() !== before, done);
    },
    type(text, done) {
      const before = total();
      const t0 = performance.now();
      setInput(searchBox(), text);
      until(t0, () => total() !== before && rows().length > 0, done);
    },
    clear(_, done) {
      const before = total();
      const t0 = performance.now();
      setInput(searchBox(), '');
      until(t0, () => total() !== before && rows().length > 0, done);
    },
    selectAll(_, done) {
      const n = total().split(' ')[0];
      const box = q('input[aria-label="Select all"]');
      const t0 = performance.now();
      box.click();
      until(t0, () => (q('[role=toolbar][aria-label=Selection]')?.textContent || '')
        .startsWith(n + ' selected'), done);
    },
    mark(label, done) {
      const bar = q('[role=toolbar][aria-label=Selection]');
      const b = bar && button(bar, label);
      if (!b) return done('no button ' + label);
      const t0 = performance.now();
      b.click();
      until(t0, () => rows().length > 0 &&
        rows().every(r => r.lastElementChild.textContent.trim() === label), done);
    },
    // Another project from the sidebar, until its list is shown.
    project(name, done) {
      const b = [...document.querySelectorAll('nav button')]
        .find(x => x.querySelector('span')?.textContent.trim() === name);
      if (!b) return done('no project ' + name);
      const before = total();
      const t0 = performance.now();
      b.click();
      until(t0, () => q('h1')?.textContent === name && total() !== before &&
        rows().length > 0, done);
    },
    // A search adding leads to the open project for `seconds` (the leads themselves are
    // written to the database beside it): a place event for the project every 200 ms, as the
    // back end sends them, and the page asks for the list again on its own. Counts the list
    // requests under way at once, and times a small command sent every 2 s meanwhile, which
    // waits behind whatever the back end has been asked before it. Answers at once; its
    // figures are in window.__bench.searched once the requests under way at its end are answered
    // (a WebDriver call waits at most a minute).
    search({projectId, seconds}, started) {
      window.__bench.searched = null;
      const done = r => { window.__bench.searched = r; };
      const t0 = performance.now();
      for (const k of Object.keys(peak)) peak[k] = open[k] || 0;
      let n = 0;
      const small = [];
      const place = setInterval(() => {
        n += 1;
        window.__corvantis_event('scrape://place', JSON.stringify({run_id: 999999,
          project_id: projectId, total: n, is_new: true, name: 'Place ' + n, category: 'Cafe',
          address: ''}));
      }, 200);
      const probe = setInterval(() => {
        const t = performance.now();
        const took = () => small.push(performance.now() - t);
        h.postMessage(JSON.stringify({kind: 'invoke', cmd: 'list_projects', args: {}}))
          .then(took, took);
      }, 2000);
      setTimeout(() => {
        clearInterval(place);
        clearInterval(probe);
        const end = performance.now();
        const settle = () => {
          if ((open.query_places || 0) > 0 && performance.now() - end < 600000)
            return setTimeout(settle, 20);
          small.sort((a, b) => a - b);
          done({peak_queries: peak.query_places || 0,
                queries: trace.filter(e => e.what === 'query_places').length,
                settle_ms: performance.now() - end,
                small_median_ms: small[Math.floor(small.length / 2)],
                small_max_ms: small[small.length - 1]});
        };
        settle();
      }, seconds * 1000);
      started('started');
    },
    // A fling: the table scrolls a decreasing distance every frame; the frame intervals are
    // what a user sees.
    fling(frames, done) {
      const el = q('[data-testid=lead-table]');
      el.scrollTop = 0;
      let v = 150, last = null, inDom = 0;
      const gaps = [];
      const frame = t => {
        if (last !== null) gaps.push(t - last);
        last = t;
        inDom = Math.max(inDom, rows().length);
        if (gaps.length >= frames) {
          el.scrollTop = 0;
          return requestAnimationFrame(() => requestAnimationFrame(() => done({gaps, inDom})));
        }
        el.scrollTop += Math.max(8, Math.round(v));
        v *= 0.97;
        requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
    },
  };
  window.__bench = {
    trace,
    run(name, arg, done) {
      trace.length = 0;
      steps[name](arg, r => done(typeof r === 'object' && r !== null && !Array.isArray(r)
        ? Object.assign(r, {trace: trace.slice()}) : r));
    },
  };
}
"""

STEP = "window.__bench.run(arguments[0], arguments[1], arguments[2]);"

# One full-list request sent by hand and taken apart: back end and script message (the reply's
# text arrives as the message of the post's rejection), then the parse of the envelope.
PROBE = """
const [projectId, filter, done] = arguments;
const h = window.webkit.messageHandlers.corvantis;
const t0 = performance.now();
h.postMessage(JSON.stringify({kind: 'invoke', cmd: 'query_places', args: {projectId, filter}}))
  .then(r => r, e => e instanceof Error ? e.message : Promise.reject(e))
  .then(text => {
    const t1 = performance.now();
    const env = JSON.parse(text);
    const t2 = performance.now();
    done({backend_and_message_ms: t1 - t0, parse_ms: t2 - t1, bytes: text.length,
          rows: env.value.rows.length});
  }).catch(e => done('rejected: ' + e));
"""


# The project of the steps, and the small one the session switches to and back from.
BIG_PROJECT, SMALL_PROJECT, SMALL_LEADS = "Big", "Small", 500


def first_rows(wd, timeout=600):
    """Waits for the first rows; returns the page's clock then (ms since its navigation began)."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        seen = wd.script("return document.querySelector('[data-testid=lead-row]') && "
                         "document.querySelector('[data-testid=lead-total]') ? performance.now() "
                         ": null")
        if seen is not None:
            return seen
        time.sleep(0.02)
    raise RuntimeError("no rows")


def split(step, result, res):
    """Records a step's time and, from its trace, the shares of the page (before the list is
    asked for, and after its reply has been read), of the list request (back end and message)
    and of reading the reply (any transfer of a body, and its parse)."""
    if not isinstance(result, dict):
        res[f"{step}_ms"] = result
        return
    res[f"{step}_ms"] = result["ms"]
    t0, trace = result["t0"], result["trace"]
    query = [e for e in trace if e["what"] == "query_places"]
    if not query:
        return
    q = query[-1]
    read = [e for e in trace if e["what"] in ("transfer", "parse") and e["start"] >= q["end"]]
    last = max(e["end"] for e in trace) - t0
    res[f"{step}_before_request_ms"] = q["start"] - t0
    res[f"{step}_request_ms"] = q["end"] - q["start"]
    res[f"{step}_read_ms"] = sum(e["end"] - e["start"] for e in read)
    res[f"{step}_after_last_reply_ms"] = result["ms"] - last
    spent = {}
    for e in trace:
        spent[e["what"]] = round(spent.get(e["what"], 0) + e["end"] - e["start"], 1)
    res[f"{step}_trace"] = spent


# The list requests of the steps, as the page sends them (the keys left out read as unset).
BACKEND_FILTERS = {"all": {}, "has_website": {"website": "has"},
                   "by_name": {"sort": "name", "desc": False}}


def backend_ms(binary, home, project, reps):
    """query_places through the headless host beside the window program, on the same data: the
    back end's share of a step's request, measured apart from the window (median of `reps`,
    after one warm-up; from the request line written to the reply line read)."""
    headless = os.path.join(os.path.dirname(binary), "corvantis-headless")
    proc = subprocess.Popen([headless], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                            env=dict(os.environ, XDG_DATA_HOME=home))
    out, n = {}, 0
    try:
        for name, flt in BACKEND_FILTERS.items():
            times = []
            for i in range(reps + 1):
                n += 1
                t = time.perf_counter()
                proc.stdin.write(json.dumps({"id": n, "cmd": "query_places",
                                             "args": {"projectId": project, "filter": flt}}) + "\n")
                proc.stdin.flush()
                while True:
                    line = proc.stdout.readline()
                    if not line or line.startswith('{"id":%d,' % n):
                        break
                if i:
                    times.append((time.perf_counter() - t) * 1000)
            out[name] = round(statistics.median(times), 1)
    finally:
        proc.stdin.close()
        proc.wait(60)
    return out


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]


class Sampler:
    """The highest resident memory of a process, read every 100 ms while it runs."""

    def __init__(self, pid):
        self.pid, self.max, self._stop = pid, None, threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.wait(0.1):
            v = resident_mib(self.pid)
            if v is not None and (self.max is None or v > self.max):
                self.max = v

    def stop(self):
        self._stop.set()
        self._thread.join()
        return round(self.max, 1) if self.max is not None else None


def search_minute(wd, home, project, seconds):
    """A search adding leads to the big project for `seconds`: 10 leads a second written to the
    database beside the window, and the place events the page gets for them (see the page's
    `search` step). `search_peak_list_requests` is the most list requests under way at once,
    `search_list_requests` how many were sent, `search_small_command_ms` the median and the
    longest wait of a small command sent every 2 s, `search_settle_ms` how long the requests
    under way at the end took to be answered."""
    db_path = os.path.join(home, "app.corvantis.desktop", "leads.db")
    stop = threading.Event()

    def write():
        rng, first = random.Random(99), 10_000_000
        while not stop.wait(1.0):
            leads_fixture.insert_leads(db_path, project, first, 10, rng, checkpoint=False)
            first += 10
    writer = threading.Thread(target=write, daemon=True)
    writer.start()
    try:
        started = wd.async_script(STEP, "search", {"projectId": project, "seconds": seconds})
        if started != "started":
            return {"search": started}
        time.sleep(seconds)
    finally:
        stop.set()
        writer.join()
    deadline = time.time() + 900
    r = None
    while r is None and time.time() < deadline:
        r = wd.script("return window.__bench.searched")
        time.sleep(0.5)
    if not isinstance(r, dict):
        return {"search": "no figures"}
    return {"search_peak_list_requests": r["peak_queries"], "search_list_requests": r["queries"],
            "search_small_command_ms": [round(r["small_median_ms"] or 0, 1),
                                        round(r["small_max_ms"] or 0, 1)],
            "search_settle_ms": round(r["settle_ms"], 1)}


def one_run(binary, home, project, pairs, search_seconds):
    env = dict(os.environ, XDG_DATA_HOME=home)
    t0 = time.time()
    wd = WebDriver(binary, env)
    sampler = None
    try:
        started = time.time() - t0
        wd.s("POST", "/timeouts", {"script": 600_000})
        in_page = first_rows(wd)
        res = {"start_to_first_rows_s": time.time() - t0, "start_session_s": started,
               "start_page_to_first_rows_ms": in_page}
        time.sleep(1)
        window, web = window_processes(wd.proc.pid)
        res["web_rss_loaded_mib"] = resident_mib(web) if web else None
        wd.script(HELPERS)
        step = lambda name, arg=None: wd.async_script(STEP, name, arg)  # noqa: E731
        split("chip_has_website", step("chip", "Has website"), res)
        split("back_to_all", step("chip", "All"), res)
        split("sort_by_name", step("sort", "Business"), res)
        step("type", "number 1")
        split("clear_search", step("clear"), res)
        fling = step("fling", 120)
        if isinstance(fling, dict):
            res["fling_frame_ms"] = [round(statistics.median(fling["gaps"]), 1),
                                     round(percentile(fling["gaps"], 95), 1)]
            res["fling_rows_in_dom"] = fling["inDom"]
        else:
            res["fling_frame_ms"] = fling
        split("select_all", step("selectAll"), res)
        split("mark_contacted", step("mark", "Contacted"), res)
        window, web = window_processes(wd.proc.pid)
        res["window_rss_mib"] = resident_mib(window) if window else None
        res["web_rss_mib"] = resident_mib(web) if web else None
        res["window_peak_mib"] = resident_mib(window, "VmHWM") if window else None
        res["web_peak_mib"] = resident_mib(web, "VmHWM") if web else None
        for key, name in (("switch_project_ms", SMALL_PROJECT), ("switch_back_ms", BIG_PROJECT)):
            r = step("project", name)
            res[key] = r["ms"] if isinstance(r, dict) else r
        res["session_end_web_rss_mib"] = resident_mib(web) if web else None

        sampler = Sampler(web) if web else None
        samples, chips, alls, survived = [], [], [], 0
        for _ in range(pairs):
            chip = step("chip", "Has website")
            if not isinstance(chip, dict):
                break
            back = step("chip", "All")
            if not isinstance(back, dict):
                break
            survived += 1
            chips.append(chip["ms"])
            alls.append(back["ms"])
            samples.append(round(resident_mib(web), 1) if web else None)
            print(f"  pair {survived}: web {samples[-1]} MiB, chip {chip['ms']:.0f} ms, "
                  f"all {back['ms']:.0f} ms", file=sys.stderr, flush=True)
        res["pairs_survived"] = survived
        res["pairs_chip_ms"] = median(chips)
        res["pairs_all_ms"] = median(alls)
        res["pairs_web_rss_mib"] = samples
        time.sleep(10)
        res["pairs_web_rss_idle_mib"] = round(resident_mib(web), 1) if web else None
        res["pairs_web_rss_max_mib"] = sampler.stop() if sampler else None
        sampler = None
        res["pairs_web_peak_mib"] = resident_mib(web, "VmHWM") if web else None
        if search_seconds:
            res.update(search_minute(wd, home, project, search_seconds))
        # Last: the probes read whole lists outside the page's own list.
        res["probe_all"] = wd.async_script(PROBE, project, {})
        res["probe_has_website"] = wd.async_script(PROBE, project, {"website": "has"})
        return res
    finally:
        if sampler:
            sampler.stop()
        wd.quit()


def median(values):
    values = [v for v in values if isinstance(v, (int, float)) and not isinstance(v, bool)]
    return round(statistics.median(values), 1) if values else None


def summarise(runs):
    summary = {}
    for key in dict.fromkeys(k for r in runs for k in r):
        values = [r.get(key) for r in runs]
        first = next((v for v in values if v is not None), None)
        if isinstance(first, dict):
            summary[key] = {k: median([v.get(k) for v in values if isinstance(v, dict)])
                            for k in dict.fromkeys(k for v in values if isinstance(v, dict)
                                                   for k in v)}
        elif isinstance(first, list):
            summary[key] = [median([v[i] for v in values if isinstance(v, list) and len(v) > i])
                            for i in range(len(first))]
        elif isinstance(first, str):
            summary[key] = first
        else:
            summary[key] = median(values)
    return summary


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary")
    ap.add_argument("--leads", default="10000,100000")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--pairs", type=int, default=40,
                    help='reloads of the whole list ("Has website", then "All") after the '
                         "timed steps, in the same window")
    ap.add_argument("--search-seconds", type=int, default=60,
                    help="a search adding leads to the big project for this long, last; 0: none")
    args = ap.parse_args()
    if not os.environ.get("DISPLAY") and not os.environ.get("CV_BENCH_UNDER_XVFB"):
        os.environ["CV_BENCH_UNDER_XVFB"] = "1"
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", sys.executable,
                               os.path.abspath(__file__)] + sys.argv[1:])
    binary = os.path.abspath(args.binary)
    tmp = tempfile.mkdtemp(prefix="cv-window-bench-")
    try:
        for leads in [int(x) for x in args.leads.split(",")]:
            made = os.path.join(tmp, f"data-{leads}")
            # The newest project opens first: the small one is made before the big one.
            leads_fixture.make_data_home(binary, made, SMALL_LEADS, seed=7, name=SMALL_PROJECT)
            project = leads_fixture.make_data_home(binary, made, leads, name=BIG_PROJECT)
            backend = backend_ms(binary, made, project, args.runs)
            runs = []
            for n in range(args.runs):
                home = os.path.join(tmp, f"run-{leads}-{n}")
                shutil.copytree(made, home)
                runs.append(one_run(binary, home, project, args.pairs, args.search_seconds))
                shutil.rmtree(home, ignore_errors=True)
                print("run", json.dumps(runs[-1]), file=sys.stderr, flush=True)
            print(json.dumps({"leads": leads, "backend_query_ms": backend, **summarise(runs)}),
                  flush=True)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
