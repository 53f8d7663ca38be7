"""make uninstall: what an install of this build put in a prefix goes again, as its manifest
lists it, and the run says when there is nothing to remove."""

import os
import pathlib
import shutil
import subprocess
import tempfile
import unittest

SOURCE = pathlib.Path(os.environ["LIDWARD_SOURCE_DIR"])
BUILD = pathlib.Path(os.environ["LIDWARD_BUILD_DIR"])


class UninstallTest(unittest.TestCase):
    def setUp(self):
        self.tmp = pathlib.Path(tempfile.mkdtemp(prefix="lidward-uninstall-"))
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.install("first")

    def install(self, name):
        self.prefix = self.tmp / name / "prefix"
        # The install `make install` does, as one component: a plain install would rewrite
        # this build's own install_manifest.txt, which may name a real install.
        r = subprocess.run(["cmake", "--install", str(BUILD), "--prefix", str(self.prefix),
                            "--component", "lidward"], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        # A build folder of our own for `make uninstall BUILD=...`, holding that manifest.
        self.build = self.tmp / name / "build"
        self.build.mkdir()
        self.manifest = self.build / "install_manifest.txt"
        shutil.copy(BUILD / "install_manifest_lidward.txt", self.manifest)
        self.files = [pathlib.Path(p) for p in self.manifest.read_text().splitlines()]

    def uninstall(self):
        r = subprocess.run(["make", "-s", "--no-print-directory", "-C", str(SOURCE), "uninstall",
                            f"BUILD={self.build}"], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        return r.stdout + r.stderr

    def test_removes_what_was_installed(self):
        self.assertGreaterEqual(len(self.files), 8)
        for f in self.files:
            self.assertTrue(f.is_file(), f)
            self.assertTrue(f.is_relative_to(self.prefix), f)
        out = self.uninstall()
        self.assertIn(f"uninstall: removed {len(self.files)} file(s)", out)
        self.assertEqual([f for f in self.files if f.exists()], [])
        # Our folders go; those shared with every other program stay.
        for ours in ("share/lidward", "share/doc/lidward"):
            self.assertFalse((self.prefix / ours).exists(), ours)
        for shared in ("bin", "share/applications", "share/icons/hicolor/48x48/apps"):
            self.assertTrue((self.prefix / shared).is_dir(), shared)
        self.assertFalse(self.manifest.exists())
        self.assertIn("nothing to remove", self.uninstall())

    def test_files_gone_already_and_files_of_the_user(self):
        script = "share/lidward/send_email.py"
        cases = [  # removed by hand, the owner adds a file, the summary line
            ("one removed", [script], False, "removed {n_1} file(s); 1 more were gone already"),
            ("all removed", None, False, "nothing to remove: the {n} file(s)"),
            ("a file added", [], True, "removed {n} file(s)"),
        ]
        for name, removed, add, summary in cases:
            with self.subTest(name):
                self.install(name.replace(" ", "-"))  # make splits its variables at spaces
                for f in self.files if removed is None else [self.prefix / r for r in removed]:
                    f.unlink()
                mine = self.prefix / "share/lidward/my_email.py"
                if add:
                    mine.write_text("# the owner's copy\n")
                out = self.uninstall()
                self.assertIn(summary.format(n=len(self.files), n_1=len(self.files) - 1), out)
                self.assertEqual([f for f in self.files if f.exists()], [])
                self.assertEqual(mine.parent.is_dir(), add)
                self.assertEqual(mine.is_file(), add)
                self.assertFalse(self.manifest.exists())

    def test_nothing_installed(self):
        self.manifest.unlink()
        out = self.uninstall()
        self.assertIn("uninstall: nothing to remove", out)
        self.assertIn(str(self.manifest), out)


if __name__ == "__main__":
    unittest.main(verbosity=2)
