"""cmake --install of the native build: the program and the sample profile
under one folder, a profile the user has edited kept on a second install.

    python3 test_install.py --cmake CMAKE --build BUILD_DIR --velmo PROGRAM

Installs into scratch folders below the build folder (scratch/install).
"""
import argparse
import os
import re
import shutil
import stat
import subprocess
import sys
import unittest
from pathlib import Path

SOURCE_DIR = Path(__file__).resolve().parents[2]
SAMPLE = SOURCE_DIR / "packaging" / "velmo.ini"
ARGS = None


class InstallTest(unittest.TestCase):
    def setUp(self):
        self.scratch = Path(ARGS.build).resolve() / "scratch" / "install" / self._testMethodName
        shutil.rmtree(self.scratch, ignore_errors=True)
        self.scratch.mkdir(parents=True)
        self.program = Path(ARGS.velmo).read_bytes()

    def install(self, prefix=None, destdir=None):
        cmd = [ARGS.cmake, "--install", ARGS.build]
        if prefix is not None:
            cmd += ["--prefix", str(prefix)]
        env = dict(os.environ)
        env.pop("DESTDIR", None)
        if destdir is not None:
            env["DESTDIR"] = str(destdir)
        result = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                timeout=120)
        self.assertEqual(result.returncode, 0, result.stdout)
        return result.stdout

    def assertInstalled(self, folder):
        self.assertEqual((folder / "velmo").read_bytes(), self.program)
        self.assertTrue(os.access(folder / "velmo", os.X_OK))
        self.assertEqual((folder / "velmo.ini").read_bytes(), SAMPLE.read_bytes())
        # The profile holds the provider's password.
        self.assertEqual(stat.S_IMODE((folder / "velmo.ini").stat().st_mode), 0o600)

    def test_install_into_prefix_keeps_an_edited_profile(self):
        prefix = self.scratch / "velmo"
        self.install(prefix)
        self.assertInstalled(prefix)
        self.assertEqual(sorted(p.name for p in prefix.iterdir()), ["velmo", "velmo.ini"])

        edited = SAMPLE.read_bytes().replace(b";HOST1=myhost", b"HOST1=myhost") + b"[myhost]\nLASTIP=192.0.2.7\r\n"
        (prefix / "velmo.ini").write_bytes(edited)
        (prefix / "velmo").write_bytes(b"an older program")
        out = self.install(prefix)
        self.assertIn("-- Keeping: %s/velmo.ini\n" % prefix, out)
        self.assertEqual((prefix / "velmo").read_bytes(), self.program)
        self.assertEqual((prefix / "velmo.ini").read_bytes(), edited)

    def test_default_prefix_under_destdir(self):
        self.install(destdir=self.scratch)
        self.assertInstalled(self.scratch / "opt" / "velmo")

    def test_installed_program_runs_a_quiet_pass_with_the_sample(self):
        """Until the user sets up a host entry, a pass sends and writes nothing,
        and says on standard error what is missing."""
        prefix = self.scratch / "velmo"
        self.install(prefix)
        result = subprocess.run([str(prefix / "velmo"), "-exec"], cwd=prefix, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (0, b"Executing Dynamic DNS Service.\n",
                          b"velmo: HOST1 is not set and the section VELMO, used in its place, does not exist.\n"
                          b"velmo: Host entry VELMO: no valid address was found after 10 attempts.\n"))
        self.assertEqual(sorted(p.name for p in prefix.iterdir()), ["velmo", "velmo.ini"])
        self.assertEqual((prefix / "velmo.ini").read_bytes(), SAMPLE.read_bytes())

    def test_sample_profile_names_every_key_of_the_readme(self):
        readme = (SOURCE_DIR / "README.md").read_text(encoding="utf-8")
        section = re.search(r"^## Profile\n(.*?)^## ", readme, re.S | re.M).group(1)
        documented = {k.upper() for k in re.findall(r"^    ;?([A-Za-z][A-Za-z0-9_]*)=", section, re.M)}
        sample = {k.upper() for k in re.findall(r"^;? ?([A-Za-z][A-Za-z0-9_]*)(?:=| +- )",
                                                SAMPLE.read_text(encoding="ascii"), re.M)}
        self.assertLessEqual({"HOST1", "TIMEOUT", "CHECKIP", "LASTIP"}, documented, "the README's profile not found")
        self.assertEqual(documented - sample, set())


if __name__ == "__main__":
    p = argparse.ArgumentParser()
    p.add_argument("--cmake", required=True)
    p.add_argument("--build", required=True)
    p.add_argument("--velmo", required=True)
    ARGS, rest = p.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
