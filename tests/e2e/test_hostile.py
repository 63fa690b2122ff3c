"""Hostile servers: "velmo -exec" against loopback servers that misbehave.

Velmo runs unattended and talks to servers it does not control. Whatever
the address-check page, the update service or the logout page send, one
pass must
  - end by itself within the bound stated for the case (the program waits
    at most RECEIVE_WAIT seconds for the header of an answer and at most as
    long again for its body, and pauses CHECK_PAUSE seconds between two
    attempts of the address check),
  - keep its peak resident memory below the peak of a normal pass plus
    MEMORY_MARGIN_MB (bodies are capped at 4 MiB; a client that kept what
    these servers send would need 256 MiB for the gzip bomb and up to
    2 GiB for the endless bodies),
  - send no update request that carries anything but the dotted address
    the check page really showed, byte for byte as a well-formed request,
  - leave the profile whole (only the LASTIP line may change, to the true
    address) and keep ipchange.log (only dated lines of the true address
    and the log's separator lines are added).

Every case runs its own program copy against its own stand-in provider,
all cases at the same time, so the suite takes about as long as its
slowest case (about two receive waits). The hostile answer is given to the
first request(s) of a path only; the program's next attempt then finds the
normal page, so each case also shows that the pass goes on.

Memory is measured as the peak resident set of the process started
(wait4): natively the program itself (under AddressSanitizer with a small
quarantine), under Wine the program's Wine process, whose baseline
includes Wine's own libraries; the bound is relative to a normal pass
measured the same way in the same run. VELMO_HOSTILE_CASES=<name>,... runs only the cases named;
VELMO_E2E_SLOW=<factor> stretches
the time bounds and VELMO_E2E_NO_MEMORY_BOUND=1 drops the memory bound,
for runs under an instrumenting runner (valgrind).
"""

import gzip
import os
import random
import re
import shutil
import socket
import sys
import threading
import time
import unittest
from pathlib import Path

import velmo_e2e as e2e

RECEIVE_WAIT = 60    # the longest wait for an answer's header, and again for its body
CHECK_PAUSE = 5      # pause between two attempts of the address check
MARGIN = 30          # start-up, loopback transfers, a busy machine
MEMORY_MARGIN_MB = 64
SLOW = float(os.environ.get("VELMO_E2E_SLOW", "1") or "1")
MEMORY_BOUND = os.environ.get("VELMO_E2E_NO_MEMORY_BOUND", "") in ("", "0")

ADDRESS = "203.0.113.45"
OLD_ADDRESS = "198.51.100.7"
HOST = "demo.example.org"
PAGE = ("<html><head><title>Current IP Check</title></head>"
        "<body>Current IP Address: %s</body></html>" % ADDRESS).encode("latin-1")
OLD_CHANGE_LOG = b"IP Change Log\r\n-------------\r\n[2020-01-01 00:00:00] 198.51.100.7\r\r\n"
DOTTED = re.compile(r"^(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3}$")


def head(*lines, status="200 OK", version="1.0"):
    """A response header block."""
    text = "HTTP/%s %s\r\nServer: hostile\r\nContent-Type: text/html\r\n" % (version, status)
    text += "".join(line + "\r\n" for line in lines)
    return (text + "\r\n").encode("latin-1")


def profile_bytes(si, host_keys=None, before=b"", after=b""):
    """The profile of every case: comments, two sections before the host
    section and one after it, LASTIP set to the old address. host_keys
    replace the host section's keys up to LASTIP; before and after are
    bytes put in front of the profile and behind it."""
    url = si.url
    keys = host_keys if host_keys is not None else [
        "DEBUG=1",
        "CHECKIP=" + url("/checkip"),
        "IP_START=Address:",
        "IP_END=</body>",
        "update=" + url("/nic/update?hostname=%s&myip=-NEWIP-" % HOST, si.user, si.password),
        "logout=" + url("/logout"),
    ]
    lines = [
        "; Velmo profile of the hostile-server suite",
        "[HOSTLIST]",
        "HOST1=demo",
        "",
        "[SERVICE]",
        "TIMEOUT=60",
        "",
        "# the host entry",
        "[demo]",
    ] + keys + [
        "LASTIP=" + OLD_ADDRESS,
        "",
        "[unused]",
        "KEY=value with \\n escape",
    ]
    return before + ("\r\n".join(lines) + "\r\n").encode("latin-1") + after


def odd_urls_profile(si):
    """Alternatives that cannot work come first: the runner must get past
    each of them to the working one (CHECKIP8, update1). Values carry
    printf directives, a port beyond 16 bits, a negative port, and the
    logout path is 100000 bytes long."""
    refused = "http://127.0.0.1:1"
    keys = [
        "DEBUG=2",
        "PORT=99999999999999999999",
        "CHECKIP=http://",
        "CHECKIP1=http://@:",
        "CHECKIP2=http://127.0.0.1:99999999999/checkip",
        "CHECKIP3=http://127.0.0.1:-1/checkip",
        "CHECKIP4=http://user:pw@127.0.0.1:1:2/checkip",
        "CHECKIP5=127.0.0.1:1",
        "CHECKIP6=" + refused + "/%n%s%s%s%s%s%s%s%s",
        "CHECKIP7=" + refused + "/-NEWIP--NEWIP-%n",
        "CHECKIP8=" + si.url("/checkip"),
        "IP_START=Address:",
        "IP_END=</body>",
        "update=" + refused + "/nic/update?hostname=%s&myip=-NEWIP-%%n%%s" % HOST,
        "update1=" + si.url("/nic/update?hostname=%s&myip=-NEWIP-" % HOST, si.user, si.password),
        "logout=" + si.url("/logout/%n%s%s%s/" + "A" * 100000),
    ]
    return profile_bytes(si, host_keys=keys)


def junk_profile(si):
    """64 KiB of random bytes (no '[' and no '=', so they make no sections
    or keys) in front of the profile, a line of 1 MiB and 100000 lines
    that each continue the next behind it."""
    rng = random.Random(7)
    junk = bytes(b for b in (rng.randrange(256) for _ in range(70000)) if b not in b"[=")[:65536]
    long_line = b"LONG=" + b"x" * (1 << 20) + b"\r\n"
    continued = b"[continued]\r\nK=" + b"v\\\r\n" * 100000 + b"end\r\n"
    return profile_bytes(si, before=junk + b"\r\n", after=b"[long]\r\n" + long_line + continued)


class Case:
    """One hostile server. arrange(si) sets the stand-in's rules; bound is
    the most seconds the pass may take; updated says whether the pass must
    end with the true address accepted (True), must not (False), or may
    either way (None); check(test, outcome) adds the case's own checks."""

    def __init__(self, name, arrange, bound, updated=True, check=None, max_sent=None, profile=None):
        self.name, self.arrange, self.bound = name, arrange, bound
        self.updated, self.check, self.max_sent = updated, check, max_sent
        self.profile = profile or profile_bytes


class Outcome:
    pass


W, P, M = RECEIVE_WAIT, CHECK_PAUSE, MARGIN
MiB = 1 << 20

SMUGGLED_PAGES = [
    b"<body>Current IP Address: 1.2.3.4&hostname=evil.example.org</body>",
    b"<body>Current IP Address: 1.2.3.4 HTTP/1.0\r\nX-Smuggled: 1\r\n</body>",
    b"<body>Current IP Address: 1.2.3.4%0d%0aX: 1</body>",
    b"<body>Current IP Address: 1.2.3.4/../x#</body>",
    b"<body>Current IP Address: 1.2.3.4\x00evil</body>",
    b"<body>Current IP Address: 01.2.3.4&#10;X</body>",
]

GARBAGE_ANSWERS = [
    b"\x00\xffgarbage garbage\r\n\r\n" + PAGE,                      # no status line at all
    bytes(range(256)) * 64,                                         # binary, no header end
    head("Location: http://127.0.0.1:1/elsewhere", status="302 Found") + PAGE,
    head("Content-Length: -5") + b"<body>no address here</body>",
    head("Content-Length: 99999999999999999999999999") + b"<body>nothing</body>",
    b"HTTP/1.0 200 OK\r\n",                                         # header cut short
]


def arrange_sequence(path, answers):
    def arrange(si):
        for data in answers:
            si.fail(path, mode="raw", data=data)
    return arrange


CASES = [
    # The whole normal answer, one byte a second: the header never
    # completes within the wait, the body wait ends what is left.
    Case("trickled_answer", lambda si: si.fail("/checkip", mode="trickle", seconds=1),
         bound=2 * W + P + M),
    # The header at once, then a body of 100000 bytes at one byte a second.
    Case("trickled_body", lambda si: si.fail(
        "/checkip", mode="trickle", data=head() + b"A" * 100000, start=len(head()), seconds=1),
         bound=W + P + M),
    # Accepts, reads the request and never says a word.
    Case("silent_server", lambda si: si.fail("/checkip", mode="raw", data=b"", after="hold"),
         bound=2 * W + P + M),
    # Declares 99999999999 bytes, sends the page and stays silent.
    Case("huge_content_length", lambda si: si.fail(
        "/checkip", mode="raw", data=head("Content-Length: 99999999999") + PAGE, after="hold"),
         bound=W + M),
    # Bodies without end: undeclared, declared huge, in chunks, and header
    # lines without the empty line.
    Case("endless_body", lambda si: si.fail("/checkip", mode="endless"),
         bound=P + M, max_sent=64 * MiB),
    Case("endless_declared_body", lambda si: si.fail(
        "/checkip", mode="endless", data=head("Content-Length: 99999999999")),
         bound=P + M, max_sent=64 * MiB),
    Case("endless_chunks", lambda si: si.fail(
        "/checkip", mode="endless", data=head("Transfer-Encoding: chunked", version="1.1"),
        fill=b"ffff\r\n" + b"A" * 0xffff + b"\r\n"),
         bound=P + M, max_sent=64 * MiB),
    Case("endless_header", lambda si: si.fail(
        "/checkip", mode="endless", data=b"HTTP/1.0 200 OK\r\n", fill=b"X-Filler: " + b"a" * 100 + b"\r\n"),
         bound=P + M, max_sent=64 * MiB),
    # 256 MiB of 'A' in 256 KiB of gzip, with a length and in chunks.
    Case("gzip_bomb", lambda si: (si.fail("/checkip", mode="gzipbomb", size=256 * MiB),
                                  si.fail("/checkip", mode="gzipbomb", size=256 * MiB, chunked=True)),
         bound=2 * P + M),
    # A chunk size beyond every integer type, the page, then silence.
    Case("chunk_size_ffffffffffffffff", lambda si: si.fail(
        "/checkip", mode="raw", after="hold",
        data=head("Transfer-Encoding: chunked", version="1.1") + b"ffffffffffffffff\r\n" + PAGE),
         bound=W + M),
    Case("garbage_answers", arrange_sequence("/checkip", GARBAGE_ANSWERS),
         bound=len(GARBAGE_ANSWERS) * P + M),
    # The connection is reset in the middle of the body, inside the
    # address: what came is not the whole answer, so nothing of it may
    # reach the update request.
    Case("reset_inside_the_address", lambda si: si.fail(
        "/checkip", mode="raw", after="reset",
        data=head("Content-Length: %d" % len(PAGE)) + PAGE[:PAGE.index(ADDRESS.encode()) + len(ADDRESS) - 1]),
         bound=P + M),
    # Pages whose "address" tries to carry text into the update request.
    Case("smuggled_addresses", arrange_sequence(
        "/checkip", [head("Content-Length: %d" % len(p)) + p for p in SMUGGLED_PAGES]),
         bound=len(SMUGGLED_PAGES) * P + M),
    # The update answered by a gzip bomb without "good": not accepted, the
    # logout answered by an endless body; the pass still ends.
    Case("hostile_update_and_logout", lambda si: (
        si.fail("/nic/update", mode="gzipbomb", size=256 * MiB),
        si.fail("/logout", mode="endless")),
         bound=M, updated=False),
    # Profiles that hold what a profile should not.
    Case("profile_with_odd_urls", lambda si: None, bound=M, profile=odd_urls_profile),
    Case("profile_with_junk_and_long_lines", lambda si: None, bound=M, profile=junk_profile),
    # The update answered by silence: no status, no LASTIP.
    Case("silent_update", lambda si: si.fail("/nic/update", mode="raw", data=b"", after="hold"),
         bound=2 * W + M, updated=False),
]


def selected(case):
    """VELMO_HOSTILE_CASES=name,name runs only those cases (and the normal
    pass); default all."""
    names = os.environ.get("VELMO_HOSTILE_CASES", "")
    return not names or case.name in names.split(",")


def prepare(case):
    """The case's folder with its copy of the program. Done for all cases
    before any process starts: a copy still open for writing in one thread
    while another thread starts a process could not be executed (ETXTBSY)."""
    folder = e2e.scratch_dir("%s.%s" % (Path(__file__).stem, case.name))
    exe = folder / Path(e2e.VELMO).name
    shutil.copy2(e2e.VELMO, exe)
    return folder, exe


def run_case(case, folder, exe, normal=False):
    """Runs one pass against a stand-in arranged as the case says; returns
    what the checks need."""
    out = Outcome()
    out.error = None
    si = e2e.StandIn(address=ADDRESS, max_seconds=1200)
    try:
        out.profile_before = case.profile(si)
        (folder / (exe.stem + ".ini")).write_bytes(out.profile_before)
        (folder / "ipchange.log").write_bytes(OLD_CHANGE_LOG)
        if not normal:
            case.arrange(si)
        env = {"ASAN_OPTIONS": "quarantine_size_mb=16:detect_leaks=1:"
                               + os.environ.get("ASAN_OPTIONS", "")}
        out.result = e2e.run_measured(exe, ["-exec"], folder, timeout=case.bound * SLOW + MARGIN, env=env)
        out.requests = si.record()
        out.profile_after = (folder / (exe.stem + ".ini")).read_bytes()
        out.change_log = (folder / "ipchange.log").read_bytes()
        out.hosts = si.hosts()
    except Exception as exc:  # reported by the case's test
        out.error = exc
    finally:
        si.stop()
    return out


class HostileServerTest(unittest.TestCase):
    """One test per case; the passes run all at once in setUpClass."""

    @classmethod
    def setUpClass(cls):
        if not e2e.VELMO:
            raise unittest.SkipTest("no --velmo program given")
        cls.outcomes = {}

        def work(case, place, normal=False):
            cls.outcomes["normal pass" if normal else case.name] = run_case(case, *place, normal=normal)

        normal = Case("normal_pass", None, bound=M)
        threads = [threading.Thread(target=work, args=(c, prepare(c))) for c in CASES if selected(c)]
        threads.append(threading.Thread(target=work, args=(normal, prepare(normal), True)))
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        print("\n%-30s %8s %8s %14s" % ("case", "seconds", "bound", "peak memory"), file=sys.stderr)
        for case in [Case("normal pass", None, bound=M)] + CASES:
            out = cls.outcomes.get(case.name)
            if out is None or out.error is not None:
                continue
            print("%-34s %8.1f %8d %11.1f MiB" % (case.name, out.result.seconds, case.bound,
                                                  out.result.peak_rss_kb / 1024.0), file=sys.stderr)

    def check_case(self, case):
        if not selected(case):
            self.skipTest("not in VELMO_HOSTILE_CASES")
        out = self.outcomes[case.name]
        if out.error is not None:
            raise out.error
        r = out.result
        detail = "%s\n--- stdout (end):\n%s" % (r, r.out[-3000:])

        # Ended by itself, in time.
        self.assertIsNotNone(r.code, "killed after %.0f s: %s" % (r.seconds, detail))
        self.assertEqual(r.code, 0, detail)
        self.assertLessEqual(r.seconds, case.bound * SLOW, "took %.1f s, bound %d s" % (r.seconds, case.bound))

        # Memory.
        normal = self.outcomes["normal pass"]
        if MEMORY_BOUND and normal.error is None:
            limit = normal.result.peak_rss_kb + MEMORY_MARGIN_MB * 1024
            self.assertLessEqual(r.peak_rss_kb, limit, "peak %d KiB, normal pass %d KiB" % (
                r.peak_rss_kb, normal.result.peak_rss_kb))

        # The stand-in was not read without end.
        if case.max_sent is not None:
            for req in out.requests:
                self.assertLess(req.get("sent") or 0, case.max_sent, req["target"])

        # Update requests: exactly the well-formed request with the true address.
        updates = [req for req in out.requests if req["path"] == "/nic/update"]
        path = "/nic/update?hostname=%s&myip=%s" % (HOST, ADDRESS)
        for req in updates:
            self.assertTrue(DOTTED.match(req["query"].rpartition("myip=")[2]), req["query"])
            self.assertEqual(req["raw"], e2e.request_bytes(path, "127.0.0.1", "user", "password"))

        # The profile: whole; only LASTIP may change, and only to the true
        # address, besides a HOLD or RETRY after a refused update.
        updated_profile = out.profile_before.replace(
            b"\r\nLASTIP=%s\r\n" % OLD_ADDRESS.encode(), b"\r\nLASTIP=%s\r\n" % ADDRESS.encode())
        after = out.profile_after
        refused = re.match(rb"(.*\[demo\]\r\n)((?:HOLD|RETRY)=[^\r\n]*\r\n)(.*)$", after, re.S)
        if refused:
            self.assertRegex(refused.group(2), rb"^(HOLD=\d{4}-\d\d-\d\d \d\d:\d\d:\d\d urls [0-9a-f]{8}|"
                                               rb"RETRY=\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \(\d+\) pause \d+ s) "
                                               rb"answer \d+( [^\r\n]{1,60})?\r\n$")
            after = refused.group(1) + refused.group(3)
        self.assertIn(after, (out.profile_before, updated_profile))
        accepted = after == updated_profile
        if case.updated is not None:
            self.assertEqual(accepted, case.updated, detail)
            self.assertEqual(len(updates), 1 if case.updated else len(updates))
            if case.updated:
                self.assertEqual(out.hosts, {HOST: ADDRESS})

        # ipchange.log: kept, and only the true address noted.
        log = out.change_log
        self.assertTrue(log.startswith(OLD_CHANGE_LOG), log[:500])
        for line in log[len(OLD_CHANGE_LOG):].split(b"\n"):
            if not line or b"*" * 80 in line:
                continue
            self.assertRegex(line.decode("latin-1"),
                             r"^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] %s\r\r$" % re.escape(ADDRESS))
        if case.check:
            case.check(self, out)


class StandInHostileModesTest(unittest.TestCase):
    """The stand-in's hostile answers themselves, over raw sockets."""

    @classmethod
    def setUpClass(cls):
        cls.si = e2e.StandIn()

    @classmethod
    def tearDownClass(cls):
        cls.si.stop()

    def setUp(self):
        self.si.reset()

    def connect(self, path="/checkip"):
        s = socket.create_connection(("127.0.0.1", self.si.port), timeout=10)
        s.sendall(e2e.request_bytes(path))
        return s

    @staticmethod
    def read_all(s, limit=None):
        got = b""
        while limit is None or len(got) < limit:
            chunk = s.recv(65536)
            if not chunk:
                break
            got += chunk
        return got

    def test_trickle_sends_byte_by_byte_from_start(self):
        self.si.fail("/checkip", mode="trickle", data=b"abcdefgh", start=2, bytes=5, seconds=0.1)
        began = time.monotonic()
        with self.connect() as s:
            self.assertEqual(self.read_all(s), b"abcde")
        self.assertGreaterEqual(time.monotonic() - began, 0.25)
        self.assertEqual(self.si.record()[0]["sent"], 5)
        self.si.fail("/checkip", mode="trickle", seconds=0.001)  # the normal answer
        with self.connect() as s:
            status, _, body = e2e.split_response(self.read_all(s))
        self.assertEqual((status, body[-7:]), (200, b"</html>"))

    def test_raw_answers_that_reset_or_hold(self):
        self.si.fail("/checkip", mode="raw", data=b"HTTP/1.0 200 OK\r\n", after="reset")
        with self.connect() as s:
            with self.assertRaises(ConnectionResetError):
                self.read_all(s)
                self.read_all(s)
        self.si.fail("/checkip", mode="raw", data=b"held", after="hold", hold=30)
        with self.connect() as s:
            self.assertEqual(s.recv(100), b"held")
            s.settimeout(0.5)
            with self.assertRaises(socket.timeout):
                s.recv(100)
        time.sleep(1)  # the stand-in sees the close and lets go
        self.assertEqual([r["sent"] for r in self.si.record()], [17, 4])

    def test_endless_answers_until_the_peer_closes_or_the_limit(self):
        self.si.fail("/checkip", mode="endless", fill=b"xy")
        with self.connect() as s:
            got = self.read_all(s, limit=3 * MiB)
        self.assertTrue(got.startswith(b"HTTP/1.0 200 OK\r\n"))
        self.assertIn(b"\r\n\r\nxyxyxy", got)
        self.si.fail("/checkip", mode="endless", data=b"H", limit=100000)
        with self.connect() as s:
            got = self.read_all(s)
        self.assertEqual(got[:3], b"HAA")
        self.assertGreaterEqual(len(got), 100000)
        self.assertLess(len(got), 100000 + 65536 + 1)
        time.sleep(0.5)
        sent = [r["sent"] for r in self.si.record()]
        self.assertGreaterEqual(sent[0], 3 * MiB)
        self.assertLess(sent[0], 64 * MiB)

    def test_gzip_bomb_inflates_to_its_size(self):
        self.si.fail("/checkip", mode="gzipbomb", size=3 * MiB, fill=b"ab")
        with self.connect() as s:
            status, headers, body = e2e.split_response(self.read_all(s))
        self.assertEqual(status, 200)
        self.assertIn("\r\nContent-Encoding: gzip\r\nContent-Length: %d" % len(body), headers)
        self.assertLess(len(body), 64 * 1024)
        self.assertEqual(gzip.decompress(body), b"ab" * (3 * MiB // 2))
        self.si.fail("/checkip", mode="gzipbomb", size=3 * MiB, chunked=True)
        with self.connect() as s:
            status, headers, body = e2e.split_response(self.read_all(s))
        self.assertTrue(headers.endswith("\r\nTransfer-Encoding: chunked"), headers)
        data = b""
        while True:
            size_line, _, body = body.partition(b"\r\n")
            size = int(size_line, 16)
            if size == 0:
                break
            data += body[:size]
            body = body[size + 2:]
        self.assertEqual(gzip.decompress(data), b"A" * 3 * MiB)


def _make_test(case):
    def test(self):
        self.check_case(case)
    test.__name__ = "test_" + case.name
    test.__doc__ = "%s: ends within %d s" % (case.name, case.bound)
    return test


for _case in CASES:
    setattr(HostileServerTest, "test_" + _case.name, _make_test(_case))


if __name__ == "__main__":
    e2e.main()
