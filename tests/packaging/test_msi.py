"""The Windows installer package under Wine: install, upgrade, a refused
downgrade and uninstall, in a Wine prefix of its own.

    python3 test_msi.py --build MINGW64_BUILD_DIR

The package under test is the one the build made, velmo-<version>.msi. A
second, newer package is made from it for the upgrade: the same program
with its version resource raised by one build number, packed by scripts/msi
under that version. The prefix (<build>/wineprefix-msi) is made afresh.
"""
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import time
import unittest
from pathlib import Path

SOURCE_DIR = Path(__file__).resolve().parents[2]
ARGS = None

SERVICE_KEY = r"HKLM\SYSTEM\CurrentControlSet\Services\VelmoService"
EVENT_SOURCE_KEY = r"HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\VelmoService"
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"
INSTALL_DIR = r"C:\Program Files\Velmo"
# msiexec's exit status is the Win32 code modulo 256.
ERROR_INSTALL_FAILURE = 1603 % 256
FIXED_FILE_INFO = struct.pack("<I", 0xFEEF04BD)


def file_version(exe_bytes):
    """major.minor.build of the VS_FIXEDFILEINFO of a program's version resource."""
    at = exe_bytes.find(FIXED_FILE_INFO)
    if at < 0:
        return None
    ms, ls = struct.unpack_from("<II", exe_bytes, at + 8)
    return "%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16)


def version_text(exe_bytes, name):
    """A value of the version resource's string table (UTF-16, ASCII text)."""
    m = re.search(re.escape(name.encode("utf-16-le")) + rb"(?:\0\0)+((?:[ -~]\0)*)\0\0", exe_bytes)
    return m.group(1).decode("utf-16-le") if m else None


def with_file_version(exe_bytes, version):
    """The program with file and product version of its fixed version record set."""
    major, minor, build = (int(n) for n in version.split("."))
    at = exe_bytes.find(FIXED_FILE_INFO)
    assert at >= 0, "no version resource"
    out = bytearray(exe_bytes)
    struct.pack_into("<IIII", out, at + 8, major << 16 | minor, build << 16, major << 16 | minor, build << 16)
    return bytes(out)


def msi_property(msi, name):
    result = subprocess.run(["msiinfo", "export", str(msi), "Property"], stdout=subprocess.PIPE, text=True,
                            check=True)
    for line in result.stdout.replace("\r\n", "\n").split("\n"):
        key, _, value = line.partition("\t")
        if key == name:
            return value
    raise AssertionError("no %s in %s" % (name, msi))


class Wine:
    """Runs programs in one Wine prefix of its own."""

    def __init__(self, prefix):
        self.prefix = Path(prefix)
        self.env = dict(os.environ, WINEPREFIX=str(self.prefix), WINEDEBUG="-all")

    def boot(self):
        self.stop()
        shutil.rmtree(self.prefix, ignore_errors=True)
        self.prefix.mkdir(parents=True)
        # A persistent server before the boot, and the boot's output
        # detached: the services it leaves keep its output open, and a plain
        # wineboot leaves one service control manager.
        subprocess.run(["wineserver", "-p"], env=self.env, check=False)
        subprocess.run(["wine", "wineboot"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300, check=False)

    def stop(self):
        subprocess.run(["wineserver", "-k"], env=self.env, stderr=subprocess.DEVNULL, check=False)

    def run(self, *args, timeout=300):
        """Exit status and output (line ends LF) of a Windows program."""
        result = subprocess.run(["wine"] + list(args), env=self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=timeout)
        return result.returncode, result.stdout.decode("latin-1").replace("\r\n", "\n")

    def path(self, windows_path):
        """The Linux path of a path on the prefix's drive C:."""
        assert windows_path.startswith("C:\\")
        return self.prefix / "drive_c" / windows_path[3:].replace("\\", "/")

    def reg(self, key):
        """The values of a registry key as {name: (type, data)}; None when the key is missing."""
        code, out = self.run("reg", "query", key)
        if code != 0:
            return None
        values = {}
        for line in out.split("\n"):
            m = re.match(r"^    (\S.*?)    (REG_\w+)    (.*)$", line)
            if m:
                values[m.group(1)] = (m.group(2), m.group(3))
        return values

    def service_state(self):
        code, out = self.run("sc", "query", "VelmoService")
        m = re.search(r"STATE\s+:\s+\d+\s+(\w+)", out)
        return m.group(1) if code == 0 and m else None

    def processes(self, image):
        """Ids of the processes of this prefix that run the given Windows program."""
        found = []
        for proc in Path("/proc").iterdir():
            if not proc.name.isdigit():
                continue
            try:
                cmdline = (proc / "cmdline").read_bytes().split(b"\0")[0].decode("latin-1").strip()
                environ = (proc / "environ").read_bytes().split(b"\0")
            except OSError:
                continue
            if cmdline.lower() == image.lower() and ("WINEPREFIX=%s" % self.prefix).encode() in environ:
                found.append(int(proc.name))
        return found


class MsiTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        build = Path(ARGS.build).resolve()
        cache = (build / "CMakeCache.txt").read_text()
        cls.version = re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(.*)$", cache, re.M).group(1)
        cls.old_msi = build / ("velmo-%s.msi" % cls.version)
        if not cls.old_msi.exists():
            raise AssertionError("%s was not built: are wixl and msibuild installed?" % cls.old_msi)
        cls.old_exe = (build / "velmo.exe").read_bytes()
        major, minor, patch = cls.version.split(".")
        cls.new_version = "%s.%s.%d" % (major, minor, int(patch) + 1)
        work = build / "scratch" / "msi"
        shutil.rmtree(work, ignore_errors=True)
        work.mkdir(parents=True)
        cls.new_exe = with_file_version(cls.old_exe, cls.new_version)
        (work / "velmo.exe").write_bytes(cls.new_exe)
        cls.new_msi = work / ("velmo-%s.msi" % cls.new_version)
        subprocess.run([sys.executable, str(SOURCE_DIR / "scripts" / "msi"), "--exe", str(work / "velmo.exe"),
                        "--version", cls.new_version, "-o", str(cls.new_msi)], check=True)
        cls.wine = Wine(build / "wineprefix-msi")
        cls.wine.boot()

    @classmethod
    def tearDownClass(cls):
        cls.wine.stop()

    def msiexec(self, *args):
        return self.wine.run("msiexec", *args, "/qn")[0]

    def package_path(self, msi):
        return "Z:" + str(Path(msi).resolve()).replace("/", "\\")

    def wait_running(self):
        deadline = time.monotonic() + 30
        while self.wine.service_state() != "RUNNING" and time.monotonic() < deadline:
            time.sleep(0.5)
        return self.wine.service_state()

    def assertInstalled(self, exe, product_code, version):
        """The service with automatic start, running the given program; the event-log source."""
        exe_path = INSTALL_DIR + r"\velmo.exe"
        self.assertEqual(self.wine.path(exe_path).read_bytes(), exe)
        service = self.wine.reg(SERVICE_KEY)
        self.assertIsNotNone(service, "the service is not registered")
        # Wine's msi writes ImagePath without quotes; Windows Installer quotes it.
        self.assertIn(service["ImagePath"][1], (exe_path, '"%s"' % exe_path))
        self.assertEqual({k: service[k] for k in ("DisplayName", "Start", "Type", "ObjectName", "ErrorControl")},
                         {"DisplayName": ("REG_SZ", "Dynamic DNS Service"),
                          "Start": ("REG_DWORD", "0x2"),  # SERVICE_AUTO_START
                          "Type": ("REG_DWORD", "0x10"),  # SERVICE_WIN32_OWN_PROCESS
                          "ObjectName": ("REG_SZ", "LocalSystem"),
                          "ErrorControl": ("REG_DWORD", "0x1")})
        self.assertEqual(self.wait_running(), "RUNNING")
        running = self.wine.processes(exe_path)
        self.assertEqual(len(running), 1, running)
        self.assertEqual(self.wine.reg(EVENT_SOURCE_KEY),
                         {"EventMessageFile": ("REG_EXPAND_SZ", exe_path), "TypesSupported": ("REG_DWORD", "0x7")})
        entry = self.wine.reg(UNINSTALL_KEY + "\\" + product_code)
        self.assertIsNotNone(entry, "not among the installed programs")
        self.assertEqual((entry["DisplayName"], entry["DisplayVersion"]), (("REG_SZ", "Velmo"), ("REG_SZ", version)))
        return running[0]

    def test_package_version_is_the_program_version(self):
        self.assertEqual(msi_property(self.old_msi, "ProductVersion"), self.version)
        self.assertEqual(file_version(self.old_exe), self.version)
        self.assertEqual([version_text(self.old_exe, n) for n in ("FileVersion", "ProductVersion")],
                         [self.version, self.version])
        self.assertEqual(msi_property(self.new_msi, "ProductVersion"), self.new_version)
        self.assertNotEqual(msi_property(self.old_msi, "ProductCode"), msi_property(self.new_msi, "ProductCode"))
        self.assertEqual(msi_property(self.old_msi, "UpgradeCode"), msi_property(self.new_msi, "UpgradeCode"))

    def test_install_upgrade_refused_downgrade_uninstall(self):
        old_code = msi_property(self.old_msi, "ProductCode")
        new_code = msi_property(self.new_msi, "ProductCode")
        ini = self.wine.path(INSTALL_DIR + r"\velmo.ini")
        sample = (SOURCE_DIR / "packaging" / "velmo.ini").read_bytes().replace(b"\n", b"\r\n")

        # Install: the service starts at once and at every boot.
        self.assertEqual(self.msiexec("/i", self.package_path(self.old_msi)), 0)
        first = self.assertInstalled(self.old_exe, old_code, self.version)
        self.assertEqual(ini.read_bytes(), sample)

        # Upgrade: the old version goes, the new program runs, the edited
        # profile keeps its bytes. It runs while the service waits for its
        # first pass (TIMEOUT=60 in the sample): Wine's msi asks a service to
        # stop but does not wait for it, so a pass in progress would make
        # the new service's installation fail here.
        edited = sample.replace(b"\r\nTIMEOUT=60\r\n", b"\r\nTIMEOUT=300\r\n") + b"; my own line\r\n"
        self.assertNotEqual(edited, sample)
        ini.write_bytes(edited)
        self.assertEqual(self.msiexec("/i", self.package_path(self.new_msi)), 0)
        second = self.assertInstalled(self.new_exe, new_code, self.new_version)
        self.assertNotEqual(second, first, "the service was not restarted")
        self.assertIsNone(self.wine.reg(UNINSTALL_KEY + "\\" + old_code), "the old version is still installed")
        self.assertEqual(ini.read_bytes(), edited)

        # Downgrade: refused; the installed version keeps running.
        self.assertEqual(self.msiexec("/i", self.package_path(self.old_msi)), ERROR_INSTALL_FAILURE)
        self.assertEqual(self.assertInstalled(self.new_exe, new_code, self.new_version), second)
        self.assertIsNone(self.wine.reg(UNINSTALL_KEY + "\\" + old_code))
        self.assertEqual(ini.read_bytes(), edited)

        # Uninstall: service, event-log source and program go; the profile stays.
        self.assertEqual(self.msiexec("/x", new_code), 0)
        self.assertIsNone(self.wine.reg(SERVICE_KEY), "the service is still registered")
        self.assertIsNone(self.wine.reg(EVENT_SOURCE_KEY), "the event-log source is still registered")
        self.assertIsNone(self.wine.reg(UNINSTALL_KEY + "\\" + new_code))
        self.assertFalse(self.wine.path(INSTALL_DIR + r"\velmo.exe").exists())
        self.assertEqual(self.wine.processes(INSTALL_DIR + r"\velmo.exe"), [])
        self.assertEqual(ini.read_bytes(), edited)


if __name__ == "__main__":
    p = argparse.ArgumentParser()
    p.add_argument("--build", required=True)
    ARGS, rest = p.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
