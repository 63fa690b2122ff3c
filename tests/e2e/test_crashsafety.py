"""Crash safety of the profile: "velmo -exec" killed at random moments.

Every pass finds a new address (the stand-in's check page switches between
two addresses), so every pass that gets far enough writes LASTIP into the
profile. The pass is killed with SIGKILL after a random delay drawn over
the whole length of a pass, many times in a row. After every kill the
profile must be complete: byte for byte the profile as written with LASTIP
holding one of the two addresses (every section, key and comment in
place), and ipchange.log must hold only whole lines. At the end an
unkilled pass must still update normally.

Native Linux only (under a runner the kill would hit the runner, not the
program); skipped there.
"""

import os
import random
import re
import signal
import subprocess
import time
import unittest

import velmo_e2e as e2e

ADDRESSES = ("203.0.113.45", "198.51.100.200")
HOST = "demo.example.org"
KILLS = int(os.environ.get("VELMO_CRASH_KILLS", "150"))
HEADER_LINES = (b"IP Change Log\r", b"-------------\r")
DATED = re.compile(rb"^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] (203\.0\.113\.45|198\.51\.100\.200)\r\r$")


class CrashSafetyTest(e2e.VelmoTestCase):
    standin_options = {"address": ADDRESSES[0]}

    def setUp(self):
        if e2e.RUNNER:
            self.skipTest("native only: SIGKILL must reach the program itself")
        super().setUp()

    def template(self):
        """The profile with LASTIP as a placeholder; comments, an empty
        line, a section after the host and a continued value around it."""
        text = e2e.profile(self.standin, hostname=HOST, lastip="@LASTIP@", debug=0)
        text = text.replace(b"[demo]\r\n", b"; the host entry below is kept up to date\r\n"
                                           b"# LASTIP is written by velmo\r\n[demo]\r\n")
        text += b"\r\n[other]\r\nNOTE=a value that \\\r\ngoes on\r\nLASTIP=9.9.9.9\r\n"
        return text

    def start(self):
        return subprocess.Popen([str(self.exe), "-exec"], cwd=str(self.dir), stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def check_files(self, template, context):
        profile = self.read_file(self.exe.stem + ".ini")
        complete = [template.replace(b"@LASTIP@", a.encode()) for a in ADDRESSES]
        self.assertIn(profile, complete, "profile not whole %s:\n%r" % (context, profile))
        log = self.read_file("ipchange.log")
        if log is None:
            return
        lines = log.split(b"\n")
        self.assertEqual(lines[-1], b"", "change log ends inside a line %s" % context)
        for line in lines[:-1]:
            ok = line in HEADER_LINES or b"*" * 80 in line or DATED.match(line)
            self.assertTrue(ok, "broken change log line %r %s" % (line, context))

    def test_profile_survives_kills_at_random_moments(self):
        template = self.template()
        self.write_profile(template.replace(b"@LASTIP@", ADDRESSES[1].encode()))
        rng = random.Random(int(os.environ.get("VELMO_CRASH_SEED", "0")) or None)
        seed_note = "seed %s" % os.environ.get("VELMO_CRASH_SEED", "(random)")

        # How long a pass takes, from a few passes left alone.
        durations = []
        for i in range(3):
            self.standin.set_address(ADDRESSES[i % 2])
            start = time.monotonic()
            proc = self.start()
            self.assertEqual(proc.wait(timeout=120), 0)
            durations.append(time.monotonic() - start)
            self.check_files(template, "after a whole pass")
        span = sorted(durations)[1]  # the median: most kills land inside a pass

        killed_early = killed = 0
        for n in range(KILLS):
            self.standin.set_address(ADDRESSES[n % 2])
            delay = rng.uniform(0, span)
            proc = self.start()
            time.sleep(delay)
            if proc.poll() is None:
                proc.send_signal(signal.SIGKILL)
                killed += 1
            else:
                killed_early += 1
            proc.wait(timeout=120)
            self.check_files(template, "after kill %d at %.3f s (%s)" % (n + 1, delay, seed_note))
        print("\n%d passes killed, %d ended before their kill; a pass takes %.3f s" % (
            killed, killed_early, max(durations)))
        self.assertGreater(killed, KILLS // 3)

        # Whatever the kills left behind, a pass goes on normally.
        self.standin.reset()
        self.standin.set_address(ADDRESSES[0])
        self.write_profile(template.replace(b"@LASTIP@", ADDRESSES[1].encode()))
        result = self.run_velmo()
        self.assertEqual(result.code, 0, result)
        self.assertEqual(self.read_file(self.exe.stem + ".ini"), template.replace(b"@LASTIP@", ADDRESSES[0].encode()))
        # No copy of the profile (passwords included) stays behind: the new
        # text has no name until it is complete, and what a killed pass
        # left named is removed by the next write.
        leftovers = [p.name for p in self.dir.iterdir() if p.name.endswith(".tmp")]
        self.assertEqual(leftovers, [])


if __name__ == "__main__":
    e2e.main()
