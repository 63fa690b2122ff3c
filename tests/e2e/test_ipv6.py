"""End-to-end passes of IPv6 host entries (IPV6=1) against the stand-in
provider on ::1: the check over IPv6, the canonical address in the update
and in the files, LASTIP compared by value, a check host without an IPv6
address, and a dual-stack profile."""

import re
import shutil

import velmo_e2e as e2e
from velmo_e2e import request_bytes
import test_tls

ADDRESS = "203.0.113.45"
ADDRESS6 = "2001:db8::45"
# The same address as a check page may write it.
PAGE_ADDRESS6 = "2001:0DB8:0:0::0045"
UPDATE_PATH = "/nic/update?hostname=demo.example.org&myip=%s"
LOG_PREFIX = r"\[ *\d+: *\d+\]\[ *\d+\] "


def ipv6_section(standin, **extra):
    keys = dict(IPV6="1", CHECKIP=standin.url6("/checkip"),
                update=standin.url6(UPDATE_PATH % "-NEWIP-", standin.user, standin.password),
                logout=standin.url6("/logout"))
    keys.update(extra)
    return e2e.host_section(standin, **keys)


class IPv6PassTest(e2e.VelmoTestCase):
    def setUp(self):
        super().setUp()
        self.standin.set_address(ip6=PAGE_ADDRESS6)

    def test_pass_over_ipv6_reports_the_canonical_address(self):
        data = e2e.profile(hosts=[("demo", ipv6_section(self.standin))])
        self.write_profile(data)
        result = self.run_velmo()
        self.assertEqual(result.code, 0, result)
        requests = self.standin.record()
        self.assertEqual([r["path"] for r in requests], ["/checkip", "/nic/update", "/logout"])
        for r in requests:
            self.assertRegex(r["peer"], r"^\[::1\]:\d+$")
        self.assertEqual(requests[0]["raw"], request_bytes("/checkip", "[::1]"))
        self.assertEqual(requests[1]["raw"], request_bytes(UPDATE_PATH % ADDRESS6, "[::1]",
                                                           self.standin.user, self.standin.password))
        self.assertEqual(requests[2]["raw"], request_bytes("/logout", "[::1]"))
        expected = data.replace(b"[demo]\r\n", b"[demo]\r\nLASTIP=%s\r\n" % ADDRESS6.encode())
        self.assertEqual(self.read_file("velmo.ini"), expected)
        log = self.read_file("ipchange.log").decode("latin-1")
        self.assertRegex(log, r"^IP Change Log\r\n-------------\r\n" + LOG_PREFIX + r"\*{80}\r\n"
                         r"\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] " + re.escape(ADDRESS6) + r"\r\r\n$")

    def test_lastip_in_another_spelling_is_unchanged(self):
        data = e2e.profile(hosts=[("demo", ipv6_section(self.standin, LASTIP="2001:DB8:0:0:0:0:0:45"))])
        self.write_profile(data)
        result = self.run_velmo()
        self.assertEqual(result.code, 0, result)
        self.assertEqual([r["path"] for r in self.standin.record()], ["/checkip"])
        self.assertEqual(self.read_file("velmo.ini"), data)
        self.assertIsNone(self.read_file("ipchange.log"))

    def test_check_host_without_ipv6_address_is_no_answer(self):
        # CHECKIP names an IPv4 address only: a message, no request at all,
        # and the runner goes on to CHECKIP1 as after any missing answer.
        section = ipv6_section(self.standin, DEBUG="1", LASTIP=ADDRESS6,
                               CHECKIP=self.standin.url("/checkip"),
                               CHECKIP1=self.standin.url6("/checkip"))
        self.write_profile(e2e.profile(hosts=[("demo", section)]))
        result = self.run_velmo()
        self.assertEqual(result.code, 0, result)
        out = result.out.splitlines()
        self.assertEqual(out[1:4], [
            "***** Check host 127.0.0.1 has no IPv6 address *****",
            "***** CHECKIP request returns: 0 ()",
            "***** CHECKIP1 request returns: 200 (<html><head><title>Current IP Check</title></head>"
            "<body>Current IP Address: %s</body></html>)" % PAGE_ADDRESS6])
        self.assertIn("***** IP address [%s] has not changed *****" % ADDRESS6, out)
        requests = self.standin.record()
        self.assertEqual([(r["path"], r["peer"][:6]) for r in requests], [("/checkip", "[::1]:")])
        log = self.read_file("velmo.log").decode("latin-1")
        self.assertIn("Connecting to [127.0.0.1:%d]\r\n" % self.standin.port, log)
        self.assertIn("No IPv6 address for '127.0.0.1'\r\n", log)
        self.assertIn("Trying [::1]:%d\r\n" % self.standin.port, log)

    def test_dual_stack_profile_updates_both_families_in_one_pass(self):
        standin = self.standin
        v4 = e2e.host_section(standin)
        # The IPv6 entry's update names the provider by name: IPv6 first,
        # then IPv4 (localhost may have either here).
        update6 = "http://%s:%s@localhost:%d%s" % (standin.user, standin.password, standin.port,
                                                   UPDATE_PATH % "-NEWIP-")
        v6 = ipv6_section(standin, update=update6, logout="http://localhost:%d/logout" % standin.port)
        data = e2e.profile(hosts=[("demo4", v4), ("demo6", v6)])
        self.write_profile(data)
        result = self.run_velmo()
        self.assertEqual(result.code, 0, result)
        requests = self.standin.record()
        self.assertEqual([(r["path"], r["query"]) for r in requests], [
            ("/checkip", ""), ("/nic/update", "hostname=demo.example.org&myip=" + ADDRESS), ("/logout", ""),
            ("/checkip", ""), ("/nic/update", "hostname=demo.example.org&myip=" + ADDRESS6), ("/logout", "")])
        self.assertRegex(requests[0]["peer"], r"^127\.0\.0\.1:")
        self.assertRegex(requests[3]["peer"], r"^\[::1\]:")
        self.assertEqual(requests[4]["raw"], request_bytes(UPDATE_PATH % ADDRESS6, "localhost",
                                                           standin.user, standin.password))
        expected = data.replace(b"[demo4]\r\n", b"[demo4]\r\nLASTIP=%s\r\n" % ADDRESS.encode())
        expected = expected.replace(b"[demo6]\r\n", b"[demo6]\r\nLASTIP=%s\r\n" % ADDRESS6.encode())
        self.assertEqual(self.read_file("velmo.ini"), expected)
        entry = LOG_PREFIX + r"\*{80}\r\n\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] %s\r\r\n"
        self.assertRegex(self.read_file("ipchange.log").decode("latin-1"),
                         r"^IP Change Log\r\n-------------\r\n" + entry % re.escape(ADDRESS)
                         + entry % re.escape(ADDRESS6) + "$")


class IPv6HttpsTest(test_tls.TlsCase):
    def test_https_to_an_ipv6_literal(self):
        # The certificate names ::1; the URL writes it in brackets.
        if e2e.WINDOWS:
            # Wine's SSL chain policy matches no IP address entry of a
            # certificate (127.0.0.1 fails the same way).
            self.skipTest("Wine matches no IP address of a certificate")
        shutil.copy(self.pki.path("root.pem"), self.path("ca.pem"))
        si = self.standin
        section = ipv6_section(si, DEBUG="1", CAFILE="ca.pem", CHECKIP=si.url6("/checkip", tls=True),
                               update=si.url6(UPDATE_PATH % "-NEWIP-", si.user, si.password, tls=True),
                               logout=si.url6("/logout", tls=True))
        data = e2e.profile(hosts=[("demo", section)])
        self.write_profile(data)
        result = self.run_velmo()
        self.assertEqual(result.code, 0, result)
        requests = si.record()
        self.assertEqual([(r["path"], r.get("tls"), r["peer"][:6]) for r in requests],
                         [(p, True, "[::1]:") for p in ("/checkip", "/nic/update", "/logout")])
        self.assertEqual(requests[1]["raw"], request_bytes(UPDATE_PATH % ADDRESS6, "[::1]", si.user, si.password))
        self.assertIn(b"[demo]\r\nLASTIP=%s\r\n" % ADDRESS6.encode(), self.read_file("velmo.ini"))


if __name__ == "__main__":
    e2e.main()
