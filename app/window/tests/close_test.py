#!/usr/bin/env python3
"""Closing the window in the middle of a search: the real window under Xvfb driven by
WebKitWebDriver, the real back end, Debian's Chromium through the fake-Maps wrapper and a slow
fake Maps server. The window is closed the way a window manager asks (WM_DELETE_WINDOW); the
process must end within 5 s, its browser and the browser's profile folder with it.

usage: close_test.py <path to corvantis>
"""
import ctypes
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from journey import WindowJourney, main  # noqa: E402
from window_test import children, processes  # noqa: E402


def running(pid):
    """True while `pid` exists and is not a zombie waiting for its parent."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return False
    return stat[stat.rfind(")") + 2] != "Z"


def group_alive(pgid):
    return any(fields[0] != "Z" and int(fields[2]) == pgid for _, _, fields in processes())


class XClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessage), ("pad", ctypes.c_long * 24)]


class XClassHint(ctypes.Structure):
    _fields_ = [("res_name", ctypes.c_char_p), ("res_class", ctypes.c_char_p)]


def close_window(title=None, instance=None):
    """Sends WM_DELETE_WINDOW, as a window manager's close button does, to every top-level window
    with this title, or whose class instance (the first part of WM_CLASS) holds `instance`. False
    when there is no such window."""
    x = ctypes.cdll.LoadLibrary("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                             ctypes.POINTER(ctypes.c_ulong),
                             ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                             ctypes.POINTER(ctypes.c_uint)]
    x.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
    x.XGetClassHint.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XClassHint)]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                             ctypes.POINTER(XEvent)]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x.XOpenDisplay(None)
    if not dpy:
        return False

    def matches(w):
        if title is not None:
            name = ctypes.c_char_p()
            if x.XFetchName(dpy, w, ctypes.byref(name)) and name.value == title.encode():
                return True
        if instance is not None:
            hint = XClassHint()
            if x.XGetClassHint(dpy, w, ctypes.byref(hint)) and hint.res_name \
                    and instance.encode() in hint.res_name:
                return True
        return False

    closed = False
    try:
        root = x.XDefaultRootWindow(dpy)
        r, p = ctypes.c_ulong(), ctypes.c_ulong()
        kids = ctypes.POINTER(ctypes.c_ulong)()
        n = ctypes.c_uint()
        x.XQueryTree(dpy, root, ctypes.byref(r), ctypes.byref(p), ctypes.byref(kids),
                     ctypes.byref(n))
        for i in range(n.value):
            w = kids[i]
            if matches(w):
                ev = XEvent()
                ev.xclient.type = 33  # ClientMessage
                ev.xclient.window = w
                ev.xclient.message_type = x.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
                ev.xclient.format = 32
                ev.xclient.data[0] = x.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
                ev.xclient.data[1] = 0  # CurrentTime
                x.XSendEvent(dpy, w, 0, 0, ctypes.byref(ev))
                closed = True
        x.XFlush(dpy)
        return closed
    finally:
        x.XCloseDisplay(dpy)


class CloseMidSearch(WindowJourney):
    SCENARIOS = {"slow": {"places": 400, "delay_ms": 300, "max_results": 400}}

    def setUp(self):
        # The browser's profile folder goes to a temporary folder of this test's own.
        self.profiles = tempfile.mkdtemp(prefix="cv-close-tmp-")
        self.saved_tmpdir = os.environ.get("TMPDIR")
        os.environ["TMPDIR"] = self.profiles
        super().setUp()

    def tearDown(self):
        super().tearDown()
        if self.saved_tmpdir is None:
            os.environ.pop("TMPDIR", None)
        else:
            os.environ["TMPDIR"] = self.saved_tmpdir
        shutil.rmtree(self.profiles, ignore_errors=True)

    def test_closing_the_window_mid_search_ends_the_process(self):
        binary = os.path.realpath(self.BINARY)
        app = [pid for pid, _ in children(self.wd.proc.pid)
               if os.path.realpath(f"/proc/{pid}/exe") == binary]
        self.assertEqual(len(app), 1, "the window's process")
        app = app[0]

        project = self.invoke("create_project", {"name": "Close"})["id"]
        self.invoke("start_search", {"projectId": project, "params": {
            "placeType": "slow", "location": "Testville", "grid": 1, "max": 0}})
        self.wait_for(lambda: self.invoke("query_places", {"projectId": project, "filter": {}})["total"] > 0,
                      "the first leads")
        browsers = [pid for pid, _ in children(app)]
        self.assertTrue(browsers, "the search's browser")
        self.assertTrue([n for n in os.listdir(self.profiles) if n.startswith("tarnwick-chrome-")])

        self.assertTrue(close_window("Corvantis"), "no window titled Corvantis")
        closed = time.time()
        while running(app) and time.time() - closed < 10:
            time.sleep(0.05)
        took = time.time() - closed
        print(f"the process ended {took:.2f} s after the window closed", file=sys.stderr)
        self.assertFalse(running(app), "the process outlived its window by 10 s")
        self.assertLess(took, 5.0)
        for pgid in browsers:
            self.assertFalse(group_alive(pgid), f"browser {pgid} left running")
        self.assertEqual([n for n in os.listdir(self.profiles) if n.startswith("tarnwick-chrome-")],
                         [], "the browser's profile folder was left behind")


if __name__ == "__main__":
    main(CloseMidSearch)
