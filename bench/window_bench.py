#!/usr/bin/env python3
"""The lead list in the real window: start to first rows, a quick-filter chip, back to "All", and
the memory of the window and web processes, for projects of generated leads. Drives the window
through WebKitWebDriver as the window tests do; runs itself under Xvfb when there is no display.
A benchmark, run by hand; it never fails on a figure.

usage: window_bench.py <path to corvantis> [--leads 10000,100000] [--runs 3] [--reloads 10]

For each size it prints medians of the runs, then where the time of one full-list request goes,
measured in the page: the back end up to the reply's id in the script message, the transfer of
the body, JSON.parse, and what remains of the chip's time (React drawing the table).
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "app", "window", "tests"))
import leads_fixture  # noqa: E402
from window_test import WebDriver  # noqa: E402

# Clicks a chip of the lead list by its label and resolves with the milliseconds until the total
# shows the new count and the table has been painted.
CHIP = """
const [label, done] = arguments;
const total = () => document.querySelector('[data-testid=lead-total]')?.textContent;
const before = total();
const chip = [...document.querySelectorAll('button')]
  .find(b => b.textContent.trim().startsWith(label));
if (!chip) { done('no chip ' + label); return; }
const t0 = performance.now();
chip.click();
const wait = () => {
  if (total() !== before && document.querySelector('[data-testid=lead-row]')) {
    requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - t0)));
  } else {
    setTimeout(wait, 5);
  }
};
wait();
"""

# Records, from then on, each bridge request's time to its reply, each reply body's transfer and
# its parse, so that a chip's time can be split.
TRACE = """
window.__trace = [];
const h = window.webkit.messageHandlers.corvantis;
if (!h.__traced) {
  const post = h.postMessage.bind(h);
  h.postMessage = m => {
    const t = performance.now();
    return post(m).then(r => {
      const msg = JSON.parse(m);
      window.__trace.push({what: msg.cmd || msg.op, start: t, end: performance.now()});
      return r;
    });
  };
  const json = Response.prototype.json;
  Response.prototype.json = async function () {
    const t = performance.now();
    const text = await this.text();
    const t2 = performance.now();
    const v = JSON.parse(text);
    window.__trace.push({what: 'transfer', start: t, end: t2});
    window.__trace.push({what: 'parse', start: t2, end: performance.now()});
    return v;
  };
  h.__traced = true;
}
"""

# One full-list request taken apart: back end and script message (with the window process's
# compression), body transfer, decompression, parse.
PROBE = """
const [projectId, filter, done] = arguments;
const h = window.webkit.messageHandlers.corvantis;
const t0 = performance.now();
h.postMessage(JSON.stringify({kind: 'invoke', cmd: 'query_places', args: {projectId, filter}}))
  .then(async text => {
    const t1 = performance.now();
    const env = JSON.parse(text);
    let body = text, t2 = t1, t2b = t1, wire = text.length;
    if (typeof env.bulk === 'string') {
      const packed = await (await fetch('/__reply/' + env.bulk)).arrayBuffer();
      wire = packed.byteLength;
      t2 = performance.now();
      const s = new Blob([packed]).stream().pipeThrough(new DecompressionStream('deflate'));
      body = await new Response(s).text();
      t2b = performance.now();
    }
    const value = JSON.parse(body);
    const t3 = performance.now();
    done({backend_ms: t1 - t0, transfer_ms: t2 - t1, inflate_ms: t2b - t2, parse_ms: t3 - t2b,
          bytes: body.length, wire_bytes: wire, rows: (value.rows || value.value.rows).length});
  }, e => done('rejected: ' + e));
"""


def rss_mib(pid, field="VmRSS"):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return None


def children(pid):
    out = subprocess.run(["ps", "-o", "pid=,comm=", "--ppid", str(pid)],
                         capture_output=True, text=True).stdout
    rows = [line.split(None, 1) for line in out.strip().splitlines()]
    return [(int(r[0]), r[1].strip()) for r in rows if len(r) == 2]


def processes(driver_pid):
    """The window process (child of the driver) and its web process."""
    window = next((p for p, c in children(driver_pid) if c.startswith("corvantis")), None)
    web = None
    if window:
        web = next((p for p, c in children(window) if c.startswith("WebKitWebProces")), None)
    return window, web


def first_rows(wd, timeout=600):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if wd.script("return !!document.querySelector('[data-testid=lead-row]') && "
                     "!!document.querySelector('[data-testid=lead-total]')"):
            return True
        time.sleep(0.02)
    raise RuntimeError("no rows")


def one_run(binary, home, project, reloads):
    env = dict(os.environ, XDG_DATA_HOME=home)
    t0 = time.time()
    wd = WebDriver(binary, env)
    try:
        wd.s("POST", "/timeouts", {"script": 600_000})
        first_rows(wd)
        start_s = time.time() - t0
        res = {"start_to_first_rows_s": start_s}
        time.sleep(1)
        window, web = processes(wd.proc.pid)
        res["web_rss_loaded_mib"] = rss_mib(web) if web else None
        res["chip_has_website_ms"] = wd.async_script(CHIP, "Has website")
        res["back_to_all_ms"] = wd.async_script(CHIP, "All")
        # The same chip again with the trace on: where its time goes.
        wd.script(TRACE)
        t_chip = wd.async_script(CHIP + ";window.__chip_t0 = t0;", "Has website")
        trace = wd.script("return [window.__trace, window.__chip_t0]")
        if isinstance(t_chip, (int, float)) and trace[0]:
            t0 = trace[1] if trace[1] is not None else min(e["start"] for e in trace[0])
            last = max(e["end"] for e in trace[0])
            for e in trace[0]:
                res[f"trace_{e['what']}_ms"] = e["end"] - e["start"]
            res["trace_after_last_reply_ms"] = t_chip - (last - t0)
        wd.async_script(CHIP, "All")
        window, web = processes(wd.proc.pid)
        res["window_rss_mib"] = rss_mib(window) if window else None
        res["web_rss_mib"] = rss_mib(web) if web else None
        res["window_peak_mib"] = rss_mib(window, "VmHWM") if window else None
        res["web_peak_mib"] = rss_mib(web, "VmHWM") if web else None
        res["probe_all"] = wd.async_script(PROBE, project, {})
        res["probe_has_website"] = wd.async_script(PROBE, project, {"website": "has"})
        survived = 0
        for _ in range(reloads):
            if not isinstance(wd.async_script(CHIP, "Has website"), (int, float)):
                break
            if not isinstance(wd.async_script(CHIP, "All"), (int, float)):
                break
            survived += 1
        res["reloads_survived"] = survived
        return res
    finally:
        wd.quit()


def median(values):
    values = [v for v in values if isinstance(v, (int, float))]
    return round(statistics.median(values), 1) if values else None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary")
    ap.add_argument("--leads", default="10000,100000")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--reloads", type=int, default=0,
                    help="full-list reloads (chip and back) after the timed steps")
    args = ap.parse_args()
    if not os.environ.get("DISPLAY") and not os.environ.get("CV_BENCH_UNDER_XVFB"):
        os.environ["CV_BENCH_UNDER_XVFB"] = "1"
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", sys.executable,
                               os.path.abspath(__file__)] + sys.argv[1:])
    binary = os.path.abspath(args.binary)
    tmp = tempfile.mkdtemp(prefix="cv-window-bench-")
    try:
        for leads in [int(x) for x in args.leads.split(",")]:
            home = os.path.join(tmp, f"data-{leads}")
            project = leads_fixture.make_data_home(binary, home, leads)
            runs = []
            for _ in range(args.runs):
                runs.append(one_run(binary, home, project, args.reloads))
                print("run", json.dumps(runs[-1]), file=sys.stderr, flush=True)
            summary = {"leads": leads}
            keys = list(dict.fromkeys(k for r in runs for k in r))
            for key in keys:
                if key.startswith("probe"):
                    summary[key] = {k: median([r[key][k] for r in runs
                                               if isinstance(r[key], dict)])
                                    for k in runs[0][key]} if isinstance(runs[0][key],
                                                                         dict) else runs[0][key]
                else:
                    summary[key] = median([r.get(key) for r in runs])
            p = summary.get("probe_has_website")
            if isinstance(p, dict) and summary.get("chip_has_website_ms") is not None:
                summary["chip_rest_ms"] = round(summary["chip_has_website_ms"] - p["backend_ms"]
                                                - p["transfer_ms"] - p["inflate_ms"]
                                                - p["parse_ms"], 1)
            print(json.dumps(summary), flush=True)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
