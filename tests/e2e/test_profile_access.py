"""The profile as other users and large files leave it: "velmo -exec" writes
LASTIP into a profile it may write but not replace, keeps the owner of a
profile it replaces, and reads a profile of the largest size in bounded
memory.

The tests about users run the native program as root and drop to the user
"nobody" (setpriv) where a test needs another user; they are skipped where
that is not possible, and under a runner (Wine has no POSIX owners).
"""

import os
import pwd
import resource
import shutil
import signal
import subprocess
import time
import unittest

import velmo_e2e as e2e

ADDRESS = "203.0.113.45"
OLD_ADDRESS = "1.2.3.4"   # shorter than the new one: the new profile is longer
HOST = "demo.example.org"


def nobody():
    """(uid, gid) of the user nobody, or None."""
    try:
        entry = pwd.getpwnam("nobody")
    except KeyError:
        return None
    return entry.pw_uid, entry.pw_gid


def sanitized(exe):
    """True for a program built with AddressSanitizer."""
    return b"__asan_init" in exe.read_bytes()


def open_to_others(path):
    """True when every folder above path may be passed through by others."""
    path = os.path.abspath(path)
    while True:
        if not os.stat(path).st_mode & 0o001:
            return False
        parent = os.path.dirname(path)
        if parent == path:
            return True
        path = parent


class ProfileAccessTest(e2e.VelmoTestCase):
    standin_options = {"address": ADDRESS}

    def native_root(self):
        if e2e.RUNNER:
            self.skipTest("native only: POSIX owners and users")
        if os.geteuid() != 0 or nobody() is None or shutil.which("setpriv") is None:
            self.skipTest("needs root, the user nobody and setpriv")

    def arrange(self):
        data = e2e.profile(self.standin, hostname=HOST, lastip=OLD_ADDRESS)
        self.write_profile(data)
        return data

    def profile_path(self):
        return self.path(self.exe.stem + ".ini")

    def updated(self, before):
        return before.replace(b"LASTIP=%s\r\n" % OLD_ADDRESS.encode(), b"LASTIP=%s\r\n" % ADDRESS.encode())

    def run_as_nobody(self, file_limit=None):
        uid, gid = nobody()

        def limit():
            if file_limit is not None:
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                resource.setrlimit(resource.RLIMIT_FSIZE, (file_limit, file_limit))
        cmd = ["setpriv", "--reuid=%d" % uid, "--regid=%d" % gid, "--clear-groups", str(self.exe), "-exec"]
        start = time.monotonic()
        proc = subprocess.run(cmd, cwd=str(self.dir), stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=120, preexec_fn=limit)
        return e2e.Result(proc.returncode, proc.stdout, proc.stderr, time.monotonic() - start)

    def test_profile_in_a_folder_of_another_user_gets_its_lastip(self):
        # The folder belongs to root and only root may create files in it;
        # the profile belongs to nobody, who runs the program. No new file
        # can be made beside the profile: it is written in place.
        self.native_root()
        if not open_to_others(self.dir):
            self.skipTest("the test folder cannot be reached by other users")
        uid, gid = nobody()
        before = self.arrange()
        os.chmod(self.dir, 0o755)
        os.chown(self.profile_path(), uid, gid)
        os.chmod(self.profile_path(), 0o644)

        # The in-place write fails part way (the file may not grow past 2
        # bytes more than it has): the old text is put back whole.
        result = self.run_as_nobody(file_limit=len(before) + 2)
        self.assertEqual(result.code, 0, result)
        self.assertEqual([r["path"] for r in self.standin.record()], ["/checkip", "/nic/update", "/logout"])
        self.assertEqual(self.profile_path().read_bytes(), before)

        self.standin.reset()
        result = self.run_as_nobody()
        self.assertEqual(result.code, 0, result)
        self.assertEqual(self.profile_path().read_bytes(), self.updated(before))
        status = os.stat(self.profile_path())
        self.assertEqual((status.st_uid, status.st_gid, status.st_mode & 0o7777), (uid, gid, 0o644))
        self.assertEqual(sorted(p.name for p in self.dir.iterdir()), [self.exe.name, self.profile_path().name])

        # The next pass finds LASTIP and sends no update.
        self.standin.reset()
        result = self.run_as_nobody()
        self.assertEqual(result.code, 0, result)
        self.assertEqual([r["path"] for r in self.standin.record()], ["/checkip"])

    def test_replaced_profile_keeps_its_owner_group_and_mode(self):
        # root runs the pass; the profile belongs to a service account.
        self.native_root()
        uid, gid = nobody()
        before = self.arrange()
        os.chown(self.profile_path(), uid, gid)
        os.chmod(self.profile_path(), 0o640)
        inode = os.stat(self.profile_path()).st_ino
        result = self.run_velmo()
        self.assertEqual(result.code, 0, result)
        self.assertEqual(self.profile_path().read_bytes(), self.updated(before))
        status = os.stat(self.profile_path())
        self.assertNotEqual(status.st_ino, inode, "replaced by a new file, not written in place")
        self.assertEqual((status.st_uid, status.st_gid, status.st_mode & 0o7777), (uid, gid, 0o640))

    def test_largest_profile_is_read_and_written_in_bounded_memory(self):
        # 4 MB of one-line sections: the pass reads them all and writes
        # LASTIP; its memory grows with the file by a small multiple only.
        if e2e.RUNNER:
            self.skipTest("native only: the peak of the program's own process")
        env = {"ASAN_OPTIONS": "quarantine_size_mb=16:" + os.environ.get("ASAN_OPTIONS", "")}
        before = self.arrange()
        normal = e2e.run_measured(self.exe, ["-exec"], self.dir, env=env)
        self.assertEqual(normal.code, 0, normal)

        sections = b"".join(b"[Sec%06d]\r\n" % i for i in range(290000))
        big = before + sections
        self.assertLess(len(big), 4 * 1024 * 1024)
        self.write_profile(big)
        self.standin.reset()
        result = e2e.run_measured(self.exe, ["-exec"], self.dir, env=env)
        self.assertEqual(result.code, 0, result)
        self.assertEqual(self.profile_path().read_bytes(), self.updated(before) + sections)
        grown_kb = result.peak_rss_kb - normal.peak_rss_kb
        print("\npeak %d KiB, normal pass %d KiB, profile %d KiB" % (
            result.peak_rss_kb, normal.peak_rss_kb, len(big) // 1024))
        # The program keeps some 130 bytes per section (its keyed lists), 10
        # times the 13 bytes of a section here. Under AddressSanitizer every
        # small block costs some 50 bytes more.
        factor = 48 if sanitized(self.exe) else 16
        self.assertLessEqual(grown_kb * 1024, factor * len(big), "peak %d KiB over a normal pass" % grown_kb)


if __name__ == "__main__":
    e2e.main()
