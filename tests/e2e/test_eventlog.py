"""Event-log entries of the Windows service under Wine's service control
manager. Wine's event log keeps nothing (reading it back is a stub); its
ReportEvent writes each string to standard error on the eventlog debug
channel. The service inherits standard error and the debug setting from the
prefix's first program, so each test starts a prefix of its own with that
output going to a file. (On Linux the entries go to syslog; the service
runtime's unit test reads them through the event-log sink.)"""

import contextlib
import os
import re
import signal
import subprocess
import time

import velmo_e2e as e2e

SOURCE_KEY = r"HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\VelmoService"


wait_for = e2e.wait_for


class EventLogTest(e2e.VelmoTestCase):
    def setUp(self):
        super().setUp()
        if not e2e.WINDOWS:
            self.skipTest("the Windows event log is the Windows build's")
        self.env = dict(os.environ, WINEPREFIX=str(self.dir / "prefix"),
                        WINEDEBUG="-all,+eventlog,fixme+advapi")
        self.errors = self.dir / "wine.err"
        # Whichever of the two starts the prefix's services hands them its
        # standard error: both write to the file (and never to a pipe that
        # the services would keep open).
        with open(self.errors, "ab") as err:
            self.keeper = subprocess.Popen([e2e.RUNNER, "cmd"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                           stderr=err, env=self.env, start_new_session=True)
            self.addCleanup(self.end_prefix)
            # Returns once the prefix has started up.
            subprocess.run([e2e.RUNNER, "cmd", "/c", "exit"], env=self.env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=err, timeout=300)

    def end_prefix(self):
        with contextlib.suppress(Exception):
            self.wine(str(self.exe), "-remove")
        self.keeper.stdin.close()
        try:
            self.keeper.wait(timeout=30)
        except subprocess.TimeoutExpired:
            os.killpg(self.keeper.pid, signal.SIGKILL)
            self.keeper.wait()
        subprocess.run(["wineserver", "-k"], env=self.env, timeout=60)

    def wine(self, *args, timeout=60):
        result = subprocess.run([e2e.RUNNER] + list(args), cwd=str(self.dir), env=self.env, capture_output=True,
                                stdin=subprocess.DEVNULL, timeout=timeout)
        return result.stdout.decode("latin-1").replace("\r\n", "\n")

    def entries(self):
        """(event id, type, text) of every entry reported so far."""
        text = self.errors.read_bytes().decode("latin-1")
        calls = re.findall(r"fixme:advapi:ReportEventA \(\w+,0x(\w+),0x\w+,0x(\w+),", text)
        lines = re.findall(r"(\w+):eventlog:ReportEventW L\"(.*)\"\n", text)
        return [(int(c[1], 16), int(c[0], 16), line[0], line[1]) for c, line in zip(calls, lines)]

    def test_service_reports_refusal_and_hold_under_its_registered_source(self):
        self.write_profile(e2e.profile(self.standin, timeout=1))
        self.standin.fail("/nic/update", count=5, mode="status", status=200, body="badauth")
        self.assertEqual(self.wine(str(self.exe), "-install"), "Dynamic DNS Service installed.\n")
        exe = "Z:" + str(self.exe).replace("/", "\\")
        self.assertEqual(self.wine("reg", "query", SOURCE_KEY),
                         "\n%s\n    EventMessageFile    REG_EXPAND_SZ    %s\n    TypesSupported    REG_DWORD    0x7\n\n"
                         % (SOURCE_KEY.replace("HKLM", "HKEY_LOCAL_MACHINE"), exe))
        self.wine("sc", "start", "VelmoService")
        self.assertTrue(wait_for(lambda: len(self.entries()) >= 2, 60), self.errors.read_bytes()[-3000:])
        # The hold keeps later passes silent: no request and no entry.
        time.sleep(2.5)
        self.assertEqual([r["path"] for r in self.standin.record()], ["/checkip", "/nic/update", "/logout"])
        self.assertEqual(self.entries(), [
            (101, 1, "err", 'Host entry demo: the provider refused the update to 203.0.113.45 with the answer '
                            '\\"200 badauth\\": the user name or password in the update URL is wrong.'),
            (102, 1, "err", 'Host entry demo: updates are held after the answer \\"200 badauth\\". Correct the '
                            'update URL or delete the key HOLD of the section to resume.'),
        ])
        self.assertRegex(self.wine(str(self.exe), "-remove"), r"Dynamic DNS Service removed\.\n$")
        self.assertEqual(self.wine("reg", "query", SOURCE_KEY), "reg: Unable to find the specified registry key\n")


if __name__ == "__main__":
    e2e.main()
