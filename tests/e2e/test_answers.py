"""The provider's answers to an update over several passes: fatal answers
hold the entry (HOLD), provider trouble and other refusals back off (RETRY),
and what is reported on standard error. Each pass is a run of "velmo -exec",
a process of its own, so everything that lasts between passes lasts over a
restart too. Waiting is never real: a test moves RETRY's time into the past
where a pause would have to run out."""

import re
import time

import velmo_e2e as e2e

ADDRESS = "203.0.113.45"
FIRST_PASS = ["/checkip", "/nic/update", "/logout"]
TIME = r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d"
HELD = ('velmo: Host entry demo is held since %s after the answer "%s": no update is sent until the key '
        'HOLD is deleted or the update URL is corrected.\n')
REFUSED = 'velmo: Host entry demo: the provider refused the update to %s with the answer "%s": %s.\n'
HOLDING = ('velmo: Host entry demo: updates are held after the answer "%s". Correct the update URL or delete '
           'the key HOLD of the section to resume.\n')
BACKOFF = 'velmo: Host entry demo: no update before %s (a pause of %d minutes) after the answer "%s".\n'
ACCEPTED = 'velmo: Host entry demo: the provider accepted the update to %s (answer "%s").\n'


class AnswerTest(e2e.VelmoTestCase):
    def run_pass(self):
        """One pass: (paths the stand-in saw, standard error, start and end
        time of the run)."""
        before = len(self.standin.record())
        start = time.time()
        result = self.run_velmo()
        end = time.time()
        self.assertEqual((result.code, result.out), (0, "Executing Dynamic DNS Service.\n"), result)
        paths = [r["path"] for r in self.standin.record()[before:]]
        return paths, result.stderr.decode("latin-1").replace("\r\n", "\n"), start, end

    def key(self, name):
        m = re.search(rb"\r\n%s=([^\r\n]*)\r\n" % name.encode(), self.read_file("velmo.ini"))
        return m.group(1).decode("latin-1") if m else None

    def set_key(self, name, value):
        data = self.read_file("velmo.ini")
        data, n = re.subn(rb"\r\n%s=[^\r\n]*\r\n" % name.encode(),
                          b"\r\n" + (b"%s=%s\r\n" % (name.encode(), value.encode()) if value is not None else b""),
                          data)
        self.assertEqual(n, 1)
        self.path("velmo.ini").write_bytes(data)

    def retry(self):
        """(until, pause, answer) of RETRY; None when it is empty."""
        value = self.key("RETRY")
        if not value:
            return None
        m = re.fullmatch(r"(%s) \((\d+)\) pause (\d+) s answer (.*)" % TIME, value)
        self.assertIsNotNone(m, value)
        until = int(m.group(2))
        self.assertEqual(m.group(1), time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(until)))
        return until, int(m.group(3)), m.group(4)

    def expire_retry(self):
        """Moves RETRY's time into the past, as if the pause had run out."""
        until, pause, answer = self.retry()
        past = int(time.time()) - 1
        self.set_key("RETRY", "%s (%d) pause %d s answer %s"
                     % (time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(past)), past, pause, answer))

    def assert_pause(self, run, pause, answer):
        until, got_pause, got_answer = self.retry()
        self.assertEqual((got_pause, got_answer), (pause, answer))
        self.assertTrue(int(run[2]) + pause <= until <= int(run[3]) + 1 + pause, (run, until))

    def backoff_line(self, answer):
        until, pause, _ = self.retry()
        return BACKOFF % (time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(until)), pause // 60, answer)

    def test_fatal_answers_hold_the_entry(self):
        bad = "the user name or password in the update URL is wrong"
        cases = [
            # answer rule, summary, meaning
            (dict(status=200, body="badauth"), "200 badauth", bad),
            (dict(status=200, body="!donator"), "200 !donator",
             "the request asks for a feature the account does not have"),
            (dict(status=200, body="notfqdn"), "200 notfqdn", "the host name is not a fully qualified domain name"),
            (dict(status=200, body="nohost"), "200 nohost", "the host name does not exist in this account"),
            (dict(status=200, body="numhost"), "200 numhost", "the request names too many hosts"),
            (dict(status=200, body="abuse"), "200 abuse", "the host name is blocked for abuse"),
            (dict(status=200, body="badagent"), "200 badagent", "the provider does not accept requests from this client"),
            (dict(status=200, body="good 127.0.0.1"), "200 good 127.0.0.1",
             "the provider ignored the address sent (it answered 127.0.0.1)"),
            (dict(status=401, body="Unauthorized"), "401 Unauthorized", "the provider refused the user name or password"),
            (dict(status=403, body=""), "403", "the provider refused access to the account"),
        ]
        for rule, summary, meaning in cases:
            with self.subTest(answer=summary):
                self.standin.reset()
                self.write_profile(e2e.profile(self.standin))
                self.standin.fail("/nic/update", count=5, mode="status", **rule)
                first = self.run_pass()
                self.assertEqual(first[0], FIRST_PASS)
                hold = self.key("HOLD")
                self.assertRegex(hold, r"^%s urls [0-9a-f]{8} answer %s$" % (TIME, re.escape(summary)))
                self.assertEqual(first[1], REFUSED % (ADDRESS, summary, meaning) + HOLDING % summary)
                self.assertIsNone(self.key("LASTIP"))
                # Held: the next passes send nothing at all and say so.
                for _ in range(2):
                    paths, err, _, _ = self.run_pass()
                    self.assertEqual(paths, [])
                    self.assertEqual(err, HELD % (hold[:19], summary))

    def test_provider_trouble_backs_off_from_30_minutes_doubling_to_a_day(self):
        failed = "the provider's server failed"
        for rule, summary, meaning in (
                (dict(body="911"), "200 911", "the provider has a problem on its side"),
                (dict(body="dnserr"), "200 dnserr", "the provider's DNS has a problem"),
                (dict(status=500, body="oops"), "500 oops", failed), (dict(status=503, body=""), "503", failed)):
            with self.subTest(answer=summary):
                self.standin.reset()
                self.write_profile(e2e.profile(self.standin))
                self.standin.fail("/nic/update", count=3, mode="status", **dict(dict(status=200), **rule))
                run = self.run_pass()
                self.assertEqual(run[0], FIRST_PASS)
                self.assert_pause(run, 1800, summary)
                self.assertEqual(run[1], REFUSED % (ADDRESS, summary, meaning) + self.backoff_line(summary))
                # Within the pause: the address is checked, no update is sent.
                run = self.run_pass()
                self.assertEqual((run[0], run[1]), (["/checkip"], ""))
                # The pause ran out: the next refusal doubles it, silently.
                self.expire_retry()
                run = self.run_pass()
                self.assertEqual((run[0], run[1]), (FIRST_PASS, ""))
                self.assert_pause(run, 3600, summary)
                # Never beyond a day.
                self.set_key("RETRY", "2000-01-01 00:00:00 (946684800) pause 86400 s answer %s" % summary)
                run = self.run_pass()
                self.assertEqual(run[0], FIRST_PASS)
                self.assert_pause(run, 86400, summary)
                self.assertIsNone(self.key("HOLD"))
                self.assertIsNone(self.key("LASTIP"))

    def test_other_refusals_retry_next_pass_then_back_off_up_to_an_hour(self):
        for rule, summary, meaning in (
                (dict(status=200, body="what?"), "200 what?", "the answer holds no word of an accepted update"),
                (dict(status=404, body="Not Found"), "404 Not Found", "the provider did not accept the request")):
            with self.subTest(answer=summary):
                self.standin.reset()
                self.write_profile(e2e.profile(self.standin))
                self.standin.fail("/nic/update", count=3, mode="status", **rule)
                run = self.run_pass()
                self.assertEqual((run[0], run[1]), (FIRST_PASS, REFUSED % (ADDRESS, summary, meaning)))
                self.assert_pause(run, 0, summary)
                run = self.run_pass()
                self.assertEqual(run[0], FIRST_PASS)
                self.assert_pause(run, 300, summary)
                self.assertEqual(run[1], self.backoff_line(summary))
                run = self.run_pass()
                self.assertEqual((run[0], run[1]), (["/checkip"], ""))
                self.set_key("RETRY", "2000-01-01 00:00:00 (946684800) pause 3600 s answer %s" % summary)
                run = self.run_pass()
                self.assertEqual(run[0], FIRST_PASS)
                self.assert_pause(run, 3600, summary)
                # An accepted answer clears the back-off.
                self.expire_retry()
                run = self.run_pass()
                self.assertEqual(run[0], FIRST_PASS)
                self.assertEqual(run[1], ACCEPTED % (ADDRESS, "200 good " + ADDRESS))
                self.assertEqual(self.key("RETRY"), "")
                self.assertEqual(self.key("LASTIP"), ADDRESS)

    def test_no_answer_is_retried_every_pass(self):
        self.write_profile(e2e.profile(self.standin))
        self.standin.fail("/nic/update", count=2, mode="close")
        for _ in range(2):
            paths, err, _, _ = self.run_pass()
            self.assertEqual((paths, err), (FIRST_PASS, ""))
            self.assertEqual((self.key("HOLD"), self.key("RETRY"), self.key("LASTIP")), (None, None, None))

    def test_status_line_without_reason_phrase_is_accepted(self):
        self.write_profile(e2e.profile(self.standin))
        body = b"good " + ADDRESS.encode()
        self.standin.fail("/nic/update", mode="raw",
                          data=b"HTTP/1.1 200\r\nContent-Length: %d\r\n\r\n%s" % (len(body), body))
        paths, err, _, _ = self.run_pass()
        self.assertEqual((paths, err), (FIRST_PASS, ACCEPTED % (ADDRESS, "200 good " + ADDRESS)))
        self.assertEqual(self.key("LASTIP"), ADDRESS)
        self.assertEqual(self.run_pass()[0], ["/checkip"])

    def test_hold_is_lifted_by_deleting_it(self):
        self.write_profile(e2e.profile(self.standin))
        self.standin.fail("/nic/update", mode="status", status=200, body="nohost")
        self.assertEqual(self.run_pass()[0], FIRST_PASS)
        self.assertEqual(self.run_pass()[0], [])
        self.set_key("HOLD", None)
        paths, err, _, _ = self.run_pass()
        self.assertEqual((paths, err), (FIRST_PASS, ACCEPTED % (ADDRESS, "200 good " + ADDRESS)))
        self.assertEqual(self.key("LASTIP"), ADDRESS)

    def test_hold_is_lifted_by_a_corrected_password(self):
        self.write_profile(e2e.profile(self.standin))
        self.standin.set_credentials("user", "corrected")
        # The stand-in answers a wrong password with 401 "badauth".
        paths, err, _, _ = self.run_pass()
        self.assertEqual(paths, FIRST_PASS)
        self.assertRegex(self.key("HOLD"), r" answer 401 badauth$")
        self.assertEqual(self.run_pass()[0], [])
        data = self.read_file("velmo.ini").replace(b"user:password@", b"user:corrected@")
        self.path("velmo.ini").write_bytes(data)
        paths, err, _, _ = self.run_pass()
        self.assertEqual((paths, err), (FIRST_PASS, ACCEPTED % (ADDRESS, "200 good " + ADDRESS)))
        update = self.standin.record()[-2]
        self.assertEqual(update["raw"], e2e.request_bytes(
            "/nic/update?hostname=demo.example.org&myip=" + ADDRESS, user="user", password="corrected"))
        self.assertEqual((self.key("HOLD"), self.key("LASTIP")), ("", ADDRESS))


class StatusTest(e2e.VelmoTestCase):
    def test_status_shows_profile_service_and_entries_without_passwords(self):
        s = self.standin
        update = s.url("/nic/update?hostname=%s&myip=-NEWIP-", s.user, s.password)
        hosts = [
            ("held", e2e.host_section(s, update=update % "held")),
            ("demo", e2e.host_section(s, update=update % "demo", update1=update % "demo1",
                                      CHECKIP1=s.url("/ip"), LASTIP=ADDRESS,
                                      RETRY="2030-01-01 00:00:00 (1893456000) pause 1800 s answer 200 911")),
            ("moved", e2e.host_section(s, update=update % "moved",
                                       HOLD="2026-01-02 03:04:05 urls 00000000 answer 200 nohost")),
        ]
        self.write_profile(e2e.profile(hosts=hosts))
        self.standin.fail("/nic/update", count=3, mode="status", status=200, body="badauth")
        # The pass holds "held"; "demo" waits for its RETRY; "moved" has its
        # hold lifted, since its URLs changed, and is held again.
        self.assertEqual(e2e.run(self.exe, ["-exec"], self.dir).code, 0)
        self.standin.reset()
        self.set_moved_hold()
        held = re.search(r"\r\nHOLD=(%s) urls" % TIME, self.read_file("velmo.ini").decode()).group(1)
        (self.dir / "units").mkdir()
        result = e2e.run_measured(self.exe, ["-status"], self.dir, env={"VELMO_UNIT_DIR": str(self.dir / "units"),
                                                                        "VELMO_SYSTEMCTL": ""})
        profile = str(self.path("velmo.ini"))
        if e2e.WINDOWS:
            profile = "Z:" + profile.replace("/", "\\")
        masked = update.replace(":password@", ":*****@")
        self.assertEqual((result.code, result.out), (0, (
            'Host entry held is held since %s after the answer "200 badauth": delete the key HOLD or correct '
            'the update URL.\n'
            "Profile: %s\n"
            "TIMEOUT: 60\n"
            "Service: not installed\n"
            "\n[held]\n"
            "  LASTIP=(none)\n"
            '  HOLD since %s, answer "200 badauth"\n'
            "  CHECKIP=%s\n"
            "  update=%s\n"
            "\n[demo]\n"
            "  LASTIP=%s\n"
            '  RETRY after %s (pause 1800 s), answer "200 911"\n'
            "  CHECKIP=%s\n"
            "  CHECKIP1=%s\n"
            "  update=%s\n"
            "  update1=%s\n"
            "\n[moved]\n"
            "  LASTIP=(none)\n"
            '  HOLD since 2026-01-02 03:04:05, answer "200 nohost" (lifted at the next pass: the update URLs '
            'changed)\n'
            "  CHECKIP=%s\n"
            "  update=%s\n")
            % (held, profile, held, s.url("/checkip"), masked % "held", ADDRESS,
               time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(1893456000)), s.url("/checkip"), s.url("/ip"),
               masked % "demo", masked % "demo1", s.url("/checkip"), masked % "moved")), result)
        self.assertEqual(self.standin.record(), [])

    def set_moved_hold(self):
        data = self.read_file("velmo.ini")
        start = data.index(b"[moved]")
        head, tail = data[:start], data[start:]
        tail = re.sub(rb"\r\nHOLD=[^\r\n]*\r\n", b"\r\nHOLD=2026-01-02 03:04:05 urls 00000000 answer 200 nohost\r\n", tail)
        self.path("velmo.ini").write_bytes(head + tail)


if __name__ == "__main__":
    e2e.main()
