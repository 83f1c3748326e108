"""A data folder holding one project of many generated leads, for the window tests and the window
benchmark. The schema and the project come from the real back end (corvantis-headless beside the
window program); the leads are bulk-inserted the way bench_store generates them, with the same
mix of websites, ratings, e-mails, JSON columns and nulls.
"""
import json
import os
import random
import sqlite3
import subprocess

CATEGORIES = ["Cafe", "Bakery", "Restaurant", "Bar", "Florist", "Hair salon", "Plumber",
              "Dentist", "Gym", "Coffee shop", "Pub", "Hotel"]

COLUMNS = ("project_id, key, name, place_id, url, address, phone, phone_intl, website, rating, "
           "review_count, category, categories, lat, lng, cid, reviews, first_run, created_at, "
           "updated_at, lead_score, lead_reasons, email, emails, socials, health, signals, "
           "enrich_status, whatsapp, runs_ads")


def _headless(window_binary):
    return os.path.join(os.path.dirname(os.path.abspath(window_binary)), "corvantis-headless")


def make_data_home(window_binary, xdg_data_home, leads, seed=42, name="Big"):
    """Creates XDG_DATA_HOME (or adds to it) a project named `name` of `leads` leads; returns its
    id."""
    os.makedirs(xdg_data_home, exist_ok=True)
    env = dict(os.environ, XDG_DATA_HOME=xdg_data_home)
    lines = [{"id": 1, "cmd": "create_project", "args": {"name": name}}]
    out = subprocess.run([_headless(window_binary)], input="".join(
        json.dumps(x) + "\n" for x in lines), env=env, capture_output=True, text=True,
        timeout=60).stdout
    project = None
    for line in out.splitlines():
        msg = json.loads(line)
        if msg.get("id") == 1:
            project = msg["ok"]["id"]
    if project is None:
        raise RuntimeError("corvantis-headless did not create the project: " + out)

    db_path = os.path.join(xdg_data_home, "app.corvantis.desktop", "leads.db")
    insert_leads(db_path, project, 0, leads, random.Random(seed))
    return project


def insert_leads(db_path, project, first, count, rng, checkpoint=True):
    """Adds generated leads number `first` to `first + count - 1` to a project, drawing from
    `rng`. Without `checkpoint` the write-ahead log is left as it is, for a program that has the
    database open meanwhile."""
    db = sqlite3.connect(db_path, timeout=60)
    run = None  # leads not tied to a search run, as after the run was deleted

    def rows():
        for i in range(first, first + count):
            pid = "ChIJ%d" % rng.getrandbits(63)
            cat = rng.choice(CATEGORIES)
            cat2 = rng.choice(CATEGORIES)
            site = rng.randrange(10) < 7
            email = site and rng.randrange(2) == 1
            created = "2024-%02d-%02dT%02d:%02d:%02dZ" % (
                1 + rng.randrange(12), 1 + rng.randrange(28), rng.randrange(24),
                rng.randrange(60), rng.randrange(60))
            yield (project, pid, "%s number %d" % (cat, i), pid,
                   "https://maps.example/?cid=%d" % i, "%d High Street" % i,
                   "0113 496 %d" % (1000 + i % 9000), "+44 113 496 %d" % i,
                   "https://shop%d.example" % i if site else "",
                   1.0 + rng.randrange(41) / 10.0 if rng.randrange(8) else None,
                   rng.randrange(2000) if rng.randrange(8) else None,
                   cat, "%s, %s" % (cat, cat2), 53.8, -1.5, str(rng.getrandbits(63)),
                   "Great place | Friendly staff", run, created, created,
                   rng.randrange(101) if site else 100,
                   "No HTTPS; Slow site" if site else "No website",
                   "info@shop%d.example" % i if email else "",
                   "info@shop%d.example" % i if email else "",
                   '{"facebook":"https://facebook.com/x"}' if rng.randrange(3) else "",
                   '{"lead_score":40,"lead_reasons":["No HTTPS"],"site_status":"ok",'
                   '"https":"no"}' if site else "",
                   '{"analytics":true,"meta_pixel":false,"google_ads":false}',
                   "found" if site else "no_website",
                   "" if rng.randrange(5) else "+441134960000", int(rng.randrange(4) == 0))

    marks = ", ".join("?" * len(COLUMNS.split(",")))
    with db:
        db.executemany("INSERT INTO places (%s) VALUES (%s)" % (COLUMNS, marks), rows())
    if checkpoint:
        db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    db.close()
