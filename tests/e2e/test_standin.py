"""Self-test of the stand-in provider that the end-to-end tests use.
Runs without the velmo program (--velmo is accepted and ignored)."""

import unittest

import velmo_e2e as e2e
from velmo_e2e import exchange, request_bytes, split_response


class StandInTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.si = e2e.StandIn(address="84.12.3.4", user="alice", password="s3cret")

    @classmethod
    def tearDownClass(cls):
        cls.si.stop()

    def setUp(self):
        self.si.reset()

    def get(self, path, user=None, password=None):
        return split_response(exchange(self.si.port, request_bytes(path, "127.0.0.1", user, password)))

    def test_check_page_shows_the_address_set(self):
        for path in ("/", "/checkip"):
            status, head, body = self.get(path)
            self.assertEqual(status, 200)
            self.assertEqual(body, b"<html><head><title>Current IP Check</title></head>"
                                   b"<body>Current IP Address: 84.12.3.4</body></html>")
            self.assertIn("\r\nContent-Length: %d\r\n" % len(body), head)
            self.assertTrue(head.startswith("HTTP/1.0 200 OK\r\n"))
        self.si.set_address("203.0.113.77")
        self.assertIn(b"Address: 203.0.113.77</body>", self.get("/checkip")[2])
        self.si.reset()
        self.assertIn(b"Address: 84.12.3.4</body>", self.get("/checkip")[2])

    def test_listens_on_ipv6_loopback_too(self):
        # The check page shows the address of the connection's family.
        self.si.set_address(ip6="2001:DB8::7")
        raw = request_bytes("/checkip", "[::1]")
        status, _, body = split_response(exchange(self.si.port, raw, host="::1"))
        self.assertEqual((status, body), (200, b"<html><head><title>Current IP Check</title></head>"
                                               b"<body>Current IP Address: 2001:DB8::7</body></html>"))
        self.assertIn(b"Address: 84.12.3.4</body>", self.get("/checkip")[2])
        rec = self.si.record()
        self.assertEqual([r["raw"] for r in rec], [raw, request_bytes("/checkip")])
        self.assertRegex(rec[0]["peer"], r"^\[::1\]:\d+$")
        self.assertRegex(rec[1]["peer"], r"^127\.0\.0\.1:\d+$")

    def test_update_answers(self):
        q = "/nic/update?hostname=demo.example.org&myip=%s"
        cases = [  # (path, user, password, status, body)
            (q % "84.12.3.4", "alice", "s3cret", 200, b"good 84.12.3.4"),
            (q % "84.12.3.4", "alice", "s3cret", 200, b"nochg 84.12.3.4"),
            (q % "84.12.3.5", "alice", "s3cret", 200, b"good 84.12.3.5"),
            (q % "84.12.3.6", "alice", "wrong", 401, b"badauth"),
            (q % "84.12.3.6", None, None, 401, b"badauth"),
            ("/nic/update?hostname=a.example.org,demo.example.org&myip=84.12.3.5",
             "alice", "s3cret", 200, b"good 84.12.3.5\nnochg 84.12.3.5"),
            ("/nic/update?myip=84.12.3.5", "alice", "s3cret", 200, b"notfqdn"),
        ]
        for path, user, password, status, body in cases:
            with self.subTest(path=path, user=user, password=password):
                got = self.get(path, user, password)
                self.assertEqual((got[0], got[2]), (status, body))
        self.assertEqual(self.si.hosts(), {"demo.example.org": "84.12.3.5", "a.example.org": "84.12.3.5"})
        self.si.set_credentials("bob", "pw")
        self.assertEqual(self.get(q % "1.1.1.1", "alice", "s3cret")[0], 401)
        self.assertEqual(self.get(q % "1.1.1.1", "bob", "pw")[2], b"good 1.1.1.1")
        self.si.set_host("demo.example.org", "9.9.9.9")
        self.assertEqual(self.get(q % "9.9.9.9", "bob", "pw")[2], b"nochg 9.9.9.9")

    def test_record_holds_raw_bytes_and_no_control_requests(self):
        odd = b"GET /logout?x=%20y HTTP/1.0\r\nX-Odd:  two  blanks \r\nHost: h\r\n\r\n"
        status, _, body = split_response(exchange(self.si.port, odd))
        self.assertEqual((status, body), (200, b"<html><head><title>Logout</title></head>"
                                               b"<body>Logged out</body></html>"))
        self.assertEqual(self.get("/nowhere")[0], 404)
        creds = request_bytes("/nic/update?hostname=h&myip=1.2.3.4", "127.0.0.1", "alice", "s3cret")
        exchange(self.si.port, creds)
        self.si.hosts()
        rec = self.si.record()
        self.assertEqual([r["raw"] for r in rec], [odd, request_bytes("/nowhere"), creds])
        self.assertEqual([(r["method"], r["path"], r["query"]) for r in rec],
                         [("GET", "/logout", "x=%20y"), ("GET", "/nowhere", ""),
                          ("GET", "/nic/update", "hostname=h&myip=1.2.3.4")])
        self.assertTrue(all(r["complete"] for r in rec))
        self.si.reset()
        self.assertEqual(self.si.record(), [])

    def test_failures_are_used_up_in_order(self):
        self.si.fail("/checkip", count=2, mode="close")
        self.si.fail("/checkip", mode="status", status=503, body="down")
        self.si.fail("/checkip", mode="raw", data=b"HTTP/1.0 200 OK\r\n\r\nno length")
        self.si.fail("/checkip", mode="reset")
        self.assertEqual(self.get("/logout")[0], 200)  # other paths are not touched
        self.assertEqual(exchange(self.si.port, request_bytes("/checkip")), b"")
        self.assertEqual(exchange(self.si.port, request_bytes("/checkip")), b"")
        status, _, body = self.get("/checkip")
        self.assertEqual((status, body), (503, b"down"))
        self.assertEqual(exchange(self.si.port, request_bytes("/checkip")), b"HTTP/1.0 200 OK\r\n\r\nno length")
        self.assertEqual(exchange(self.si.port, request_bytes("/checkip")), b"")
        self.assertEqual(self.get("/checkip")[0], 200)
        self.assertEqual(len(self.si.record()), 7)  # failed requests are recorded too
        self.si.fail("*", mode="delay", seconds=0.2)
        self.assertEqual(self.get("/logout")[0], 200)
        with self.assertRaises(RuntimeError):
            self.si.fail("/checkip", mode="nonsense")


if __name__ == "__main__":
    e2e.main()
