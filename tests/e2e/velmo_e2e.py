"""Support for the end-to-end tests of the velmo program.

A test file tests/e2e/test_x.py is run by ctest, from the build folder, as
    python3 test_x.py --velmo <velmo or velmo.exe> [--runner <scripts/wine-run>]
and looks like this:

    import velmo_e2e as e2e

    class UpdateTest(e2e.VelmoTestCase):
        def test_first_pass_updates(self):
            self.write_profile(e2e.profile(self.standin))
            result = self.run_velmo()            # velmo -exec in self.dir
            self.assertEqual(result.code, 0)
            paths = [r["path"] for r in self.standin.record()]
            log = self.read_file("ipchange.log")

    if __name__ == "__main__":
        e2e.main()

Each test gets a fresh folder below the build folder,
scratch/e2e/<file>.<class>.<test>, with its own copy of the program: the
profile (velmo.ini) and the debug log (velmo.log) live beside the
executable, and ipchange.log is written in the current directory, which is
that folder too. One stand-in provider
(scripts/standin.py) runs per test class and is reset before every test.
"""

import argparse
import base64
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import unittest
from pathlib import Path
from urllib.parse import quote

SOURCE_DIR = Path(__file__).resolve().parents[2]
STANDIN = SOURCE_DIR / "scripts" / "standin.py"

# Set by main() from the command line.
VELMO = None
RUNNER = None
# True for the Windows program (velmo.exe, run under Wine by the runner);
# a runner alone may also be a memory checker around the native program.
WINDOWS = False

# The fixed header lines of every request velmo sends.
REQUEST_HEAD = (
    "GET %s HTTP/1.0\r\n"
    "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, "
    "application/vnd.ms-excel, application/msword, */*\r\n"
    "Accept-Language: en-us\r\n"
    "User-Agent: Mozilla/4.0 (compatible; MSIE 5.01; Windows NT)\r\n"
    "Connection: Keep-Alive\r\n")


def request_bytes(path, host="127.0.0.1", user=None, password=None):
    """The exact bytes velmo sends for GET path on host, with Basic
    authorization when a user is given."""
    text = REQUEST_HEAD % path
    if user is not None:
        cred = "%s:%s" % (user, password or "")
        text += "Authorization: Basic %s\r\n" % base64.b64encode(cred.encode("latin-1")).decode("ascii")
    text += "Host: %s\r\n\r\n" % host
    return text.encode("latin-1")


def exchange(port, data, timeout=10.0, host="127.0.0.1"):
    """Sends raw bytes to host:port (127.0.0.1 or ::1) and returns all bytes
    received until the server closes the connection (b"" when it closed at
    once)."""
    with socket.create_connection((host, port), timeout=timeout) as s:
        s.sendall(data)
        got = b""
        while True:
            try:
                chunk = s.recv(65536)
            except ConnectionResetError:
                break
            if not chunk:
                break
            got += chunk
    return got


def split_response(data):
    """(status code, header text, body bytes) of a raw HTTP answer."""
    head, _, body = data.partition(b"\r\n\r\n")
    status = int(head.split(b" ", 2)[1]) if head.startswith(b"HTTP/") else 0
    return status, head.decode("latin-1"), body


class StandIn:
    """The stand-in provider as a child process on a free loopback port."""

    def __init__(self, address="203.0.113.45", user="user", password="password", max_seconds=900,
                 address6="2001:db8::45", tls_cert=None, tls_key=None):
        """With tls_cert and tls_key the stand-in also serves TLS on
        self.tls_port (see scripts/standin.py)."""
        self.user, self.password = user, password
        tls = ["--tls-cert", str(tls_cert), "--tls-key", str(tls_key)] if tls_cert else []
        self.proc = subprocess.Popen(
            [sys.executable, str(STANDIN), "--port", "0", "--address", address, "--address6", address6,
             "--user", user, "--password", password, "--max-seconds", str(max_seconds)] + tls,
            stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.port = self._read_port("PORT")
        self.tls_port = self._read_port("TLSPORT") if tls else None

    def _read_port(self, name):
        line = self.proc.stdout.readline().decode("ascii", "replace").split()
        if len(line) != 2 or line[0] != name:
            self.proc.kill()
            self.proc.wait()
            raise RuntimeError("stand-in did not start: %r" % line)
        return int(line[1])

    def url(self, path, user=None, password=None, tls=False):
        """http://[user:password@]127.0.0.1:<port><path>, as a profile writes
        it; with tls: https://[user:password@]localhost:<TLS port><path>."""
        cred = "%s:%s@" % (user, password) if user is not None else ""
        if tls:
            return "https://%slocalhost:%d%s" % (cred, self.tls_port, path)
        return "http://%s127.0.0.1:%d%s" % (cred, self.port, path)

    def url6(self, path, user=None, password=None, tls=False):
        """The same on ::1: http://[user:password@][::1]:<port><path>; with
        tls: https://[user:password@][::1]:<TLS port><path>."""
        cred = "%s:%s@" % (user, password) if user is not None else ""
        if tls:
            return "https://%s[::1]:%d%s" % (cred, self.tls_port, path)
        return "http://%s[::1]:%d%s" % (cred, self.port, path)

    def use_tls(self, cert, key, highest=None, ciphers=None, dh=None):
        """Serve TLS with the certificate (chain) file and key from now on;
        highest: the highest version offered, e.g. "TLSv1"; ciphers: a TLS
        1.2 server offering only these suites (OpenSSL's names); dh: a file
        of DH parameters for DHE suites."""
        self.control("tls", cert=str(cert), key=str(key), max=highest, ciphers=ciphers,
                     dh=str(dh) if dh else None)

    def tls_failures(self):
        """Texts of the TLS handshakes that failed since the last reset."""
        return self.control("tlsfailures")["failures"]

    def control(self, action, **params):
        query = "&".join("%s=%s" % (k, quote(str(v), safe="")) for k, v in params.items() if v is not None)
        target = "/_control/%s%s" % (action, "?" + query if query else "")
        status, _, body = split_response(exchange(self.port, ("GET %s HTTP/1.0\r\n\r\n" % target).encode("latin-1")))
        answer = json.loads(body.decode("utf-8")) if body else {}
        if status != 200:
            raise RuntimeError("stand-in control %s failed: %r" % (action, answer))
        return answer

    def set_address(self, ip=None, ip6=None):
        """The address the check page shows (ip over IPv4, ip6 over IPv6)."""
        self.control("address", ip=ip, ip6=ip6)

    def set_credentials(self, user, password):
        self.control("credentials", user=user, password=password)

    def set_host(self, hostname, ip):
        """Hold ip for hostname (empty ip: forget the host)."""
        self.control("sethost", hostname=hostname, ip=ip)

    def hosts(self):
        return self.control("hosts")["hosts"]

    def fail(self, path, count=1, mode="close", status=None, body=None, data=None, seconds=None,
             **more):
        """The next count requests of path fail: mode close, reset, status
        (status and body), raw (data bytes sent as they are), delay or hang
        (seconds), and the hostile modes trickle, endless and gzipbomb with
        their parameters as keywords (start, bytes, fill (bytes), limit,
        size, chunked, after, hold); see scripts/standin.py."""
        if isinstance(body, bytes):
            body = body.decode("latin-1")
        b64 = base64.b64encode(data).decode("ascii") if data is not None else None
        if isinstance(more.get("fill"), bytes):
            more["fill"] = base64.b64encode(more["fill"]).decode("ascii")
        if isinstance(more.get("chunked"), bool):
            more["chunked"] = int(more["chunked"])
        self.control("fail", path=path, count=count, mode=mode, status=status, body=body,
                     data=b64, seconds=seconds, **more)

    def record(self):
        """Every request received since the last reset, oldest first; each a
        dict with method, target, path, query, complete, and raw (bytes)."""
        requests = self.control("record")["requests"]
        for r in requests:
            r["raw"] = base64.b64decode(r["raw"])
        return requests

    def reset(self):
        self.control("reset")

    def stop(self):
        if self.proc.poll() is None:
            try:
                self.control("stop")
            except (OSError, RuntimeError, ValueError):
                self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()


def host_section(standin, hostname="demo.example.org", lastip=None, debug=0, **extra):
    """Keys of one host entry that uses the stand-in for all three requests.
    Extra keys (or None to leave a key out) follow or replace the defaults."""
    keys = {
        "DEBUG": str(debug),
        "CHECKIP": standin.url("/checkip"),
        "IP_START": "Address:",
        # Tags are stripped before the search, so the end marker is not found
        # and the rest of the cleaned page (the address) is taken.
        "IP_END": "</body>",
        "update": standin.url("/nic/update?hostname=%s&myip=-NEWIP-" % hostname,
                              standin.user, standin.password),
        "logout": standin.url("/logout"),
    }
    if lastip is not None:
        keys["LASTIP"] = lastip
    for key, value in extra.items():
        if value is None:
            keys.pop(key, None)
        else:
            keys[key] = value
    return list(keys.items())


def profile(standin=None, hosts=None, timeout=60, **host_keys):
    """Profile bytes (CR LF lines): HOSTLIST naming the host sections in
    order, SERVICE with TIMEOUT, then the sections. hosts is a list of
    (section name, [(key, value), ...]); without it one section "demo" made
    by host_section(standin, **host_keys)."""
    if hosts is None:
        hosts = [("demo", host_section(standin, **host_keys))]
    lines = ["[HOSTLIST]"] + ["HOST%d=%s" % (i, name) for i, (name, _) in enumerate(hosts, 1)]
    lines += ["", "[SERVICE]", "TIMEOUT=%d" % timeout]
    for name, keys in hosts:
        lines += ["", "[%s]" % name] + ["%s=%s" % kv for kv in keys]
    return ("\r\n".join(lines) + "\r\n").encode("latin-1")


class Result:
    def __init__(self, code, stdout, stderr, seconds):
        self.code, self.stdout, self.stderr, self.seconds = code, stdout, stderr, seconds

    @property
    def out(self):
        """Standard output as text with LF line ends."""
        return self.stdout.decode("latin-1").replace("\r\n", "\n")

    def __repr__(self):
        return "Result(code=%r, seconds=%.2f, stdout=%r, stderr=%r)" % (
            self.code, self.seconds, self.stdout[-2000:], self.stderr[-2000:])


def run(exe, args, cwd, timeout=120):
    """Runs exe with args in cwd (through the runner when one was given);
    kills it after timeout seconds (code None then)."""
    return run_measured(exe, args, cwd, timeout)


def run_measured(exe, args, cwd, timeout=120, env=None):
    """As run(); the result also carries peak_rss_kb: the peak resident
    memory of the process started (with a runner: of the runner's process,
    which under Wine is the program's own Wine process), from wait4().
    env: extra environment variables for the program."""
    cmd = ([str(RUNNER)] if RUNNER else []) + [str(exe)] + list(args)
    full_env = dict(os.environ)
    full_env.update(env or {})
    start = time.monotonic()
    proc = subprocess.Popen(cmd, cwd=str(cwd), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, start_new_session=True, env=full_env)
    chunks = {"out": [], "err": []}

    def drain(stream, into):
        for block in iter(lambda: stream.read(65536), b""):
            into.append(block)

    readers = [threading.Thread(target=drain, args=(proc.stdout, chunks["out"]), daemon=True),
               threading.Thread(target=drain, args=(proc.stderr, chunks["err"]), daemon=True)]
    for r in readers:
        r.start()
    deadline = start + timeout
    killed = False
    while True:
        pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
        if pid:
            break
        if time.monotonic() > deadline:
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            killed = True
            pid, status, usage = os.wait4(proc.pid, 0)
            break
        time.sleep(0.02)
    seconds = time.monotonic() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if killed:
        # Grandchildren (a runner's) may hold the pipes open: end the group.
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    for r in readers:
        r.join(timeout=10)
    proc.stdout.close()
    proc.stderr.close()
    result = Result(None if killed else proc.returncode, b"".join(chunks["out"]),
                    b"".join(chunks["err"]), seconds)
    result.peak_rss_kb = usage.ru_maxrss
    return result


def wait_for(predicate, seconds, step=0.2):
    """Calls predicate until it gives a true value or the time is up; returns
    its last value."""
    deadline = time.monotonic() + seconds
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(step)


def scratch_dir(name):
    """A fresh, empty folder below the build folder (the current directory)."""
    path = Path.cwd() / "scratch" / "e2e" / name
    shutil.rmtree(path, ignore_errors=True)
    path.mkdir(parents=True)
    return path


class VelmoTestCase(unittest.TestCase):
    """One stand-in per class (self.standin, reset before each test); per
    test a scratch folder self.dir holding a copy of the program, self.exe."""

    standin_options = {}

    @classmethod
    def setUpClass(cls):
        cls.standin = StandIn(**cls.standin_options)

    @classmethod
    def tearDownClass(cls):
        cls.standin.stop()

    def setUp(self):
        if not VELMO:
            self.fail("no --velmo program given")
        self.standin.reset()
        self.dir = scratch_dir("%s.%s.%s" % (Path(sys.argv[0]).stem, type(self).__name__, self._testMethodName))
        self.exe = self.dir / Path(VELMO).name
        shutil.copy2(VELMO, self.exe)

    def path(self, name):
        return self.dir / name

    def write_profile(self, data, name=None):
        """Writes the profile beside the program (velmo.ini unless name is
        given). Text gets CR LF line ends; bytes are written unchanged."""
        if isinstance(data, str):
            data = data.replace("\r\n", "\n").replace("\n", "\r\n").encode("latin-1")
        self.path(name or self.exe.stem + ".ini").write_bytes(data)

    def read_file(self, name):
        """The bytes of a file in the test folder, None when it is missing."""
        try:
            return self.path(name).read_bytes()
        except FileNotFoundError:
            return None

    def run_velmo(self, *args, timeout=120):
        """Runs the program (default argument -exec) in the test folder."""
        return run(self.exe, args or ("-exec",), self.dir, timeout)


def main():
    """Takes --velmo and --runner off the command line and runs the tests of
    the calling module; the exit status is non-zero when a test failed."""
    global VELMO, RUNNER, WINDOWS
    ap = argparse.ArgumentParser(add_help=False)
    ap.add_argument("--velmo")
    ap.add_argument("--runner")
    args, rest = ap.parse_known_args()
    VELMO = os.path.abspath(args.velmo) if args.velmo else None
    RUNNER = os.path.abspath(args.runner) if args.runner else None
    WINDOWS = bool(VELMO) and VELMO.lower().endswith(".exe")
    unittest.main(module="__main__", argv=[sys.argv[0]] + rest, verbosity=2)
