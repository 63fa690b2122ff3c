"""HTTPS: "velmo -exec" against the stand-in's TLS listener with test
certificates made at test time (tlscerts.py).

A refused server must get not one byte of a request: each refusal case puts
the https URL in CHECKIP and a plain one in CHECKIP1, so the refusal shows
as status 0 (the runner goes on to CHECKIP1), as the log line naming the
reason, and as a record that holds the plain request only. Every pass must
end well within the receive wait.

Trust: CAFILE (relative to the program's folder) replaces the system
store. The system store is, natively, the hashed folder named by
SSL_CERT_DIR; under Wine the ROOT store of the test prefix, which the
helper certstore.exe fills and empties.
"""

import os
import re
import shutil
import socket
import subprocess
import threading
from pathlib import Path

import velmo_e2e as e2e
from velmo_e2e import request_bytes
import tlscerts

ADDRESS = "203.0.113.45"
UPDATE_PATH = "/nic/update?hostname=demo.example.org&myip=%s" % ADDRESS
# Well below the 60-second receive wait: no refusal may wait for it.
QUICK = 20


def certstore(*args):
    """Runs the Windows helper that adds the test root to (or removes it
    from) the ROOT store of the Wine prefix."""
    tool = Path(e2e.VELMO).parent / "certstore.exe"
    subprocess.run([str(e2e.RUNNER), str(tool)] + [str(a) for a in args], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=120)


class TlsCase(e2e.VelmoTestCase):
    @classmethod
    def setUpClass(cls):
        cls.pki = tlscerts.make_pki(e2e.scratch_dir("tls-pki-%s" % cls.__name__))
        cls.standin_options = {"tls_cert": cls.pki.path("good-chain.pem"),
                               "tls_key": cls.pki.path("good.key")}
        super().setUpClass()
        # Natively the system store is a hashed folder of our own.
        cls.trusting = cls.pki.dir / "trusting"
        cls.trusting.mkdir(exist_ok=True)
        shutil.copy(cls.pki.path("root.pem"), cls.trusting / "root.pem")
        subprocess.run(["openssl", "rehash", str(cls.trusting)], check=True)
        cls.empty = cls.pki.dir / "empty"
        cls.empty.mkdir(exist_ok=True)

    def use(self, name, chain=True, highest=None, ciphers=None):
        cert = "%s-chain.pem" % name if chain else "%s.pem" % name
        dh = self.pki.path("dh.pem") if ciphers and ciphers.startswith("DHE") else None
        self.standin.use_tls(self.pki.path(cert), self.pki.path("%s.key" % name), highest,
                             ciphers, dh)

    def profile(self, check, cafile="ca.pem", **keys):
        """A profile whose CHECKIP is the https URL check (with CHECKIP1 the
        plain page behind it); update and logout over https too."""
        if cafile == "ca.pem":
            shutil.copy(self.pki.path("root.pem"), self.path("ca.pem"))
        values = {"CHECKIP1": self.standin.url("/checkip"), "CAFILE": cafile,
                  "update": self.standin.url("/nic/update?hostname=demo.example.org&myip=-NEWIP-",
                                             self.standin.user, self.standin.password, tls=True),
                  "logout": self.standin.url("/logout", tls=True)}
        values.update(keys)
        section = e2e.host_section(self.standin, debug=1, CHECKIP=check, **values)
        self.write_profile(e2e.profile(hosts=[("demo", section)]))

    def run_pass(self, system_trusts=False, cert_file=""):
        """One pass; natively the system store trusts the test root only
        when system_trusts says so, or when cert_file (SSL_CERT_FILE) holds
        it."""
        env = {"SSL_CERT_DIR": str(self.trusting if system_trusts else self.empty),
               "SSL_CERT_FILE": str(cert_file)}
        return e2e.run_measured(self.exe, ["-exec"], self.dir, timeout=180, env=env)

    def log(self):
        return (self.read_file(self.exe.stem + ".log") or b"").decode("latin-1")

    def assert_refused(self, result, reason):
        """Refused before a byte of the request: status 0 for CHECKIP, the
        reason in the log, no TLS request in the record, quickly."""
        self.assertEqual(result.code, 0, result)
        self.assertLess(result.seconds, QUICK, result)
        log = self.log()
        self.assertRegex(log, r"TLS handshake with \[localhost\] failed: %s \(code (\d+|0x[0-9A-F]{8})\)\r\n"
                         % re.escape(reason))
        self.assertIn("***** CHECKIP request returns: 0 (", log)
        self.assertIn("***** CHECKIP1 request returns: 200 (", log)
        record = self.standin.record()
        self.assertEqual([r["path"] for r in record if r.get("tls")], [])
        self.assertEqual([r["path"] for r in record][:1], ["/checkip"])
        self.assertNotIn("TLS connection established", log.split("CHECKIP1")[0])


class ValidationTest(TlsCase):
    def test_whole_pass_over_https_sends_the_plain_request_bytes(self):
        self.profile(self.standin.url("/checkip", tls=True))
        result = self.run_pass()
        self.assertEqual(result.code, 0, result)
        self.assertLess(result.seconds, QUICK, result)
        requests = self.standin.record()
        self.assertEqual([(r["path"], r.get("tls")) for r in requests],
                         [("/checkip", True), ("/nic/update", True), ("/logout", True)])
        self.assertEqual(requests[0]["raw"], request_bytes("/checkip", host="localhost"))
        self.assertEqual(requests[1]["raw"], request_bytes(UPDATE_PATH, host="localhost",
                                                           user=self.standin.user,
                                                           password=self.standin.password))
        self.assertEqual(requests[2]["raw"], request_bytes("/logout", host="localhost"))
        self.assertIn(b"LASTIP=" + ADDRESS.encode(), self.read_file("velmo.ini"))
        log = self.log()
        established = re.findall(r"TLS connection established: (TLSv1\.[23](?: \(resumed\))?), (\S+), "
                                 r"subject \[CN=localhost\], issuer \[CN=Velmo Test Intermediate\]\r\n",
                                 log)
        self.assertEqual(len(established), 3, log)
        if not e2e.WINDOWS:
            # The second and third connection resume the first one's session.
            self.assertEqual([p.endswith("(resumed)") for p, _ in established], [False, True, True])
        # The password stays masked in the trace.
        self.assertIn("[->] Authorization: Basic *****\r\n", log)

    def test_session_goes_to_its_own_host_name_only(self):
        if e2e.WINDOWS:
            self.skipTest("Schannel keeps its sessions itself")
        # The same server as localhost and as 127.0.0.1 (both in its
        # certificate): the address is a name of its own.
        self.profile(self.standin.url("/checkip", tls=True),
                     update="https://%s:%s@127.0.0.1:%d/nic/update?hostname=demo.example.org&myip=-NEWIP-"
                     % (self.standin.user, self.standin.password, self.standin.tls_port))
        result = self.run_pass()
        self.assertEqual(result.code, 0, result)
        self.assertEqual([r.get("tls") for r in self.standin.record()], [True, True, True])
        protocols = re.findall(r"TLS connection established: (TLSv1\.[23](?: \(resumed\))?),", self.log())
        # The session kept is the last one: after the update's, the logout
        # to localhost starts afresh too.
        self.assertEqual([p.endswith("(resumed)") for p in protocols], [False, False, False])

    def test_kinds_of_server_accepted(self):
        cases = [
            # certificate, TLS 1.2 suite offered alone (None: TLS 1.3),
            # whether Schannel under Wine is asked too (it offers no CBC
            # suite with SHA-384)
            ("ecgood", None, True),
            ("edgood", None, True),
            ("good", "ECDHE-RSA-AES128-GCM-SHA256", True),
            ("ecgood", "ECDHE-ECDSA-CHACHA20-POLY1305", True),
            ("good", "ECDHE-RSA-AES256-SHA384", False),
            ("good", "DHE-RSA-AES128-GCM-SHA256", True),
            ("good", "AES256-GCM-SHA384", True),
        ]
        for cert, suite, on_wine in cases:
            if e2e.WINDOWS and not on_wine:
                continue
            with self.subTest(cert=cert, suite=suite):
                self.standin.reset()
                self.use(cert, ciphers=suite)
                self.profile(self.standin.url("/checkip", tls=True))
                result = self.run_pass()
                self.assertEqual(result.code, 0, result)
                self.assertEqual([(r["path"], r.get("tls")) for r in self.standin.record()],
                                 [("/checkip", True), ("/nic/update", True), ("/logout", True)])
                established = re.findall(r"TLS connection established: (TLSv1\.[23])[^,]*, ([^,]+), "
                                         r"subject \[CN=localhost\]", self.log())
                self.assertEqual(len(established), 3, self.log())
                # Wine's Schannel has no TLS 1.3.
                self.assertEqual(established[0][0], "TLSv1.2" if suite or e2e.WINDOWS else "TLSv1.3")
                if suite and not e2e.WINDOWS:
                    self.assertEqual(established[0][1], suite)

    def test_refusals(self):
        cases = [
            # name, certificate, chain sent, highest version, reason
            ("wrong name", "wrongname", True, None, "host name mismatch"),
            ("self-signed", "selfsigned", False, None, "self-signed certificate"),
            ("expired", "expired", True, None, "certificate expired or not yet valid"),
            ("unknown CA", "unknown", False, None, "unknown issuer"),
            ("no intermediate", "good", False, None, "unknown issuer"),
            ("TLS 1.0 only", "good", True, "TLSv1", "protocol too old"),
        ]
        for label, cert, chain, highest, reason in cases:
            with self.subTest(label):
                self.standin.reset()
                self.use(cert, chain, highest)
                self.profile(self.standin.url("/checkip", tls=True))
                self.assert_refused(self.run_pass(), reason)

    def test_body_without_length_needs_close_notify(self):
        body = b"Current IP Address: 198.51.100.7"
        head = b"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n"
        for after, status in (("notify", 200), ("close", 0)):
            with self.subTest(after):
                self.standin.reset()
                self.standin.fail("/checkip", mode="raw", data=head + body, after=after)
                self.profile(self.standin.url("/checkip", tls=True))
                result = self.run_pass()
                self.assertEqual(result.code, 0, result)
                self.assertIn("***** CHECKIP request returns: %d (" % status, self.log())
                self.assertIn("***** New IP address is %s" % ("198.51.100.7" if status else ADDRESS),
                              self.log())


class CaFileTest(TlsCase):
    def tearDown(self):
        if e2e.WINDOWS:
            certstore("remove", self.pki.path("root.pem"))

    def trust_root_in_system(self):
        if e2e.WINDOWS:
            certstore("add", self.pki.path("root.pem"))

    def test_system_store_alone(self):
        self.profile(self.standin.url("/checkip", tls=True), cafile=None)
        self.assert_refused(self.run_pass(system_trusts=False), "unknown issuer")
        self.standin.reset()
        self.trust_root_in_system()
        result = self.run_pass(system_trusts=True)
        self.assertEqual(result.code, 0, result)
        self.assertEqual([r.get("tls") for r in self.standin.record()], [True, True, True])
        if not e2e.WINDOWS:
            # A bundle named by SSL_CERT_FILE counts as the system's too.
            self.standin.reset()
            shutil.copy(self.pki.path("other-root.pem"), self.path("bundle.pem"))
            with open(self.path("bundle.pem"), "ab") as bundle:
                bundle.write(self.pki.path("root.pem").read_bytes())
            result = self.run_pass(cert_file=self.path("bundle.pem"))
            self.assertEqual(result.code, 0, result)
            # The address is known by now: the check page alone, over TLS.
            self.assertEqual([r.get("tls") for r in self.standin.record()], [True])
            returns = re.findall(r"\*\*\*\*\* CHECKIP request returns: (\d+) \(", self.log())
            self.assertEqual(returns[-1], "200")

    def test_cafile_replaces_the_system_store(self):
        self.trust_root_in_system()
        shutil.copy(self.pki.path("other-root.pem"), self.path("other.pem"))
        self.profile(self.standin.url("/checkip", tls=True), cafile="other.pem")
        self.assert_refused(self.run_pass(system_trusts=True), "unknown issuer")

    def test_cafile_that_cannot_be_used(self):
        self.path("nocert.pem").write_bytes(b"-----BEGIN CERTIFICATE-----\r\nnonsense\r\n")
        for cafile in ("missing.pem", "nocert.pem"):
            with self.subTest(cafile):
                self.standin.reset()
                self.profile(self.standin.url("/checkip", tls=True), cafile=cafile)
                self.assert_refused(self.run_pass(), "CA file unreadable or without certificate")

    def test_absolute_cafile_and_a_self_signed_server_pinned(self):
        self.use("selfsigned", chain=False)
        self.profile(self.standin.url("/checkip", tls=True),
                     cafile=str(self.pki.path("selfsigned.pem")) if not e2e.WINDOWS
                     else "Z:" + str(self.pki.path("selfsigned.pem")).replace("/", "\\"))
        result = self.run_pass()
        self.assertEqual(result.code, 0, result)
        self.assertEqual([r.get("tls") for r in self.standin.record()], [True, True, True])


class Rogue:
    """A loopback server that misbehaves in the handshake: "garbage" answers
    the ClientHello with plain text, "close" closes after reading it,
    "stall" reads it and then says nothing. Keeps what it received."""

    def __init__(self, mode):
        self.mode = mode
        self.received = b""
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.done = threading.Event()
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        try:
            conn, _ = self.sock.accept()
        except OSError:
            return
        with conn:
            conn.settimeout(90)
            try:
                self.received += conn.recv(65536)
                if self.mode == "garbage":
                    conn.sendall(b"HTTP/1.0 200 OK\r\n\r\nCurrent IP Address: 198.51.100.9\r\n" * 50)
                elif self.mode == "stall":
                    while True:
                        data = conn.recv(65536)
                        if not data:
                            break
                        self.received += data
            except OSError:
                pass
        self.done.set()

    def close(self):
        self.sock.close()


class HandshakeBoundTest(TlsCase):
    def test_hostile_handshakes_end_within_the_wait(self):
        cases = [("garbage", "handshake failed", QUICK), ("close", "connection closed in the handshake", QUICK),
                 ("stall", "handshake timed out", 60 + QUICK)]
        for mode, reason, bound in cases:
            with self.subTest(mode):
                self.standin.reset()
                rogue = Rogue(mode)
                try:
                    self.profile("https://localhost:%d/checkip" % rogue.port)
                    result = self.run_pass()
                    self.assertEqual(result.code, 0, result)
                    self.assertLess(result.seconds, bound, result)
                    self.assertRegex(self.log(), r"TLS handshake with \[localhost\] failed: %s \(code "
                                     % re.escape(reason))
                    self.assertIn("***** CHECKIP1 request returns: 200 (", self.log())
                    rogue.done.wait(10)
                    # A ClientHello and nothing after it: no request byte.
                    self.assertEqual(rogue.received[:1], b"\x16", rogue.received[:16])
                    self.assertNotIn(b"GET ", rogue.received)
                finally:
                    rogue.close()


if __name__ == "__main__":
    e2e.main()
