"""A full disk: "velmo -exec" while the files it writes cannot grow.

The disk is made full for the program alone by a file size limit
(RLIMIT_FSIZE, with SIGXFSZ ignored so that a write beyond the limit fails
with EFBIG instead of ending the process): no file the program writes can
grow past the limit, whether it is ipchange.log, the debug log or the new
text of the profile. A failed write or close is a result, not the end of
the process: the pass goes on (the update is sent, the logout follows),
and nothing that was on disk before is lost. The profile is either the old
file byte for byte or the new one, never a part, and no temporary file is
left behind.

Native Linux only: under a runner (Wine) the limit would fall on the
runner's processes and the test is skipped.
"""

import os
import resource
import signal
import subprocess
import time
import unittest

import velmo_e2e as e2e

ADDRESS = "203.0.113.45"
OLD_ADDRESS = "1.2.3.4"   # shorter than the new one: the new profile is longer
HOST = "demo.example.org"
HEADER = b"IP Change Log\r\n-------------\r\n"


def limited(limit):
    """preexec_fn: no file may grow beyond limit bytes; a write that would
    gets EFBIG."""
    def apply():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return apply


def run_limited(exe, cwd, limit, timeout=120):
    start = time.monotonic()
    proc = subprocess.Popen([str(exe), "-exec"], cwd=str(cwd), stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=limited(limit))
    try:
        out, err = proc.communicate(timeout=timeout)
        code = proc.returncode
    except subprocess.TimeoutExpired:
        proc.kill()
        out, err = proc.communicate()
        code = None
    return e2e.Result(code, out, err, time.monotonic() - start)


class FullDiskTest(e2e.VelmoTestCase):
    standin_options = {"address": ADDRESS}

    def setUp(self):
        if e2e.RUNNER:
            self.skipTest("native only: the file size limit needs the program as the direct child")
        super().setUp()

    def arrange(self, padding=0, debug=1, change_log=None):
        """Writes the profile (with padding bytes of comment lines in front
        of the host section) and, when given, an existing ipchange.log.
        Returns the profile bytes."""
        data = e2e.profile(self.standin, hostname=HOST, lastip=OLD_ADDRESS, debug=debug)
        comment = b""
        while len(comment) < padding:
            comment += b"; keep this comment line, it is part of the user's profile\r\n"
        data = data.replace(b"[demo]\r\n", comment + b"[demo]\r\n")
        self.write_profile(data)
        if change_log is not None:
            self.path("ipchange.log").write_bytes(change_log)
        return data

    def profile_now(self):
        return self.read_file(self.exe.stem + ".ini")

    def updated(self, before):
        return before.replace(b"\r\nLASTIP=%s\r\n" % OLD_ADDRESS.encode(), b"\r\nLASTIP=%s\r\n" % ADDRESS.encode())

    def assert_pass_went_on(self, result):
        """Ended normally, sent the update with the address and the logout."""
        self.assertEqual(result.code, 0, result)
        self.assertNotIn(b"ERROR", result.stdout, result)
        paths = [r["path"] for r in self.standin.record()]
        self.assertEqual(paths, ["/checkip", "/nic/update", "/logout"], result)
        update = self.standin.record()[1]
        self.assertEqual(update["query"], "hostname=%s&myip=%s" % (HOST, ADDRESS))

    def assert_no_leftovers(self, allowed):
        names = sorted(p.name for p in self.dir.iterdir())
        self.assertEqual([n for n in names if n not in allowed], [], names)

    def test_change_log_at_the_limit(self):
        limit = 64 * 1024
        line = b"[2020-01-01 00:00:00] 198.51.100.7\r\r\n"
        old_log = HEADER + line * ((limit - 20 - len(HEADER)) // len(line))
        before = self.arrange(change_log=old_log)
        result = run_limited(self.exe, self.dir, limit)
        self.assert_pass_went_on(result)
        log = self.read_file("ipchange.log")
        self.assertTrue(log.startswith(old_log), "the old change log was cut")
        self.assertLessEqual(len(log), limit)
        self.assertEqual(self.profile_now(), self.updated(before))
        self.assert_no_leftovers({self.exe.name, self.exe.stem + ".ini", self.exe.stem + ".log", "ipchange.log"})

    def test_profile_that_cannot_grow(self):
        # The new profile is 5 bytes longer than the old one; the limit lets
        # 2 of them through, so the new text is cut while it is written.
        before = self.arrange(padding=20000)
        limit = len(before) + 2
        result = run_limited(self.exe, self.dir, limit)
        self.assert_pass_went_on(result)
        self.assertEqual(self.profile_now(), before, "the profile must stay whole")
        self.assertEqual(self.standin.hosts(), {HOST: ADDRESS})  # the provider accepted it
        log = self.read_file("ipchange.log")
        self.assertTrue(log.startswith(HEADER))
        self.assertIn(b"] %s\r\r\n" % ADDRESS.encode(), log)
        self.assert_no_leftovers({self.exe.name, self.exe.stem + ".ini", self.exe.stem + ".log", "ipchange.log"})

        # With room again, the next pass writes LASTIP.
        self.standin.reset()
        again = e2e.run(self.exe, ["-exec"], self.dir)
        self.assertEqual(again.code, 0, again)
        self.assertEqual(self.profile_now(), self.updated(before))

    def test_debug_log_at_the_limit(self):
        limit = 1500
        before = self.arrange()
        self.assertLess(len(before), limit)
        result = run_limited(self.exe, self.dir, limit)
        self.assert_pass_went_on(result)
        debug_log = self.read_file(self.exe.stem + ".log")
        self.assertIsNotNone(debug_log, "no debug log beside the program")
        self.assertGreater(len(debug_log), 0)
        self.assertLessEqual(len(debug_log), limit)
        self.assertEqual(self.profile_now(), self.updated(before))
        self.assertTrue(self.read_file("ipchange.log").startswith(HEADER))

    def test_nothing_can_be_written(self):
        old_log = HEADER + b"[2020-01-01 00:00:00] 198.51.100.7\r\r\n"
        before = self.arrange(change_log=old_log)
        result = run_limited(self.exe, self.dir, 0)
        self.assert_pass_went_on(result)
        self.assertEqual(self.profile_now(), before)
        self.assertEqual(self.read_file("ipchange.log"), old_log)
        self.assert_no_leftovers({self.exe.name, self.exe.stem + ".ini", self.exe.stem + ".log", "ipchange.log"})


if __name__ == "__main__":
    e2e.main()
