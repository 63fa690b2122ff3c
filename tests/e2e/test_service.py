"""The service host end to end: installation, removal and a service run under
the system's service control manager (Windows build, under Wine, in the
runner's prefix), the systemd unit and a run under a stand-in service
manager's notification socket (native build; the unit folder and systemctl
are stand-ins in the test folder), and the console modes stopped by Ctrl+C
(both builds)."""

import contextlib
import faulthandler
import os
import re
import shutil
import signal
import socket
import subprocess
import time
from pathlib import Path

import velmo_e2e as e2e

ADDRESS = "203.0.113.45"
INSTALLED = "Dynamic DNS Service installed.\n"
REMOVED = "Dynamic DNS Service removed.\n"
USAGE = ("Velmo -install          to install the service\n"
         "Velmo -remove           to remove the service\n"
         "Velmo -debug <params>   to run as a console app for debugging\n"
         "Velmo -exec  <params>   to execute the service kernel function\n"
         "Velmo -status           to show the profile, the service and the host entries\n"
         "\nStartServiceCtrlDispatcher being called.\n"
         "This may take several seconds.  Please wait.\n")
FIRST_PASS = ["/checkip", "/nic/update", "/logout"]


wait_for = e2e.wait_for


@contextlib.contextmanager
def environment(**variables):
    """Sets environment variables (None removes one) for the programs
    started inside the block."""
    saved = {k: os.environ.get(k) for k in variables}
    try:
        for k, v in variables.items():
            if v is None:
                os.environ.pop(k, None)
            else:
                os.environ[k] = str(v)
        yield
    finally:
        for k, v in saved.items():
            if v is None:
                os.environ.pop(k, None)
            else:
                os.environ[k] = v


class Background:
    """The program running in the background (through the runner when one
    was given), in its own session."""

    def __init__(self, exe, args, cwd, **env):
        cmd = ([e2e.RUNNER] if e2e.RUNNER else []) + [str(exe)] + list(args)
        self.start = time.monotonic()
        with environment(**env):
            self.proc = subprocess.Popen(cmd, cwd=str(cwd), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE, start_new_session=True)

    def running(self):
        return self.proc.poll() is None

    def signal(self, sig):
        """Sends sig to the program's process only (never to a Wine server
        the program may have started)."""
        self.proc.send_signal(sig)

    def finish(self, timeout):
        """Waits for the end; kills the whole session after timeout seconds
        (code None then)."""
        try:
            out, err = self.proc.communicate(timeout=timeout)
            code = self.proc.returncode
        except subprocess.TimeoutExpired:
            self.kill()
            try:
                out, err = self.proc.communicate(timeout=10)
            except subprocess.TimeoutExpired:
                # Something the program started holds its output open.
                out, err = b"", b""
                self.proc.stdout.close()
                self.proc.stderr.close()
            code = None
        return e2e.Result(code, out, err, time.monotonic() - self.start)

    def kill(self):
        if self.running():
            with contextlib.suppress(ProcessLookupError):
                os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()


def run(exe, args, cwd, timeout=60, **env):
    """Runs the program to its end, at most timeout seconds."""
    return Background(exe, args, cwd, **env).finish(timeout)


def wine_environment():
    """WINEPREFIX and WINEDEBUG as the runner sets them: the prefix is the
    build tree's, found from the program's folder upwards."""
    prefix = os.environ.get("WINEPREFIX")
    if not prefix:
        build = next((d for d in Path(e2e.VELMO).parents if (d / "CMakeCache.txt").is_file()), Path.cwd())
        prefix = str(build / "wineprefix")
    return {"WINEPREFIX": prefix, "WINEDEBUG": os.environ.get("WINEDEBUG", "-all")}


KEEPER = None


def setUpModule():
    """Under Wine: a console that waits for input keeps the prefix up while
    the tests run, since Wine ends its services (and so ours) once no
    ordinary program of the prefix runs. It is started before any other
    program of these tests and with its output going nowhere, so that a Wine
    server and services it may start never hold a test's output open."""
    global KEEPER
    # A hang shows where it is, well before the test's time runs out.
    faulthandler.dump_traceback_later(780, exit=True)
    if not e2e.WINDOWS:
        return
    with environment(**wine_environment()):
        KEEPER = subprocess.Popen([e2e.RUNNER, "cmd"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, start_new_session=True)
        # Returns once the prefix has started up.
        subprocess.run([e2e.RUNNER, "cmd", "/c", "exit"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=300)


def tearDownModule():
    if KEEPER is None:
        return
    KEEPER.stdin.close()
    try:
        KEEPER.wait(timeout=30)
    except subprocess.TimeoutExpired:
        os.killpg(KEEPER.pid, signal.SIGKILL)
        KEEPER.wait()


class ServiceTestCase(e2e.VelmoTestCase):
    def paths(self):
        return [r["path"] for r in self.standin.record()]

    def wait_for_passes(self, count, seconds=60):
        """Waits until the stand-in has seen the first pass (check, update,
        logout) and count - 1 check requests of later passes."""
        wanted = len(FIRST_PASS) + count - 1

        def enough():
            paths = self.paths()
            return paths if len(paths) >= wanted else None

        paths = wait_for(enough, seconds)
        self.assertIsNotNone(paths, "passes seen: %r" % self.paths())
        self.assertEqual(paths[:wanted], FIRST_PASS + ["/checkip"] * (count - 1))

    def start(self, *args, **env):
        proc = Background(self.exe, args, self.dir, **env)
        self.addCleanup(proc.kill)
        return proc


class ConsoleModeTest(ServiceTestCase):
    def test_debug_runs_passes_until_ctrl_c(self):
        # Ctrl+C comes as SIGINT (Wine turns it into the console's Ctrl+C
        # event); natively SIGQUIT stands for Ctrl+Break.
        signals = [signal.SIGINT] + ([] if e2e.WINDOWS else [signal.SIGQUIT])
        for sig in signals:
            with self.subTest(signal=sig.name):
                self.standin.reset()
                self.write_profile(e2e.profile(self.standin, timeout=1))
                proc = self.start("-debug")
                self.wait_for_passes(2)
                proc.signal(sig)
                result = proc.finish(60)
                self.assertEqual(result.code, 0, result)
                self.assertEqual(result.out, "Debugging Dynamic DNS Service.\nStopping Dynamic DNS Service.\n")
                self.assertIn(b"LASTIP=%s\r\n" % ADDRESS.encode(), self.read_file("velmo.ini"))

    def test_ctrl_c_does_not_cut_an_exec_pass_short(self):
        # The check page answers 3 seconds late; Ctrl+C comes in between.
        self.standin.fail("/checkip", count=1, mode="delay", seconds=3)
        self.write_profile(e2e.profile(self.standin))
        proc = self.start("-exec")
        self.assertTrue(wait_for(lambda: self.paths() == ["/checkip"], 60), self.paths())
        proc.signal(signal.SIGINT)
        result = proc.finish(60)
        self.assertEqual(result.code, 0, result)
        self.assertEqual(result.out, "Executing Dynamic DNS Service.\nStopping Dynamic DNS Service.\n")
        self.assertEqual(self.paths(), FIRST_PASS)
        self.assertIn(b"LASTIP=%s\r\n" % ADDRESS.encode(), self.read_file("velmo.ini"))


class ServiceControlManagerTest(ServiceTestCase):
    """The Windows service under the service control manager of Wine, in the
    prefix that the runner uses."""

    def setUp(self):
        super().setUp()
        if not e2e.WINDOWS:
            self.skipTest("the Windows service control manager is the Windows build's")
        self.env = wine_environment()
        prefix = self.env["WINEPREFIX"]

        # The service's current directory is the system's folder, not the
        # program's: its change log is written there.
        drive = Path(prefix) / "drive_c" / "windows"
        self.foreign_logs = [p for p in (drive / "ipchange.log", drive / "system32" / "ipchange.log")
                             if not p.exists()]
        self.addCleanup(self.remove_foreign_logs)

        # Left over from an earlier run that was killed.
        self.velmo("-remove")
        self.addCleanup(self.remove_service)

    def remove_foreign_logs(self):
        for p in self.foreign_logs:
            with contextlib.suppress(FileNotFoundError):
                p.unlink()

    def remove_service(self):
        """Always leaves the prefix without the service, even after a failure."""
        if self.state() is None:
            return
        self.velmo("-remove", timeout=120)
        if self.state() is not None:
            self.wine("sc", "stop", "VelmoService")
            self.wine("sc", "delete", "VelmoService")

    def wine(self, *args, timeout=60):
        return run(args[0], args[1:], self.dir, timeout, **self.env)

    def velmo(self, *args, timeout=60):
        return run(self.exe, args, self.dir, timeout, **self.env)

    def state(self):
        """The service's state number from the service control manager,
        None when it is not installed."""
        m = re.search(r"STATE\s*:\s*(\d+)", self.wine("sc", "query", "VelmoService").out)
        return int(m.group(1)) if m else None

    def image_path(self):
        """The command line the service control manager starts."""
        out = self.wine("reg", "query", r"HKLM\System\CurrentControlSet\Services\VelmoService",
                        "/v", "ImagePath").out
        m = re.search(r"ImagePath\s+REG_\w+\s+(.*?)\r?$", out, re.M)
        return m.group(1) if m else None

    def test_install_start_pass_and_remove(self):
        self.write_profile(e2e.profile(self.standin, timeout=1))

        result = self.velmo("-install")
        self.assertEqual((result.code, result.out), (0, INSTALLED), result)
        self.assertEqual(self.state(), 1)  # stopped
        # The program's path is registered in double quotes.
        windows_path = self.wine("winepath", "-w", str(self.exe)).out.strip()
        self.assertEqual(self.image_path(), '"%s"' % windows_path)
        # Not running: no stopping line.
        result = self.velmo("-remove")
        self.assertEqual((result.code, result.out), (0, REMOVED), result)
        self.assertIsNone(self.state())
        result = self.velmo("-remove")
        self.assertEqual(result.code, 0, result)
        self.assertRegex(result.out, r"^OpenService failed - \S.* \(0x424\)\n$")

        result = self.velmo("/INSTALL")
        self.assertEqual((result.code, result.out), (0, INSTALLED), result)
        result = self.velmo("-Install")
        self.assertEqual(result.code, 0, result)
        self.assertRegex(result.out, r"^CreateService failed - \S.* \(0x431\)\n$")

        result = self.wine("sc", "start", "VelmoService")
        self.assertEqual(result.code, 0, result)
        self.assertTrue(wait_for(lambda: self.state() == 4, 60), "not running: %r" % self.state())
        self.wait_for_passes(2)
        self.assertIn(b"LASTIP=%s\r\n" % ADDRESS.encode(), self.read_file("velmo.ini"))

        result = self.velmo("-remove", timeout=120)
        self.assertEqual(result.code, 0, result)
        self.assertRegex(result.out, r"^Stopping Dynamic DNS Service\.\.*\n"
                                     r"Dynamic DNS Service stopped\.\n" + re.escape(REMOVED) + "$")
        self.assertIsNone(self.state())
        # The service process has ended: no further passes.
        seen = len(self.paths())
        time.sleep(2.5)
        self.assertEqual(len(self.paths()), seen)
        self.assertIsNone(KEEPER.poll(), "the console that keeps the prefix up has ended")

    def test_stop_during_a_silent_check_page_ends_within_5_seconds(self):
        self.standin.fail("/checkip", count=1, mode="hang", seconds=120)
        self.write_profile(e2e.profile(self.standin, timeout=1))
        self.assertEqual(self.velmo("-install").out, INSTALLED)
        self.assertEqual(self.wine("sc", "start", "VelmoService").code, 0)
        self.assertTrue(wait_for(lambda: self.paths() == ["/checkip"], 60), self.paths())
        stopping = time.monotonic()
        self.wine("sc", "stop", "VelmoService")
        self.assertTrue(wait_for(lambda: self.state() == 1, 10, step=0.1), "state %r" % self.state())
        self.assertLess(time.monotonic() - stopping, 5.0)
        self.assertEqual(self.paths(), ["/checkip"])
        self.assertNotIn(b"LASTIP", self.read_file("velmo.ini"))


SYSTEMCTL = r"""#!/bin/sh
# Stands in for systemctl: notes its arguments; is-active answers the first
# line of "states" (which is used up while more lines follow), stop fails
# when "stop-fails" exists.
here=$(dirname "$0")
echo "$*" >> "$here/systemctl.calls"
case " $* " in
*" is-active "*)
    state=inactive
    if [ -s "$here/states" ]; then
        state=$(head -n 1 "$here/states")
        [ "$(wc -l < "$here/states")" -gt 1 ] && sed -i 1d "$here/states"
    fi
    echo "$state"
    [ "$state" = active ] && exit 0
    exit 3 ;;
*" stop "*)
    [ -e "$here/stop-fails" ] && exit 1
    exit 0 ;;
esac
exit 0
"""

STARTING = "STATUS=Starting\nEXTEND_TIMEOUT_USEC=3000000"
READY = "READY=1\nSTATUS=Running"
STOPPING = "STOPPING=1\nSTATUS=Stopping"
STOPPED = "STATUS=Stopped"


class SystemdTest(ServiceTestCase):
    """The service as a systemd unit: the unit folder and systemctl are
    stand-ins in the test folder, so the system's systemd is never touched."""

    def setUp(self):
        super().setUp()
        if e2e.WINDOWS:
            self.skipTest("systemd units are the native build's")
        self.units = self.dir / "units"
        self.units.mkdir()
        self.systemctl = self.dir / "systemctl"
        self.systemctl.write_text(SYSTEMCTL)
        self.systemctl.chmod(0o755)
        self.unit = self.units / "VelmoService.service"

    def velmo(self, *args, unit_dir=None):
        return run(self.exe, args, self.dir, 60, VELMO_UNIT_DIR=unit_dir or self.units,
                   VELMO_SYSTEMCTL=self.systemctl, NOTIFY_SOCKET=None)

    def calls(self):
        """The stand-in systemctl's calls since the last look."""
        path = self.dir / "systemctl.calls"
        text = path.read_text() if path.exists() else ""
        path.unlink(missing_ok=True)
        return text.splitlines()

    def expected_unit(self):
        exe = str(self.exe)
        self.assertRegex(exe, r"^[A-Za-z0-9/._+,:@=-]+$", "the unit would quote this path")
        return ("[Unit]\nDescription=Dynamic DNS Service\n"
                "Wants=network-online.target\nAfter=network-online.target\n\n[Service]\nType=notify\n"
                "ExecStart=%s\nWorkingDirectory=%s\n\n[Install]\nWantedBy=multi-user.target\n"
                % (exe, self.dir)).encode()

    def test_install_writes_the_unit_and_remove_deletes_it(self):
        result = self.velmo("-install")
        self.assertEqual((result.code, result.out), (0, INSTALLED), result)
        self.assertEqual(self.unit.read_bytes(), self.expected_unit())
        self.assertEqual(self.calls(), ["--no-ask-password daemon-reload"])

        result = self.velmo("-install")
        self.assertEqual(result.out, "CreateService failed - The specified service already exists. (0x431)\n")
        self.assertEqual(self.unit.read_bytes(), self.expected_unit())
        self.assertEqual(self.calls(), [])

        # Not running: no stopping line.
        result = self.velmo("-remove")
        self.assertEqual((result.code, result.out), (0, REMOVED), result)
        self.assertFalse(self.unit.exists())
        self.assertEqual(self.calls(), ["--no-ask-password is-active VelmoService.service",
                                        "--no-ask-password daemon-reload"])
        result = self.velmo("-remove")
        self.assertEqual(result.out, "OpenService failed - The specified service does not exist as an "
                                     "installed service. (0x424)\n")

        for install, remove in (("/INSTALL", "/Remove"), ("-Install", "-REMOVE")):
            with self.subTest(install=install, remove=remove):
                self.assertEqual(self.velmo(install).out, INSTALLED)
                self.assertTrue(self.unit.exists())
                self.assertEqual(self.velmo(remove).out, REMOVED)
                self.assertFalse(self.unit.exists())

    def test_remove_stops_a_running_service(self):
        stopping = "Stopping Dynamic DNS Service."
        cases = [
            # is-active answers in turn, stop fails, output
            (["active", "deactivating", "deactivating", "inactive"], False,
             stopping + ".\nDynamic DNS Service stopped.\n" + REMOVED),
            (["active", "inactive"], False, stopping + "\nDynamic DNS Service stopped.\n" + REMOVED),
            (["active", "deactivating", "active"], False,
             stopping + "\nDynamic DNS Service failed to stop.\n" + REMOVED),
            # The stop is refused: removal goes on without a word about it.
            (["active"], True, REMOVED),
        ]
        for states, stop_fails, expected in cases:
            with self.subTest(states=states, stop_fails=stop_fails):
                self.assertEqual(self.velmo("-install").out, INSTALLED)
                (self.dir / "states").write_text("\n".join(states) + "\n")
                flag = self.dir / "stop-fails"
                if stop_fails:
                    flag.touch()
                else:
                    flag.unlink(missing_ok=True)
                self.calls()
                result = self.velmo("-remove")
                self.assertEqual((result.code, result.out), (0, expected), result)
                self.assertFalse(self.unit.exists())
                calls = self.calls()
                self.assertEqual(calls[:2], ["--no-ask-password is-active VelmoService.service",
                                             "--no-ask-password --no-block stop VelmoService.service"])
                self.assertEqual(calls[-1], "--no-ask-password daemon-reload")

    def test_missing_unit_folder(self):
        missing = self.dir / "missing"
        for command in ("-install", "-remove"):
            with self.subTest(command=command):
                result = self.velmo(command, unit_dir=missing)
                self.assertEqual((result.code, result.out),
                                 (0, "OpenSCManager failed - The system cannot find the path specified. (0x3)\n"))
        self.assertFalse(missing.exists())

    def test_install_path_must_fit_the_buffer(self):
        # The program's path is read into 512 bytes: 511 characters fit,
        # a longer path is not registered cut short.
        for length, fits in ((511, True), (512, False)):
            with self.subTest(length=length):
                folder = self.dir / ("fit" if fits else "cut")
                while length - len(str(folder)) - 1 > 255:
                    folder = folder / ("d" * 199)
                folder.mkdir(parents=True)
                exe = folder / ("v" * (length - len(str(folder)) - 1))
                self.assertEqual(len(str(exe)), length)
                shutil.copy2(self.exe, exe)
                result = run(exe, ["-install"], self.dir, 60, VELMO_UNIT_DIR=self.units,
                             VELMO_SYSTEMCTL=self.systemctl)
                if fits:
                    self.assertEqual(result.out, INSTALLED)
                    self.assertIn(("ExecStart=%s\n" % exe).encode(), self.unit.read_bytes())
                    self.unit.unlink()
                else:
                    self.assertEqual(result.out, "Unable to install Dynamic DNS Service - The data area passed "
                                                 "to a system call is too small. (0x7a)\n")
                    self.assertFalse(self.unit.exists())

    def notify_socket(self):
        """The service manager's end of the notification socket (an abstract
        name) and the name for NOTIFY_SOCKET."""
        s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.addCleanup(s.close)
        name = "velmo-e2e-%d-%s" % (os.getpid(), self._testMethodName)
        s.bind("\0" + name)
        return s, "@" + name

    @staticmethod
    def receive(s, seconds):
        s.settimeout(seconds)
        try:
            return s.recv(4096).decode("latin-1")
        except socket.timeout:
            return None

    def start_service(self):
        s, name = self.notify_socket()
        proc = self.start(NOTIFY_SOCKET=name, VELMO_UNIT_DIR=self.units, VELMO_SYSTEMCTL=self.systemctl)
        self.assertEqual([self.receive(s, 30) for _ in range(6)], [STARTING] * 5 + [READY])
        return s, proc

    def test_service_runs_passes_and_stops_on_sigterm(self):
        self.write_profile(e2e.profile(self.standin, timeout=1))
        s, proc = self.start_service()
        self.wait_for_passes(2)
        proc.signal(signal.SIGTERM)
        self.assertEqual(self.receive(s, 30), STOPPING)
        self.assertEqual(self.receive(s, 30), STOPPED)
        result = proc.finish(30)
        self.assertEqual(result.code, 0, result)
        # The usage is printed under a service manager too.
        self.assertEqual(result.out, USAGE)
        self.assertIn(b"LASTIP=%s\r\n" % ADDRESS.encode(), self.read_file("velmo.ini"))
        self.assertIn(ADDRESS.encode() + b"\r\r\n", self.read_file("ipchange.log"))
        self.assertEqual(self.calls(), [])

    def test_stop_during_a_silent_check_page_ends_within_5_seconds(self):
        # The check page takes the request and never answers.
        self.standin.fail("/checkip", count=1, mode="hang", seconds=120)
        self.write_profile(e2e.profile(self.standin, timeout=1))
        s, proc = self.start_service()
        self.assertTrue(wait_for(lambda: self.paths() == ["/checkip"], 30), self.paths())
        stopping = time.monotonic()
        proc.signal(signal.SIGTERM)
        self.assertEqual(self.receive(s, 2), STOPPING)
        self.assertEqual(self.receive(s, 5), STOPPED)
        result = proc.finish(5)
        self.assertLess(time.monotonic() - stopping, 5.0)
        self.assertEqual(result.code, 0, result)
        # The pass was cut short and wrote nothing; no other pass followed.
        self.assertEqual(self.paths(), ["/checkip"])
        self.assertNotIn(b"LASTIP", self.read_file("velmo.ini"))
        self.assertIsNone(self.read_file("ipchange.log"))

if __name__ == "__main__":
    e2e.main()
