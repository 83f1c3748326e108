#!/usr/bin/python3
"""Lead websites on 127.0.0.1, for the website-check tests.

Many sites share one port and are told apart by their Host header (the port is ignored). They
are named under ".localhost" (for instance "plain.sites.localhost"), which libcurl and Chromium
both resolve to the loopback address by themselves.

The same port answers TLS as well as plain HTTP: a connection whose first byte is 0x16 is a TLS
handshake. Certificates are made with openssl at start-up and chosen by server name:
  - "*.sites.localhost" signed by a test CA; only a client given that CA trusts it;
  - a self-signed one for sites with "cert": "self" (the TLS-error site).

Configuration (JSON, from --config or POST /__config, which replaces it):
  {"sites": {"<host>": SITE, ...}}
  SITE keys:
    pages {"<path>": PAGE}   the path is matched without its query; unknown paths give 404
    chain N                  "/" redirects to /r/1, /r/k to /r/k+1, /r/N answers 200
    tls_only (false)         plain HTTP connections to this site are dropped unanswered
    no_tls (false)           TLS connections to this site are dropped after the handshake
    cert ("ca")              "self" for the self-signed certificate
  PAGE keys:
    status (200), content_type ("text/html; charset=utf-8"; null sends none), headers {}
    body (text), body_b64 (bytes), parts [text | {"repeat": text, "times": n}]
    redirect (Location; status defaults to 302)
    delay_ms (0)             before the headers
    drip_bps (0)             after the headers, send the body this many bytes a second
    encoding                 "gzip", "deflate" or "br": the body is sent compressed

GET /__log lists the requests served ({"method", "host", "path", "tls"}); POST /__log clears it
and the peak below. GET /__peak gives {"browser": n}: the most requests from a browser (any user
agent but the website check's own) served at the same time, so tests can count open tabs.
GET /__ca gives the test CA's path.

Start: site_server.py [--config file.json]; prints "PORT <n> <ca.pem>" once it listens, and stops
on SIGTERM. Python 3 from Debian with python3-brotli.
"""
import argparse
import base64
import json
import os
import signal
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import brotli

CHUNK = 1 << 20


class State:
    def __init__(self, config):
        self.lock = threading.Lock()
        self.config = config
        self.log = []
        self.cache = {}
        self.active = 0
        self.peak = 0

    def site(self, host):
        host = (host or "").split(":")[0].lower()
        with self.lock:
            return host, self.config.get("sites", {}).get(host)


def page_chunks(page):
    """The page body as an iterator of byte chunks, without building repeats in memory."""
    if "body_b64" in page:
        yield base64.b64decode(page["body_b64"])
        return
    if "parts" in page:
        for part in page["parts"]:
            if isinstance(part, str):
                yield part.encode("utf-8")
            else:
                unit = part["repeat"].encode("utf-8")
                times = int(part["times"])
                per = max(1, CHUNK // max(1, len(unit)))
                block = unit * per
                while times >= per:
                    yield block
                    times -= per
                if times:
                    yield unit * times
        return
    yield page.get("body", "").encode("utf-8")


def gzip_stream(chunks):
    """A gzip body built with full flushes, so a long run of one repeated block is compressed
    once and its compressed form repeated (a 1 GB bomb takes a fraction of a second)."""
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    out = [b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff"]
    crc = 0
    size = 0
    last_in = None
    last_out = None
    for chunk in chunks:
        crc = zlib.crc32(chunk, crc)
        size += len(chunk)
        if chunk is last_in or (last_in is not None and len(chunk) == len(last_in) and chunk == last_in):
            out.append(last_out)
            continue
        piece = c.compress(chunk) + c.flush(zlib.Z_FULL_FLUSH)
        out.append(piece)
        last_in, last_out = chunk, piece
    out.append(c.flush())
    out.append(struct.pack("<II", crc & 0xFFFFFFFF, size & 0xFFFFFFFF))
    return b"".join(out)


def encoded_body(state, key, page):
    enc = page.get("encoding")
    with state.lock:
        hit = state.cache.get(key)
    if hit is not None:
        return hit
    if enc == "gzip":
        body = gzip_stream(page_chunks(page))
    elif enc == "deflate":
        c = zlib.compressobj(6, zlib.DEFLATED, 15)
        body = b"".join(c.compress(ch) for ch in page_chunks(page)) + c.flush()
    elif enc == "br":
        c = brotli.Compressor(quality=1)
        body = b"".join(c.process(ch) for ch in page_chunks(page)) + c.finish()
    else:
        body = b"".join(page_chunks(page))
    with state.lock:
        state.cache[key] = body
    return body


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.serve(True)

    def do_HEAD(self):
        self.serve(False)

    def do_POST(self):
        st = self.server.state
        n = int(self.headers.get("Content-Length") or 0)
        data = self.rfile.read(n) if n else b""
        if self.path == "/__config":
            cfg = json.loads(data.decode("utf-8"))
            with st.lock:
                st.config = cfg
                st.cache = {}
            return self.reply(200, b"{}", "application/json")
        if self.path == "/__log":
            with st.lock:
                st.log = []
                st.peak = 0
            return self.reply(200, b"{}", "application/json")
        self.reply(404, b"not found", "text/plain")

    def reply(self, status, body, ctype, send_body=True, headers=None, length=None):
        self.send_response(status)
        if ctype is not None:
            self.send_header("Content-Type", ctype)
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body) if length is None else length))
        self.end_headers()
        if send_body:
            self.wfile.write(body)

    def serve(self, send_body):
        st = self.server.state
        ua = self.headers.get("User-Agent") or ""
        browser = not ua.endswith("Chrome/130.0 Safari/537.36") and not self.path.startswith("/__")
        if browser:
            with st.lock:
                st.active += 1
                st.peak = max(st.peak, st.active)
        try:
            self.serve_page(send_body)
        finally:
            if browser:
                with st.lock:
                    st.active -= 1

    def serve_page(self, send_body):
        st = self.server.state
        path = self.path.split("?")[0]
        if path == "/__log":
            with st.lock:
                body = json.dumps(st.log).encode("utf-8")
            return self.reply(200, body, "application/json", send_body)
        if path == "/__peak":
            with st.lock:
                body = json.dumps({"browser": st.peak}).encode("utf-8")
            return self.reply(200, body, "application/json", send_body)
        if path == "/__ca":
            return self.reply(200, self.server.ca.encode("utf-8"), "text/plain", send_body)
        host, site = st.site(self.headers.get("Host"))
        tls = isinstance(self.connection, ssl.SSLSocket)
        with st.lock:
            st.log.append({"method": self.command, "host": host, "path": self.path, "tls": tls})
        if site is None:
            return self.reply(404, b"<p>no such site</p>", "text/html", send_body)
        if (site.get("no_tls") and tls) or (site.get("tls_only") and not tls):
            self.close_connection = True
            return
        page = None
        chain = site.get("chain")
        if chain:
            if path == "/":
                page = {"redirect": "/r/1"}
            elif path.startswith("/r/"):
                k = int(path[3:])
                page = {"redirect": "/r/%d" % (k + 1)} if k < chain else {"body": "<p>end of chain %d</p>" % k}
        if page is None:
            page = site.get("pages", {}).get(path)
        if page is None:
            return self.reply(404, b"<p>not found</p>", "text/html", send_body)
        if page.get("delay_ms"):
            time.sleep(page["delay_ms"] / 1000.0)
        headers = dict(page.get("headers", {}))
        status = page.get("status", 200)
        if "redirect" in page:
            headers["Location"] = page["redirect"]
            status = page.get("status", 302)
        if page.get("encoding"):
            headers["Content-Encoding"] = page["encoding"]
        body = encoded_body(st, (host, path), page)
        ctype = page["content_type"] if "content_type" in page else "text/html; charset=utf-8"
        drip = page.get("drip_bps", 0)
        if not drip:
            try:
                return self.reply(status, body, ctype, send_body, headers)
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                self.close_connection = True
                return
        self.reply(status, b"", ctype, False, headers, len(body))
        if not send_body:
            return
        try:
            for i in range(len(body)):
                self.wfile.write(body[i:i + 1])
                self.wfile.flush()
                time.sleep(1.0 / drip)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            self.close_connection = True


class Server(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 128

    def handle_error(self, request, client_address):
        pass  # clients that give up mid-transfer are part of the tests

    def finish_request(self, request, client_address):
        # Plain HTTP and TLS on one port: a TLS connection starts with a handshake record (0x16).
        try:
            request.settimeout(30)
            first = request.recv(1, socket.MSG_PEEK)
        except OSError:
            return
        if first == b"\x16":
            try:
                request = self.tls.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
        request.settimeout(None)
        super().finish_request(request, client_address)


def openssl(*args):
    subprocess.run(["openssl"] + list(args), check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certs(folder):
    p = lambda name: os.path.join(folder, name)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    san = "subjectAltName=DNS:*.sites.localhost,DNS:localhost"
    openssl("req", "-x509", *ec, "-days", "2", "-subj", "/CN=Corvantis test CA",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign",
            "-keyout", p("ca.key"), "-out", p("ca.pem"))
    openssl("req", *ec, "-subj", "/CN=sites.localhost", "-keyout", p("leaf.key"), "-out", p("leaf.csr"))
    with open(p("ext.cnf"), "w") as f:
        f.write(san + "\n")
    openssl("x509", "-req", "-in", p("leaf.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
            "-CAcreateserial", "-days", "2", "-extfile", p("ext.cnf"), "-out", p("leaf.pem"))
    openssl("req", "-x509", *ec, "-days", "2", "-subj", "/CN=self-signed", "-addext", san,
            "-keyout", p("self.key"), "-out", p("self.pem"))
    return p


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--config")
    ap.add_argument("--port", type=int, default=0)
    args = ap.parse_args()
    config = {"sites": {}}
    if args.config:
        with open(args.config, encoding="utf-8") as f:
            config = json.load(f)
    tmp = tempfile.TemporaryDirectory(prefix="site-server-")
    p = make_certs(tmp.name)
    server = Server(("127.0.0.1", args.port), Handler)
    server.state = State(config)
    server.ca = p("ca.pem")
    main_ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    main_ctx.load_cert_chain(p("leaf.pem"), p("leaf.key"))
    self_ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    self_ctx.load_cert_chain(p("self.pem"), p("self.key"))

    def pick(sock, name, _ctx):
        _, site = server.state.site(name)
        if site and site.get("cert") == "self":
            sock.context = self_ctx

    main_ctx.sni_callback = pick
    server.tls = main_ctx

    def on_term(*_):
        raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, on_term)
    print("PORT %d %s" % (server.server_address[1], server.ca), flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        tmp.cleanup()


if __name__ == "__main__":
    main()
