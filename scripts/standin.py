#!/usr/bin/env python3
"""A stand-in dynamic DNS provider for tests, demos and benchmarks.

Listens on 127.0.0.1 and on ::1, at the same port (on 127.0.0.1 only when
::1 cannot be had). With --port 0 (the default) the system picks a free
port; the first line on stdout is then "PORT <n>".

TLS mode (--tls-cert FILE --tls-key FILE): a second listener serves the
same paths over TLS, with the same record, rules and addresses; its port
follows as the second line, "TLSPORT <n>". FILE may hold the server's
certificate followed by intermediates. Answers over TLS end with
close_notify; "raw", "trickle" and "endless" answers end with a plain close
unless &after=notify. The record entry of a TLS request has "tls": true and
"raw" holds the bytes as decrypted. Handshakes that fail are counted, not
recorded (see /_control/tlsfailures).

Served paths (every request here is recorded byte for byte):
  /  and /checkip   the address-check page:
                    <html><head><title>Current IP Check</title></head>
                    <body>Current IP Address: <address></body></html>
                    where <address> is the IPv6 address set (--address6)
                    for a request that came over IPv6
  /nic/update       dyndns2-style update: ?hostname=a[,b...]&myip=<ip>, Basic
                    authorization; answers "good <ip>" when the address
                    differs from the one held for the host, "nochg <ip>"
                    when equal (one line per host), 401 "badauth" for wrong
                    or missing credentials, "notfqdn" without hostname
  /logout           a small HTML page
  anything else     404

Control paths (never recorded), answered with JSON:
  /_control/address?ip=A            set the address of the check page
  /_control/address?ip6=A           set the address it shows over IPv6
  /_control/credentials?user=U&password=P
  /_control/sethost?hostname=H&ip=A hold address A for host H (ip empty: forget)
  /_control/hosts                   the addresses held per host
  /_control/fail?path=P&count=N&mode=M[&status=S][&body=B][&data=B64][&seconds=T]
        the next N requests of path P (exact path without query, or "*" for
        any path) fail; modes:
          close   read the request, close without an answer
          reset   read the request, abort the connection (TCP reset)
          status  answer status S (default 500) with body B (default: reason)
          raw     send the base64-decoded bytes of data as they are, then close
          delay   wait T seconds, then answer normally
          hang    wait T seconds, then close without an answer
          trickle send data (default: the normal answer) one byte every
                  T seconds (default 1); &start=N sends the first N bytes
                  at once, &bytes=K stops after K bytes
          endless send data (default: a 200 header without length), then
                  the bytes of fill (base64 like data; default "A") again
                  and again until the peer closes, a send fails or
                  &limit=L bytes (default 2 GiB) have gone
          gzipbomb answer 200 "Content-Encoding: gzip" with a body that
                  inflates to &size=S bytes (default 256 MiB) of &fill
                  (one gzip member, Content-Length set; &chunked=1 sends
                  it in chunked coding instead)
        raw, trickle and endless end as &after=A says: close (default),
        reset (TCP reset) or hold (keep the connection open, silent, until
        the peer closes or &hold=H seconds, default 900, have passed);
        the record entry of such a request gets "sent", the number of
        answer bytes the socket took
        rules of one path are used up in the order they were given
  /_control/record                  {"requests": [{"seq", "time", "peer",
        "complete", "method", "target", "path", "query", "raw" (base64 of
        the bytes exactly as received, header block and any body)}, ...]}
  /_control/tls?cert=C&key=K[&max=V][&ciphers=S][&dh=D]  serve TLS with
        certificate file C and key K from now on; V (for example TLSv1) is
        the highest version offered (then also the lowest the server
        accepts goes down to 1.0); S, OpenSSL's names of cipher suites,
        makes it a TLS 1.2 server offering only those; D is a file of DH
        parameters, for suites with DHE
  /_control/tlsfailures             {"failures": [text of each failed
        handshake since the last reset]}
  /_control/reset                   forget record, rules, held addresses and
        TLS failures; address, credentials and the TLS certificate return to
        their start values
  /_control/stop                    end the server

Every answer is HTTP/1.0 with Content-Length and the connection is closed
after it. The server ends by itself after --max-seconds, on SIGTERM/SIGINT
and on /_control/stop.
"""

import argparse
import base64
import json
import zlib
import re
import signal
import socket
import ssl
import sys
import threading
import time
import warnings
from urllib.parse import parse_qs, unquote, urlsplit

MAX_HEAD = 1 << 20  # the most a request may send before it is cut off
READ_TIMEOUT = 10.0
WORKERS = 16

REASONS = {200: "OK", 400: "Bad Request", 401: "Unauthorized", 403: "Forbidden",
           404: "Not Found", 405: "Method Not Allowed", 500: "Internal Server Error",
           502: "Bad Gateway", 503: "Service Unavailable"}

CHECK_PAGE = ("<html><head><title>Current IP Check</title></head>"
              "<body>Current IP Address: %s</body></html>")
LOGOUT_PAGE = "<html><head><title>Logout</title></head><body>Logged out</body></html>"
IPV4 = re.compile(r"^\d{1,3}(\.\d{1,3}){3}$")


def tls_context(cert, key, highest=None, ciphers=None, dh=None):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    if ciphers:
        ctx.maximum_version = ssl.TLSVersion.TLSv1_2
        ctx.set_ciphers(ciphers)
    if dh:
        ctx.load_dh_params(dh)
    if highest:
        # An old server: only the old versions, whatever the local policy.
        ctx.set_ciphers("DEFAULT:@SECLEVEL=0")
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            ctx.minimum_version = ssl.TLSVersion.TLSv1
            ctx.maximum_version = getattr(ssl.TLSVersion, highest.replace(".", "_"))
    ctx.load_cert_chain(cert, key)
    return ctx


class State:
    def __init__(self, address, user, password, address6, tls=None):
        self.start = (address, user, password, tls)
        self.start6 = address6
        self.lock = threading.Lock()
        self.reset()

    def reset(self):
        with self.lock:
            self.address, self.user, self.password, self.tls = self.start
            self.address6 = self.start6
            self.hosts = {}
            self.rules = {}
            self.record = []
            self.tls_failures = []

    def take_rule(self, path):
        with self.lock:
            for key in (path, "*"):
                rules = self.rules.get(key)
                if rules:
                    rule = rules[0]
                    rule["count"] -= 1
                    if rule["count"] <= 0:
                        rules.pop(0)
                    return rule
        return None


def read_request(conn):
    """Reads one request: the header block and, when announced, its body.
    Returns (raw bytes, complete flag)."""
    data = b""
    end = -1
    while end < 0:
        try:
            chunk = conn.recv(65536)
        except OSError:
            return data, False
        if not chunk:
            return data, False
        data += chunk
        end = data.find(b"\r\n\r\n")
        end = end + 4 if end >= 0 else end
        if end < 0:
            lf = data.find(b"\n\n")
            end = lf + 2 if lf >= 0 else -1
        if end < 0 and len(data) > MAX_HEAD:
            return data, False
    m = re.search(rb"(?im)^content-length:[ \t]*(\d+)[ \t]*\r?$", data[:end])
    want = end + min(int(m.group(1)), MAX_HEAD) if m else end
    while len(data) < want:
        try:
            chunk = conn.recv(65536)
        except OSError:
            return data, False
        if not chunk:
            return data, False
        data += chunk
    return data, True


def parse_request(raw):
    line = raw.split(b"\n", 1)[0].rstrip(b"\r").decode("latin-1")
    parts = line.split()
    method = parts[0] if parts else ""
    target = parts[1] if len(parts) > 1 else ""
    url = urlsplit(target)
    headers = {}
    head = raw.split(b"\r\n\r\n", 1)[0].decode("latin-1")
    for hline in head.split("\n")[1:]:
        name, sep, value = hline.rstrip("\r").partition(":")
        if sep:
            headers.setdefault(name.strip().lower(), value.strip())
    return method, target, url.path, url.query, headers


def peer_text(peer):
    """1.2.3.4:5 or [::1]:5."""
    return ("[%s]:%d" if ":" in peer[0] else "%s:%d") % (peer[0], peer[1])


def response(status, body, ctype="text/plain", extra=""):
    if isinstance(body, str):
        body = body.encode("latin-1")
    head = ("HTTP/1.0 %d %s\r\nServer: standin\r\nContent-Type: %s\r\n"
            "Content-Length: %d\r\nConnection: close\r\n%s\r\n"
            % (status, REASONS.get(status, "Status"), ctype, len(body), extra))
    return head.encode("latin-1") + body


GZIP_BOMBS = {}
GZIP_BOMBS_LOCK = threading.Lock()


def gzip_bomb(size, fill):
    """One gzip member that inflates to size bytes of fill, made once per
    (size, fill) and kept."""
    key = (size, fill)
    with GZIP_BOMBS_LOCK:
        if key not in GZIP_BOMBS:
            comp = zlib.compressobj(9, zlib.DEFLATED, 16 + zlib.MAX_WBITS)
            block = (fill * (1048576 // len(fill) + 1))[:1048576]
            parts, left = [], size
            while left > 0:
                n = min(left, len(block))
                parts.append(comp.compress(block[:n]))
                left -= n
            parts.append(comp.flush())
            GZIP_BOMBS[key] = b"".join(parts)
        return GZIP_BOMBS[key]


def first(query, name, default=""):
    values = query.get(name)
    return values[0] if values else default


def listener(family, host, port):
    sock = socket.socket(family, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        sock.bind((host, port))
        sock.listen(128)
    except OSError:
        sock.close()
        raise
    return sock


class Server:
    def __init__(self, state, port, tls=False, stopped=None):
        self.state = state
        self.tls = tls
        self.stopped = stopped or threading.Event()
        # The same port on both loopback addresses: a free one for the
        # IPv4 side may be taken on the IPv6 side, so try a few.
        for attempt in range(20):
            self.sock = listener(socket.AF_INET, "127.0.0.1", port)
            self.port = self.sock.getsockname()[1]
            try:
                self.sock6 = listener(socket.AF_INET6, "::1", self.port)
                break
            except OSError:
                self.sock6 = None
                if port or socket.has_ipv6 is False or attempt == 19:
                    break
                self.sock.close()
        self.socks = [s for s in (self.sock, self.sock6) if s is not None]

    def serve(self):
        for sock in self.socks:
            for _ in range(WORKERS):
                threading.Thread(target=self.worker, args=(sock,), daemon=True).start()

    def close(self):
        for sock in self.socks:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            sock.close()

    def worker(self, sock):
        while not self.stopped.is_set():
            try:
                conn, peer = sock.accept()
            except OSError:
                if self.stopped.is_set():
                    return
                time.sleep(0.01)
                continue
            try:
                if self.tls:
                    conn = self.handshake(conn)
                if conn is not None:
                    self.handle(conn, peer)
            except Exception as exc:  # one bad connection must not end the worker
                print("standin: %r" % (exc,), file=sys.stderr, flush=True)
            finally:
                try:
                    if conn is not None:
                        conn.close()
                except OSError:
                    pass

    def handshake(self, conn):
        """The TLS side of a new connection, or None (the failure counted)
        when the handshake fails; the plain socket is closed either way."""
        st = self.state
        conn.settimeout(READ_TIMEOUT)
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        with st.lock:
            ctx = st.tls
        try:
            return ctx.wrap_socket(conn, server_side=True)
        except (OSError, ValueError) as exc:
            with st.lock:
                st.tls_failures.append(str(exc))
            conn.close()
            return None

    def handle(self, conn, peer):
        conn.settimeout(READ_TIMEOUT)
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        raw, complete = read_request(conn)
        if not raw:
            return
        method, target, path, query, headers = parse_request(raw)
        st = self.state
        if path.startswith("/_control/"):
            conn.sendall(self.control(path[len("/_control/"):], parse_qs(query, keep_blank_values=True)))
            return
        entry = {"seq": 0, "time": time.time(),
                 "peer": peer_text(peer), "complete": complete,
                 "method": method, "target": target, "path": path,
                 "query": query, "raw": base64.b64encode(raw).decode("ascii")}
        if self.tls:
            entry["tls"] = True
        with st.lock:
            entry["seq"] = len(st.record) + 1
            st.record.append(entry)
        if not complete:
            return
        rule = st.take_rule(path)
        if rule:
            mode = rule["mode"]
            if mode == "close":
                return
            if mode == "reset":
                conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
                return
            if mode == "hang":
                time.sleep(rule["seconds"])
                return
            if mode in ("raw", "trickle", "endless", "gzipbomb"):
                self.misbehave(conn, rule, entry, method, path, query, headers, peer)
                return
            if mode == "status":
                body = rule["body"] if rule["body"] is not None else REASONS.get(rule["status"], "Status")
                self.send(conn, method, response(rule["status"], body, "text/html"))
                return
            if mode == "delay":
                time.sleep(rule["seconds"])
        self.send(conn, method, self.answer(path, parse_qs(query, keep_blank_values=True), headers, peer))

    def misbehave(self, conn, rule, entry, method, path, query, headers, peer):
        """The answers of the hostile modes; entry["sent"] counts the bytes
        the socket took."""
        mode = rule["mode"]
        entry["sent"] = 0
        conn.settimeout(None)
        try:
            if mode == "raw":
                conn.sendall(rule["data"])
                entry["sent"] = len(rule["data"])
            elif mode == "trickle":
                data = rule["data"] if rule["data_given"] else self.answer(
                    path, parse_qs(query, keep_blank_values=True), headers, peer)
                if rule["bytes"] is not None:
                    data = data[:rule["bytes"]]
                start = min(rule["start"], len(data))
                if start:
                    conn.sendall(data[:start])
                    entry["sent"] = start
                for i in range(start, len(data)):
                    if i and self.stopped.wait(rule["seconds"]):
                        return
                    conn.sendall(data[i:i + 1])
                    entry["sent"] += 1
            elif mode == "endless":
                head = rule["data"] if rule["data_given"] else (
                    b"HTTP/1.0 200 OK\r\nServer: standin\r\nContent-Type: text/html\r\n\r\n")
                conn.sendall(head)
                entry["sent"] = len(head)
                fill = rule["fill"] or b"A"
                block = (fill * (65536 // len(fill) + 1))[:65536]
                while entry["sent"] < rule["limit"] and not self.stopped.is_set():
                    conn.sendall(block)
                    entry["sent"] += len(block)
            elif mode == "gzipbomb":
                body = gzip_bomb(rule["size"], rule["fill"] or b"A")
                if rule["chunked"]:
                    head = ("HTTP/1.1 200 OK\r\nServer: standin\r\nContent-Type: text/html\r\n"
                            "Content-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n")
                    pieces = [body[i:i + 65536] for i in range(0, len(body), 65536)]
                    data = head.encode("latin-1") + b"".join(
                        b"%x\r\n" % len(p) + p + b"\r\n" for p in pieces) + b"0\r\n\r\n"
                else:
                    head = ("HTTP/1.0 200 OK\r\nServer: standin\r\nContent-Type: text/html\r\n"
                            "Content-Encoding: gzip\r\nContent-Length: %d\r\n\r\n" % len(body))
                    data = head.encode("latin-1") + body
                conn.sendall(data)
                entry["sent"] = len(data)
        except OSError:
            return
        after = rule["after"]
        if after == "notify" and isinstance(conn, ssl.SSLSocket):
            self.close_notify(conn)
            return
        if after == "reset":
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
            return
        if after == "hold":
            self.hold(conn, rule["hold"])
            return
        try:
            conn.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    def hold(self, conn, seconds):
        """Keeps the connection open without a word until the peer closes
        it, the time is up or the server stops."""
        deadline = time.monotonic() + seconds
        conn.settimeout(0.5)
        while not self.stopped.is_set() and time.monotonic() < deadline:
            try:
                if not conn.recv(65536):
                    return
            except socket.timeout:
                continue
            except OSError:
                return

    @staticmethod
    def close_notify(conn):
        """Ends a TLS answer with close_notify (the peer need not answer it)."""
        try:
            conn.settimeout(2.0)
            conn.unwrap()
        except (OSError, ValueError):
            pass

    @staticmethod
    def send(conn, method, data):
        if method == "HEAD":
            data = data[:data.find(b"\r\n\r\n") + 4]
        conn.sendall(data)
        if isinstance(conn, ssl.SSLSocket):
            Server.close_notify(conn)
            return
        try:
            conn.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    def answer(self, path, query, headers, peer):
        st = self.state
        if path in ("/", "/checkip"):
            with st.lock:
                address = st.address6 if ":" in peer[0] else st.address
            return response(200, CHECK_PAGE % address, "text/html")
        if path == "/logout":
            return response(200, LOGOUT_PAGE, "text/html")
        if path == "/nic/update":
            with st.lock:
                expected = "Basic " + base64.b64encode(
                    ("%s:%s" % (st.user, st.password)).encode("latin-1")).decode("ascii")
            if headers.get("authorization") != expected:
                return response(401, "badauth", extra='WWW-Authenticate: Basic realm="standin"\r\n')
            names = [h for h in first(query, "hostname").split(",") if h]
            if not names:
                return response(200, "notfqdn")
            ip = first(query, "myip") or peer[0]
            lines = []
            with st.lock:
                for name in names:
                    lines.append(("nochg %s" if st.hosts.get(name) == ip else "good %s") % ip)
                    st.hosts[name] = ip
            return response(200, "\n".join(lines))
        return response(404, "<html><body>Not Found</body></html>", "text/html")

    def control(self, action, query):
        st = self.state
        result = {"ok": True}
        try:
            if action == "address":
                with st.lock:
                    if "ip" in query or "ip6" not in query:
                        st.address = first(query, "ip")
                    if "ip6" in query:
                        st.address6 = first(query, "ip6")
            elif action == "credentials":
                with st.lock:
                    st.user, st.password = first(query, "user"), first(query, "password")
            elif action == "sethost":
                name, ip = first(query, "hostname"), first(query, "ip")
                with st.lock:
                    if ip:
                        st.hosts[name] = ip
                    else:
                        st.hosts.pop(name, None)
            elif action == "hosts":
                with st.lock:
                    result["hosts"] = dict(st.hosts)
            elif action == "fail":
                mode = first(query, "mode", "close")
                if mode not in ("close", "reset", "status", "raw", "delay", "hang",
                                "trickle", "endless", "gzipbomb"):
                    raise ValueError("unknown mode %r" % mode)
                after = first(query, "after", "close")
                if after not in ("close", "reset", "hold", "notify"):
                    raise ValueError("unknown after %r" % after)
                rule = {"count": int(first(query, "count", "1")), "mode": mode,
                        "status": int(first(query, "status", "500")),
                        "body": query["body"][0] if "body" in query else None,
                        "data": base64.b64decode(first(query, "data")),
                        "data_given": "data" in query,
                        "seconds": float(first(query, "seconds", "1")),
                        "bytes": int(first(query, "bytes")) if first(query, "bytes") else None,
                        "start": int(first(query, "start", "0")),
                        "fill": base64.b64decode(first(query, "fill")) if "fill" in query else b"A",
                        "limit": int(first(query, "limit", str(2 << 30))),
                        "size": int(first(query, "size", str(256 << 20))),
                        "chunked": first(query, "chunked", "0") not in ("", "0"),
                        "after": after,
                        "hold": float(first(query, "hold", "900"))}
                if rule["count"] > 0:
                    with st.lock:
                        st.rules.setdefault(unquote(first(query, "path", "*")), []).append(rule)
            elif action == "tls":
                ctx = tls_context(first(query, "cert"), first(query, "key"),
                                  first(query, "max") or None, first(query, "ciphers") or None,
                                  first(query, "dh") or None)
                with st.lock:
                    st.tls = ctx
            elif action == "tlsfailures":
                with st.lock:
                    result["failures"] = list(st.tls_failures)
            elif action == "record":
                with st.lock:
                    result["requests"] = list(st.record)
            elif action == "reset":
                st.reset()
            elif action == "stop":
                self.stopped.set()
            else:
                return response(404, json.dumps({"ok": False, "error": "unknown action"}),
                                "application/json")
        except (ValueError, KeyError, OSError) as exc:
            return response(400, json.dumps({"ok": False, "error": str(exc)}), "application/json")
        return response(200, json.dumps(result), "application/json")


def main():
    ap = argparse.ArgumentParser(description="Stand-in dynamic DNS provider on 127.0.0.1 and ::1.")
    ap.add_argument("--port", type=int, default=0, help="0: pick a free port and print it")
    ap.add_argument("--address", default="203.0.113.45", help="address shown by the check page")
    ap.add_argument("--address6", default="2001:db8::45", help="address it shows over IPv6")
    ap.add_argument("--user", default="user")
    ap.add_argument("--password", default="password")
    ap.add_argument("--max-seconds", type=float, default=600.0, help="stop by itself after this time")
    ap.add_argument("--tls-cert", help="certificate file (chain) of the TLS listener")
    ap.add_argument("--tls-key", help="key file of the TLS listener")
    args = ap.parse_args()

    tls = tls_context(args.tls_cert, args.tls_key) if args.tls_cert else None
    state = State(args.address, args.user, args.password, args.address6, tls)
    server = Server(state, args.port)
    print("PORT %d" % server.port, flush=True)
    stop = server.stopped
    servers = [server]
    if tls:
        servers.append(Server(state, 0, tls=True, stopped=stop))
        print("TLSPORT %d" % servers[1].port, flush=True)
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    for s in servers:
        s.serve()
    deadline = time.monotonic() + args.max_seconds
    while not stop.is_set():
        left = deadline - time.monotonic()
        if left <= 0:
            break
        stop.wait(min(left, 0.5))
    stop.set()
    for s in servers:
        s.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
