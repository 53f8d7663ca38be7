"""The page's font rules (data/page-fonts.conf) against the page's style and the machine's own
fontconfig: they name the families the page names, shorten only those patterns, and change no
match."""

import os
import pathlib
import re
import shutil
import subprocess
import unittest

SOURCE = pathlib.Path(os.environ.get("LIDWARD_SOURCE_DIR",
                                     pathlib.Path(__file__).resolve().parents[2]))
RULES = SOURCE / "data" / "page-fonts.conf"
GENERIC = {"serif", "sans-serif", "monospace", "cursive", "fantasy", "system-ui", "emoji"}


def page_families():
    css = (SOURCE / "dist" / "style.css").read_text(encoding="utf-8")
    body = re.search(r"\nbody \{(.*?)\n\}", css, re.S).group(1)
    stack = re.search(r"font-family:\s*([^;]+);", body).group(1)
    return [f.strip().strip('"') for f in stack.split(",")]


def fontconfig(tool, *args, rules):
    env = dict(os.environ)
    env.pop("FONTCONFIG_FILE", None)
    if rules:
        env["FONTCONFIG_FILE"] = str(RULES)
    return subprocess.run([tool, *args], env=env, capture_output=True, text=True,
                          check=True).stdout


def families_after_config(name, rules):
    out = fontconfig("fc-pattern", "--config", name, "family", rules=rules)
    return re.findall(r'"([^"]*)"\((?:s|w|b)\)', out)


@unittest.skipUnless(shutil.which("fc-match") and shutil.which("fc-pattern"),
                     "missing tools: fontconfig's fc-match and fc-pattern")
class PageFontRulesTest(unittest.TestCase):
    def test_the_rules_name_the_families_of_the_page(self):
        ruled = re.findall(r'<test name="family" qual="first"><string>([^<]+)</string>',
                           RULES.read_text(encoding="utf-8"))
        named = [f for f in page_families() if f not in GENERIC]
        self.assertEqual(sorted(ruled), sorted(named))

    def test_a_named_family_keeps_itself_alone_and_others_keep_their_fallbacks(self):
        for family in page_families():
            with self.subTest(family=family):
                before = families_after_config(family, rules=False)
                after = families_after_config(family, rules=True)
                self.assertGreater(len(before), 1)
                if family in GENERIC:
                    self.assertEqual(after, before)
                else:
                    self.assertEqual(after, [family])
        for other in ("Sans", "DejaVu Sans", "monospace"):
            with self.subTest(family=other):
                self.assertEqual(families_after_config(other, rules=True),
                                 families_after_config(other, rules=False))

    def test_every_match_stays_the_same(self):
        """The page's engine takes a named family's match only when it is that family: for a
        family the machine lacks (the Windows ones, here) the stand-in may differ, never the
        verdict."""
        fmt = "%{file}|%{index}|%{family[0]}|%{style[0]}\n"
        for family in page_families() + ["Sans"]:
            for style in ("", ":weight=600", ":weight=bold", ":slant=italic"):
                with self.subTest(pattern=family + style):
                    ruled = fontconfig("fc-match", "-f", fmt, family + style, rules=True)
                    own = fontconfig("fc-match", "-f", fmt, family + style, rules=False)
                    if family in GENERIC or own.split("|")[2] == family:
                        self.assertEqual(ruled, own)
                    else:
                        self.assertNotEqual(ruled.split("|")[2], family)
        # Characters that none of the named families may have: fallback by what a font holds.
        for pattern in (":charset=2715", ":charset=fe0f", "sans-serif:charset=1f512"):
            with self.subTest(pattern=pattern):
                self.assertEqual(fontconfig("fc-match", "-f", fmt, pattern, rules=True),
                                 fontconfig("fc-match", "-f", fmt, pattern, rules=False))

if __name__ == "__main__":
    unittest.main()
