"""The Debian package: built from this build by the script `make package` runs, its metadata,
its contents and a stripped binary, then installed, used and removed in a throw-away root."""

import os
import pathlib
import shutil
import subprocess
import tempfile
import unittest

SOURCE = pathlib.Path(os.environ["LIDWARD_SOURCE_DIR"])
BUILD = pathlib.Path(os.environ["LIDWARD_BUILD_DIR"])
VERSION = os.environ["LIDWARD_PROJECT_VERSION"]

# Every file of the package (directories aside), and where it comes from in the source tree.
FILES = {
    "usr/bin/lidward": None,
    "usr/bin/lidward-autostart": "scripts/autostart",
    "usr/share/applications/lidward.desktop": "data/lidward.desktop",
    "usr/share/icons/hicolor/48x48/apps/lidward.png": "icons/lidward-48.png",
    "usr/share/icons/hicolor/256x256/apps/lidward.png": "icons/lidward.png",
    "usr/share/icons/hicolor/scalable/apps/lidward.svg": "icons/lidward.svg",
    "usr/share/icons/hicolor/48x48/apps/lidward-armed.png": "icons/lidward-armed-48.png",
    "usr/share/icons/hicolor/256x256/apps/lidward-armed.png": "icons/lidward-armed.png",
    "usr/share/icons/hicolor/scalable/apps/lidward-armed.svg": "icons/lidward-armed.svg",
    "usr/share/icons/hicolor/48x48/apps/lidward-alarm.png": "icons/lidward-alarm-48.png",
    "usr/share/icons/hicolor/256x256/apps/lidward-alarm.png": "icons/lidward-alarm.png",
    "usr/share/icons/hicolor/scalable/apps/lidward-alarm.svg": "icons/lidward-alarm.svg",
    "usr/share/lidward/send_email.py": "scripts/send_email.py",
    "usr/share/doc/lidward/Lidward_使用说明.html": "dist/Lidward_使用说明.html",
}
# The programs of the package: the guard and the window's page program.
PROGRAMS = ["usr/bin/lidward", "usr/bin/lidward-page"]
FILES["usr/bin/lidward-page"] = None
FILES["usr/share/lidward/page-fonts.conf"] = "data/page-fonts.conf"


def run(*args, **kw):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kw).stdout


def package_names(field):
    """Depends/Recommends as {name: version constraint or ''} (no alternatives are used)."""
    out = {}
    for item in filter(None, (s.strip() for s in field.split(","))):
        name, _, rest = item.partition(" ")
        out[name] = rest.strip("() ")
    return out


class DebTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = pathlib.Path(tempfile.mkdtemp(prefix="lidward-deb-"))
        line = run(str(SOURCE / "scripts/package-deb"), str(BUILD), str(cls.tmp / "out")).strip()
        cls.deb = pathlib.Path(line.removeprefix("package-deb: "))
        assert cls.deb.is_file(), line
        cls.tree = cls.tmp / "tree"
        run("dpkg-deb", "-x", str(cls.deb), str(cls.tree))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def field(self, name):
        return run("dpkg-deb", "-f", str(self.deb), name).strip()

    def test_metadata(self):
        self.assertEqual(self.field("Package"), "lidward")
        self.assertEqual(self.field("Version"), VERSION)
        self.assertEqual(self.field("Architecture"), run("dpkg", "--print-architecture").strip())
        self.assertEqual(self.deb.name, f"lidward_{VERSION}_{self.field('Architecture')}.deb")
        depends = package_names(self.field("Depends"))
        for name in ("python3", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libsodium23"):
            self.assertIn(name, depends)
        self.assertFalse([n for n in depends if n.endswith("-dev")], depends)
        self.assertIn("python3-opencv", package_names(self.field("Recommends")))
        self.assertNotIn("python3-opencv", depends)

    def test_every_named_package_is_one_this_machine_has(self):
        # The names come from dpkg-shlibdeps and from our own list; a typo or a library the
        # build machine lacks would make the package uninstallable.
        for field in ("Depends", "Recommends"):
            for name, constraint in package_names(self.field(field)).items():
                with self.subTest(field=field, package=name):
                    status = run("dpkg-query", "-W", "-f=${Status}\t${Version}", name)
                    state, version = status.split("\t")
                    self.assertEqual(state, "install ok installed")
                    if constraint:
                        op, want = constraint.split()
                        subprocess.run(["dpkg", "--compare-versions", version, op, want],
                                       check=True)

    def test_contents(self):
        listing = run("dpkg-deb", "-c", str(self.deb)).splitlines()
        files = {}
        for line in listing:
            mode, owner, _size, _date, _time, path = line.split(None, 5)
            self.assertEqual(owner, "root/root", line)
            self.assertTrue(path.startswith("./usr/"), line)
            if not mode.startswith("d"):
                files[path.removeprefix("./")] = mode
        self.assertEqual(set(files), set(FILES))
        for path in PROGRAMS + ["usr/bin/lidward-autostart"]:
            self.assertEqual(files[path], "-rwxr-xr-x", path)
        for path, source in FILES.items():
            if path.startswith("usr/share/"):
                self.assertEqual(files[path], "-rw-r--r--", path)
            if source:
                self.assertEqual((self.tree / path).read_bytes(), (SOURCE / source).read_bytes(),
                                 path)

    def test_the_binaries_are_stripped(self):
        for path in PROGRAMS:
            sections = run("readelf", "-S", "-W", str(self.tree / path))
            self.assertIn(".text", sections, path)
            self.assertNotIn(".symtab", sections, path)
            self.assertNotIn(".debug_", sections, path)

    def test_only_the_page_program_loads_webkit(self):
        needed = {path: run("readelf", "-d", "-W", str(self.tree / path)) for path in PROGRAMS}
        self.assertNotIn("libwebkit2gtk", needed["usr/bin/lidward"])
        self.assertIn("libwebkit2gtk", needed["usr/bin/lidward-page"])

    def test_desktop_entry(self):
        path = self.tree / "usr/share/applications/lidward.desktop"
        entry = dict(line.split("=", 1) for line in path.read_text().splitlines() if "=" in line)
        self.assertIn("Lidward", entry["Keywords"].split(";"))
        self.assertEqual(entry["Exec"], "lidward")
        self.assertEqual(entry["Icon"], "lidward")
        if not shutil.which("desktop-file-validate"):
            self.skipTest("desktop-file-validate is missing: run scripts/install-deps")
        # Hints count too: a category that wants a companion it lacks is reported only as one.
        result = subprocess.run(["desktop-file-validate", str(path)], capture_output=True,
                                text=True)
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))

    def test_install_use_and_remove_in_a_throwaway_root(self):
        root = self.tmp / "root"
        admin = root / "var/lib/dpkg"
        for sub in ("updates", "info"):
            (admin / sub).mkdir(parents=True)
        (admin / "status").touch()
        # An empty root has none of the dependencies; without root dpkg still works on a
        # root of our own, as the package has no maintainer scripts to run in a chroot.
        dpkg = ["dpkg", f"--root={root}", f"--log={self.tmp / 'dpkg.log'}", "--force-depends"]
        if os.geteuid() != 0:
            dpkg.append("--force-not-root")

        run(*dpkg, "-i", str(self.deb))
        status = run("dpkg", f"--root={root}", "-s", "lidward")
        self.assertIn("Status: install ok installed", status)
        self.assertIn(f"Version: {VERSION}", status)
        for path in FILES:
            self.assertTrue((root / path).is_file(), path)

        # The installed switch points the session at the installed program.
        home = self.tmp / "home"
        home.mkdir()
        env = {"HOME": str(home), "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
        run(str(root / "usr/bin/lidward-autostart"), "enable", env=env)
        entry = (home / ".config/autostart/lidward.desktop").read_text()
        self.assertIn(f"\nExec={root}/usr/bin/lidward\n", entry)

        run(*dpkg, "-P", "lidward")
        gone = subprocess.run(["dpkg", f"--root={root}", "-s", "lidward"], capture_output=True)
        self.assertNotEqual(gone.returncode, 0)
        left = [p for p in root.rglob("*") if not p.is_relative_to(root / "var")]
        self.assertEqual(left, [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
