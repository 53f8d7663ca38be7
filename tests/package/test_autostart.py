"""lidward-autostart: the XDG autostart entry it writes and removes, in a temporary home."""

import os
import pathlib
import shutil
import subprocess
import tempfile
import unittest

SOURCE = pathlib.Path(os.environ["LIDWARD_SOURCE_DIR"])


def exec_argv(value):
    """An Exec value as a session reads it: the file's string escapes, then argument quoting."""
    escapes = {"\\": "\\", "s": " ", "n": "\n", "t": "\t", "r": "\r"}
    text, i = "", 0
    while i < len(value):
        if value[i] == "\\":
            text += escapes[value[i + 1]]
            i += 2
        else:
            text += value[i]
            i += 1
    argv, arg, quoted, i = [], None, False, 0
    while i < len(text):
        c = text[i]
        if quoted and c == "\\":
            assert text[i + 1] in '"`$\\', value
            arg += text[i + 1]
            i += 1
        elif c == '"':
            quoted, arg = not quoted, arg or ""
        elif c == " " and not quoted:
            if arg is not None:
                argv.append(arg)
            arg = None
        elif c == "%":
            assert text[i + 1] == "%", value  # a lone % would be a field code
            arg = (arg or "") + "%"
            i += 1
        else:
            arg = (arg or "") + c
        i += 1
    assert not quoted, value
    return argv if arg is None else argv + [arg]


class AutostartTest(unittest.TestCase):
    def setUp(self):
        self.tmp = pathlib.Path(tempfile.mkdtemp(prefix="lidward-autostart-"))
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.home = self.tmp / "home"
        self.home.mkdir()

    def install(self, folder="bin", with_program=True):
        """The switch as installed: in bin/ under its installed name, beside the program."""
        bindir = self.tmp / folder
        bindir.mkdir(parents=True)
        shutil.copy(SOURCE / "scripts/autostart", bindir / "lidward-autostart")
        if with_program:
            (bindir / "lidward").write_text("#!/bin/sh\n")
            (bindir / "lidward").chmod(0o755)
        return bindir

    def switch(self, bindir, *args, config=None):
        env = {"HOME": str(self.home), "PATH": "/usr/bin:/bin"}
        if config is not None:
            env["XDG_CONFIG_HOME"] = config
        return subprocess.run([str(bindir / "lidward-autostart"), *args], env=env,
                              capture_output=True, text=True)

    def test_enable_status_disable(self):
        bindir = self.install()
        entry = self.home / ".config/autostart/lidward.desktop"
        steps = [  # (command, exit code, words in its output, entry there afterwards)
            ("status", 0, "off", False),
            ("disable", 0, "already off", False),
            ("enable", 0, "on", True),
            ("enable", 0, "on", True),  # again: the same entry, rewritten
            ("status", 0, "on", True),
            ("disable", 0, "off", False),
            ("status", 0, "off", False),
            ("bogus", 2, "usage", False),
        ]
        for command, code, words, present in steps:
            with self.subTest(command=command):
                r = self.switch(bindir, command)
                self.assertEqual(r.returncode, code, r.stderr)
                self.assertIn(words, r.stdout + r.stderr)
                self.assertEqual(entry.exists(), present)
                if present:
                    text = entry.read_text()
                    self.assertIn(f"\nExec={bindir}/lidward\n", text)
                    self.assertIn(f"\nTryExec={bindir}/lidward\n", text)
                    self.assertEqual(entry.stat().st_mode & 0o777, 0o644)
        self.assertEqual(list((self.home / ".config/autostart").iterdir()), [])

    def test_the_entry_is_valid(self):
        # A folder name that needs every kind of quoting an Exec value has.
        odd = 'my apps/$HOME %u "quoted" back\\slash `tick`'
        for folder in ("bin", odd):
            with self.subTest(folder=folder):
                bindir = self.install(folder)
                self.assertEqual(self.switch(bindir, "enable").returncode, 0)
                path = self.home / ".config/autostart/lidward.desktop"
                lines = dict(line.split("=", 1) for line in path.read_text().splitlines()
                             if "=" in line)
                self.assertEqual(exec_argv(lines["Exec"]), [str(bindir / "lidward")])
                self.assertEqual(lines["Type"], "Application")
                if shutil.which("desktop-file-validate"):
                    r = subprocess.run(["desktop-file-validate", str(path)], capture_output=True,
                                       text=True)
                    self.assertEqual((r.returncode, r.stdout + r.stderr), (0, ""))

    def test_config_home(self):
        bindir = self.install()
        absolute = self.tmp / "xdg"
        cases = [  # XDG_CONFIG_HOME, where the entry goes
            (None, self.home / ".config"),
            ("", self.home / ".config"),
            ("relative/config", self.home / ".config"),  # the base directory rules ignore it
            (str(absolute), absolute),
        ]
        for config, folder in cases:
            with self.subTest(config=config):
                self.assertEqual(self.switch(bindir, "enable", config=config).returncode, 0)
                entry = folder / "autostart/lidward.desktop"
                self.assertTrue(entry.is_file())
                self.assertEqual(self.switch(bindir, "disable", config=config).returncode, 0)
                self.assertFalse(entry.exists())

    def test_no_program_no_entry(self):
        if shutil.which("lidward", path="/usr/bin:/bin"):
            self.skipTest("this machine has lidward installed")
        bindir = self.install(with_program=False)
        r = self.switch(bindir, "enable")
        self.assertEqual(r.returncode, 1)
        self.assertIn("lidward is neither beside this script nor on PATH", r.stderr)
        self.assertFalse((self.home / ".config").exists())


if __name__ == "__main__":
    unittest.main(verbosity=2)
