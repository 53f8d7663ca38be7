"""The Debian package: built from this build by the script `make package` runs, its metadata,
its contents and stripped, hardened binaries, lintian's verdict, then installed, used and removed
in a throw-away root."""

import gzip
import os
import pathlib
import re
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
    "usr/share/doc/lidward/copyright": "data/copyright",
    "usr/share/doc/lidward/changelog.gz": "data/changelog",
    "usr/share/man/man1/lidward.1.gz": "data/man/lidward.1",
    "usr/share/man/man1/lidward-autostart.1.gz": "data/man/lidward-autostart.1",
}
# The programs of the package: the guard and the window's page program.
PROGRAMS = ["usr/bin/lidward", "usr/bin/lidward-page"]
FILES["usr/bin/lidward-page"] = None
FILES["usr/share/lidward/page-fonts.conf"] = "data/page-fonts.conf"
FILES["usr/share/man/man1/lidward-page.1.gz"] = "data/man/lidward-page.1"
# Libraries the programs link, each a dependency under the name of the package that holds it
# on this release (Debian 13 renamed some for 64-bit time: libgtk-3-0t64).
LIBRARIES = ["libgtk-3.so.0", "libwebkit2gtk-4.1.so.0", "libsodium.so.23"]


def cache_has(line):
    return f"\n{line}\n" in (BUILD / "CMakeCache.txt").read_text(encoding="utf-8")


def run(*args, **kw):
    """The tool's standard output; its standard error in the failure when it fails."""
    r = subprocess.run(args, capture_output=True, text=True, **kw)
    if r.returncode != 0:
        raise AssertionError(f"{' '.join(map(str, args))} exited {r.returncode}:\n"
                             f"{r.stderr}{r.stdout}")
    return r.stdout


def without_locale():
    """The environment of a fresh machine, LANG unset: Python's own children would otherwise
    inherit the C.UTF-8 that it puts in place of the C locale."""
    return {k: v for k, v in os.environ.items()
            if not (k.startswith("LC_") or k in ("LANG", "LANGUAGE"))}


def package_of(library):
    """The package that holds this soname on this machine, e.g. libgtk-3-0 or libgtk-3-0t64."""
    owners = {line.split(":")[0] for line in run("dpkg-query", "-S", f"*/{library}").splitlines()
              if not line.startswith("diversion ")}
    assert len(owners) == 1, (library, owners)
    return owners.pop()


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
        line = run(str(SOURCE / "scripts/package-deb"), str(BUILD), str(cls.tmp / "out"),
                   env=without_locale()).strip()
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
        for name in ["python3"] + [package_of(lib) for lib in LIBRARIES]:
            self.assertIn(name, depends)
        self.assertFalse([n for n in depends if n.endswith("-dev")], depends)
        recommends = package_names(self.field("Recommends"))
        # The webcam photo; the page's emoji, boxes without it.
        for name in ("python3-opencv", "fonts-noto-color-emoji"):
            self.assertIn(name, recommends)
            self.assertNotIn(name, depends)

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
                self.assertEqual(self.content(path), self.source_content(path, source), path)

    def content(self, path):
        data = (self.tree / path).read_bytes()
        if not path.endswith(".gz"):
            return data
        # As lintian wants it: best compression, no time stamp.
        self.assertEqual((data[4:8], data[8]), (b"\0\0\0\0", 2), path)
        return gzip.decompress(data)

    @staticmethod
    def source_content(path, source):
        data = (SOURCE / source).read_bytes()
        if path.startswith("usr/share/man/"):
            data = data.replace(b"@PROJECT_VERSION@", VERSION.encode())
        # The manual shows the program's version, as the embedded one does.
        if path.endswith(".html"):
            data = data.replace(b"@LIDWARD_VERSION@", VERSION.encode())
        return data

    def test_changelog_names_this_version(self):
        top = self.content("usr/share/doc/lidward/changelog.gz").decode().splitlines()[0]
        self.assertRegex(top, rf"^lidward \({re.escape(VERSION)}\) \S+; urgency=\w+$")

    def test_lintian_finds_no_error_or_warning(self):
        if not shutil.which("lintian"):
            self.skipTest("lintian is missing: run scripts/install-deps")
        r = subprocess.run(["lintian", "--fail-on", "none", str(self.deb)], capture_output=True,
                           text=True)
        out = r.stdout + r.stderr
        self.assertEqual(r.returncode, 0, out)
        self.assertEqual([line for line in out.splitlines() if line[:2] in ("E:", "W:")], [],
                         out)

    def test_the_binaries_are_stripped(self):
        for path in PROGRAMS:
            sections = run("readelf", "-S", "-W", str(self.tree / path))
            self.assertIn(".text", sections, path)
            self.assertNotIn(".symtab", sections, path)
            self.assertNotIn(".debug_", sections, path)

    def test_the_binaries_are_hardened(self):
        optimised = any(cache_has(f"CMAKE_BUILD_TYPE:STRING={t}")
                        for t in ("Release", "RelWithDebInfo", "MinSizeRel"))
        if not (optimised and cache_has("LIDWARD_HARDENING:BOOL=ON")):
            self.skipTest("not a hardened build")
        for path in PROGRAMS:
            binary = str(self.tree / path)
            self.assertRegex(run("readelf", "-d", "-W", binary), r"\(FLAGS_1\).*\bNOW\b", path)
            self.assertIn("GNU_RELRO", run("readelf", "-l", "-W", binary), path)
            # Fortified calls: the checked variants the C library exports.
            self.assertRegex(run("readelf", "--dyn-syms", "-W", binary), r"\b__\w+_chk\b", path)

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
