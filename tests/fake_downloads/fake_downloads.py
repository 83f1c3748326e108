#!/usr/bin/env python3
"""Fake download hosts for the browser download and the updater tests.

HTTPS on 127.0.0.1 with a self-signed certificate made by openssl at start-up for
googlechromelabs.github.io, storage.googleapis.com and updates.corvantis.test. Prints
"PORT <n> <certificate file> <control port>"; tests pass CV_TEST_HTTP_CONNECT_TO and CV_TEST_HTTP_CA_FILE to the
program, so it talks to this server under the real host names.

The control paths are also served over plain HTTP on the control port, for the tests' own use.
POST /__config sets {"root": "<folder>", "paths": {"/path": {behaviour}}}; the config replaces
the previous one. A path without a behaviour serves the file of that name from the root folder.
Behaviours (all optional):
  "status": N          the status (default 200); "body": text served instead of a file
  "file": name         the file in the root folder to serve
  "chunked": true      no stated length (chunked transfer)
  "extra_length": N    a stated length N bytes larger than the body, then the connection closes
  "claim_length": N    a stated length of N, then nothing but a closed connection
  "stall_after": N     send N bytes, then nothing more for "stall_seconds" (default 600)
  "redirect": url      answer "redirect_status" (default 302) with this Location
GET /__stats answers [{"host", "path", "query"}] for every request served but the control paths.
"""
import json
import os
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

HOSTS = ["googlechromelabs.github.io", "storage.googleapis.com", "updates.corvantis.test"]


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.config = {"root": None, "paths": {}}
        self.stats = []


ST = State()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def send_body(self, data):
        try:
            self.wfile.write(data)
            self.wfile.flush()
            return True
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            self.close_connection = True
            return False

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length)
        if self.path == "/__config":
            with ST.lock:
                ST.config = json.loads(body or b"{}")
                ST.config.setdefault("paths", {})
            self.simple(200, b"ok")
        else:
            self.simple(404, b"not found")

    def simple(self, status, data, ctype="text/plain"):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.send_body(data)

    def do_GET(self):
        parts = urlsplit(self.path)
        if parts.path == "/__stats":
            with ST.lock:
                data = json.dumps(ST.stats).encode()
            return self.simple(200, data, "application/json")
        host = (self.headers.get("Host") or "").split(":")[0]
        with ST.lock:
            ST.stats.append({"host": host, "path": parts.path, "query": parts.query})
            cfg = dict(ST.config["paths"].get(parts.path, {}))
            root = ST.config.get("root")
        if "redirect" in cfg:
            self.send_response(cfg.get("redirect_status", 302))
            self.send_header("Location", cfg["redirect"])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        status = cfg.get("status", 200)
        if "claim_length" in cfg:
            self.send_response(status)
            self.send_header("Content-Length", str(cfg["claim_length"]))
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            return
        if status == 204:
            self.send_response(204)
            self.end_headers()
            return
        if "body" in cfg:
            data = cfg["body"].encode()
        else:
            name = cfg.get("file", os.path.basename(parts.path))
            path = os.path.join(root, name) if root and name else None
            if not path or not os.path.isfile(path):
                return self.simple(404, b"no such file")
            with open(path, "rb") as f:
                data = f.read()
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        if cfg.get("chunked"):
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for i in range(0, len(data), 65536):
                piece = data[i:i + 65536]
                self.send_body(b"%x\r\n" % len(piece) + piece + b"\r\n")
            self.send_body(b"0\r\n\r\n")
            return
        stated = len(data) + cfg.get("extra_length", 0)
        self.send_header("Content-Length", str(stated))
        if cfg.get("extra_length"):
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if "stall_after" in cfg:
            self.send_body(data[:cfg["stall_after"]])
            time.sleep(cfg.get("stall_seconds", 600))
            self.close_connection = True
            return
        for i in range(0, len(data), 1 << 20):
            if not self.send_body(data[i:i + (1 << 20)]):
                return


def main():
    folder = tempfile.mkdtemp(prefix="fake-downloads-")
    key = os.path.join(folder, "key.pem")
    cert = os.path.join(folder, "cert.pem")
    san = ",".join("DNS:" + h for h in HOSTS)
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-days", "2", "-subj", "/CN=fake downloads", "-addext", "subjectAltName=" + san,
                    "-addext", "basicConstraints=critical,CA:FALSE",
                    "-keyout", key, "-out", cert], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    control = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    control.daemon_threads = True
    threading.Thread(target=control.serve_forever, daemon=True).start()

    def stop(*_):
        shutil.rmtree(folder, ignore_errors=True)
        os._exit(0)
    signal.signal(signal.SIGTERM, stop)
    print("PORT %d %s %d" % (server.server_address[1], cert, control.server_address[1]), flush=True)
    sys.stdout.close()
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
