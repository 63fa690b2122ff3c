"""End-to-end passes of velmo -exec against the stand-in provider: the
update request on the wire, LASTIP in the profile, ipchange.log, the
request alternatives, the host list walk and the debug output."""

import re
import socket

import velmo_e2e as e2e
from velmo_e2e import request_bytes

ADDRESS = "203.0.113.45"
UPDATE_PATH = "/nic/update?hostname=demo.example.org&myip=%s" % ADDRESS
LOG_PREFIX = r"\[ *\d+: *\d+\]\[ *\d+\] "


def closed_port():
    """A loopback port nobody listens on."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class PassTest(e2e.VelmoTestCase):
    def paths(self):
        return [r["path"] for r in self.standin.record()]

    def test_first_pass_updates_then_second_finds_no_change(self):
        data = e2e.profile(self.standin)
        # A comment and an untouched section must survive the LASTIP write.
        data = data.replace(b"[SERVICE]\r\n", b"; service settings\r\n[SERVICE]\r\n")
        self.write_profile(data)
        result = self.run_velmo()
        self.assertEqual(result.code, 0, result)
        self.assertEqual(result.out, "Executing Dynamic DNS Service.\n")

        requests = self.standin.record()
        self.assertEqual([r["path"] for r in requests], ["/checkip", "/nic/update", "/logout"])
        self.assertEqual(requests[0]["raw"], request_bytes("/checkip"))
        self.assertEqual(requests[1]["raw"],
                         request_bytes(UPDATE_PATH, user=self.standin.user, password=self.standin.password))
        self.assertEqual(requests[2]["raw"], request_bytes("/logout"))

        # LASTIP goes below the section header; every other byte stays.
        expected = data.replace(b"[demo]\r\n", b"[demo]\r\nLASTIP=%s\r\n" % ADDRESS.encode())
        self.assertEqual(self.read_file("velmo.ini"), expected)

        log = self.read_file("ipchange.log")
        self.assertTrue(log.startswith(b"IP Change Log\r\n-------------\r\n"), log)
        rest = log[len(b"IP Change Log\r\n-------------\r\n"):].decode("latin-1")
        self.assertRegex(rest, r"^" + LOG_PREFIX + r"\*{80}\r\n"
                         r"\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] " + re.escape(ADDRESS) + r"\r\r\n$")

        # Second pass: not changed, so only the check page is fetched.
        self.standin.reset()
        result = self.run_velmo()
        self.assertEqual(result.code, 0, result)
        self.assertEqual(self.paths(), ["/checkip"])
        self.assertEqual(self.read_file("velmo.ini"), expected)
        self.assertEqual(self.read_file("ipchange.log"), log)

    def test_new_address_is_logged_below_the_old_one(self):
        self.write_profile(e2e.profile(self.standin, lastip="198.51.100.7"))
        self.run_velmo()
        first = self.read_file("ipchange.log")
        self.standin.reset()
        self.standin.set_address("198.51.100.99")
        self.run_velmo()
        log = self.read_file("ipchange.log")
        self.assertTrue(log.startswith(first))
        self.assertRegex(log[len(first):].decode("latin-1"),
                         r"^" + LOG_PREFIX + r"\*{80}\r\n\[[-\d: ]{19}\] 198\.51\.100\.99\r\r\n$")
        self.assertIn(b"LASTIP=198.51.100.99\r\n", self.read_file("velmo.ini"))

    def test_checkip_alternative_used_when_first_refuses(self):
        dead = "http://127.0.0.1:%d/checkip" % closed_port()
        self.write_profile(e2e.profile(self.standin, CHECKIP=dead, CHECKIP1=self.standin.url("/checkip")))
        self.run_velmo()
        self.assertEqual(self.paths(), ["/checkip", "/nic/update", "/logout"])
        self.assertIn(b"LASTIP=%s" % ADDRESS.encode(), self.read_file("velmo.ini"))

    def test_update_alternative_after_refused_update_and_401_ends_the_runner(self):
        dead = "http://user:password@127.0.0.1:%d/nic/update?myip=-NEWIP-" % closed_port()
        wrong = self.standin.url("/nic/update?hostname=demo.example.org&myip=-NEWIP-", "user", "wrong")
        good = self.standin.url("/nic/update?hostname=demo.example.org&myip=-NEWIP-", "user", "password")
        data = e2e.profile(self.standin, update=dead, update1=wrong, update2=good, lastip="198.51.100.7")
        self.write_profile(data)
        self.run_velmo()
        requests = self.standin.record()
        self.assertEqual([r["path"] for r in requests], ["/checkip", "/nic/update", "/logout"])
        self.assertEqual(requests[1]["raw"], request_bytes(UPDATE_PATH, user="user", password="wrong"))
        # Not accepted: LASTIP stays, the change is logged all the same; the
        # 401 holds the entry.
        text = self.read_file("velmo.ini")
        hold = re.search(rb"\r\nHOLD=(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d urls [0-9a-f]{8} answer 401 badauth)\r\n", text)
        self.assertIsNotNone(hold, text)
        self.assertEqual(text, data.replace(b"[demo]\r\n", b"[demo]\r\nHOLD=%s\r\n" % hold.group(1)))
        self.assertIn(ADDRESS.encode() + b"\r\r\n", self.read_file("ipchange.log"))

    def test_profile_through_a_symbolic_link_stays_a_link(self):
        data = e2e.profile(self.standin)
        real = self.path("config")
        real.mkdir()
        (real / "real.ini").write_bytes(data)
        link = self.path(self.exe.stem + ".ini")
        link.symlink_to(real / "real.ini")
        result = self.run_velmo()
        self.assertEqual(result.code, 0, result)
        self.assertEqual(self.paths(), ["/checkip", "/nic/update", "/logout"])
        # The link is kept and the file it leads to gets LASTIP, beside
        # which no temporary file is left.
        self.assertTrue(link.is_symlink())
        expected = data.replace(b"[demo]\r\n", b"[demo]\r\nLASTIP=%s\r\n" % ADDRESS.encode())
        self.assertEqual((real / "real.ini").read_bytes(), expected)
        self.assertEqual(sorted(p.name for p in real.iterdir()), ["real.ini"])

    def test_nochg_answer_is_accepted(self):
        self.standin.set_host("demo.example.org", ADDRESS)
        self.write_profile(e2e.profile(self.standin))
        self.run_velmo()
        self.assertEqual(self.paths(), ["/checkip", "/nic/update", "/logout"])
        self.assertIn(b"LASTIP=%s\r\n" % ADDRESS.encode(), self.read_file("velmo.ini"))

    def test_port_key_used_when_url_gives_none(self):
        url = "http://127.0.0.1/checkip"
        data = e2e.profile(self.standin, CHECKIP=url, PORT=str(self.standin.port), lastip=ADDRESS)
        self.write_profile(data)
        self.run_velmo()
        self.assertEqual(self.paths(), ["/checkip"])

    def test_host_list_default_section_and_gap(self):
        def section(name):
            return e2e.host_section(self.standin, hostname=name + ".example.org")
        hosts = [("VELMO", section("velmo")), ("second", section("second")), ("fourth", section("fourth"))]
        data = e2e.profile(self.standin, hosts=hosts)
        # HOST1 empty means the section VELMO; HOST3 is missing, so HOST4 is
        # never read. Key names are matched without regard to case.
        data = data.replace(b"HOST1=VELMO", b"host1=").replace(b"HOST2=second", b"Host2=second")
        data = data.replace(b"HOST3=fourth", b"HOST4=fourth")
        self.write_profile(data)
        self.run_velmo()
        updates = [r["query"] for r in self.standin.record() if r["path"] == "/nic/update"]
        self.assertEqual(updates, ["hostname=velmo.example.org&myip=" + ADDRESS,
                                   "hostname=second.example.org&myip=" + ADDRESS])
        written = self.read_file("velmo.ini")
        self.assertEqual(written.count(b"LASTIP=" + ADDRESS.encode()), 2)
        self.assertNotIn(b"[fourth]\r\nLASTIP", written)

    def test_debug_1_prints_messages_and_writes_the_log(self):
        self.write_profile(e2e.profile(self.standin, debug=1, logout=None))
        result = self.run_velmo()
        out = result.out.splitlines()
        self.assertEqual(out[0], "Executing Dynamic DNS Service.")
        self.assertEqual(out[1], "***** CHECKIP request returns: 200 (<html><head><title>Current IP Check"
                                 "</title></head><body>Current IP Address: %s</body></html>)" % ADDRESS)
        self.assertIn("***** New IP address is %s *****" % ADDRESS, out)
        self.assertIn("***** update request returns: 200 (good %s)" % ADDRESS, out)
        self.assertEqual(out[-1], "***** logout request returns: -1 (good %s)" % ADDRESS)
        log = self.read_file("velmo.log").decode("latin-1")
        lines = log.split("\r\n")
        self.assertRegex(lines[0], "^" + LOG_PREFIX + r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$")
        self.assertRegex(lines[1], "^" + LOG_PREFIX + re.escape("Dynamic DNS Service Client, 1.0.0 (Build 7)") + "$")
        self.assertIn("[->] GET /checkip HTTP/1.0", log)
        self.assertIn("***** New IP address is %s *****" % ADDRESS, log)
        # The account's password never reaches the log.
        self.assertNotIn("cGFzc3dvcmQ", log)
        self.assertIn("Authorization: Basic *****", log)
        self.assertIsNone(self.read_file("update.html"))

    def test_debug_2_writes_dump_files(self):
        self.write_profile(e2e.profile(self.standin, debug=2))
        self.run_velmo()
        self.assertEqual(self.read_file("update.html"), b"good " + ADDRESS.encode())
        self.assertIn(b"Current IP Address", self.read_file("checkip.html"))
        self.assertIsNotNone(self.read_file("logout.html"))
        self.assertEqual(self.read_file("ipinfo.txt"),
                         b"Current IP CheckCurrent IP Address: " + ADDRESS.encode())

    def test_page_without_valid_address_sends_no_update(self):
        # A smuggling attempt and a bad address are both refused; the pass
        # retries the check page (5 s apart), so keep one bad page only.
        self.standin.fail("/checkip", count=1, mode="status", status=200,
                          body="<body>Current IP Address: 1.2.3.4&x=</body>")
        self.write_profile(e2e.profile(self.standin, lastip=ADDRESS))
        result = self.run_velmo(timeout=60)
        self.assertEqual(result.code, 0, result)
        self.assertEqual(self.paths(), ["/checkip", "/checkip"])
        self.assertIsNone(self.read_file("ipchange.log"))


class CommandLineTest(e2e.VelmoTestCase):
    def test_exec_with_other_spellings(self):
        self.write_profile(e2e.profile(self.standin, lastip=ADDRESS))
        for arg in ("-EXEC", "/exec", "-Exec"):
            with self.subTest(arg=arg):
                result = self.run_velmo(arg)
                self.assertEqual(result.code, 0, result)
                self.assertEqual(result.out, "Executing Dynamic DNS Service.\n")

    def test_unknown_arguments_print_usage(self):
        usage = ("Velmo -install          to install the service\n"
                 "Velmo -remove           to remove the service\n"
                 "Velmo -debug <params>   to run as a console app for debugging\n"
                 "Velmo -exec  <params>   to execute the service kernel function\n"
                 "Velmo -status           to show the profile, the service and the host entries\n"
                 "\nStartServiceCtrlDispatcher being called.\n"
                 "This may take several seconds.  Please wait.\n")
        for args in ((), ("exec",), ("-ex",), ("--exec",)):
            with self.subTest(args=args):
                result = e2e.run(self.exe, args, self.dir, timeout=60)
                self.assertEqual(result.code, 0, result)
                self.assertEqual(result.out, usage)


if __name__ == "__main__":
    e2e.main()
