#!/usr/bin/python3
"""Installs the build into a fresh prefix the way a user does (`cmake --install`) and checks what a
desktop finds there: exactly the expected files, a valid desktop entry that opens a backup with the
installed program, a file type that claims *.corvinhall, and icons of the sizes their folders name.

Usage: check_install.py BUILD_DIR. The prefix, BUILD_DIR/install-check/prefix, stays for the
end-to-end test that opens a backup through the entry."""
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

ROOT = pathlib.Path(__file__).resolve().parents[3]
APP_ID = json.loads((ROOT / "config/app.json").read_text())["identifier"]
MIME_TYPE = "application/x-corvinhall-backup"
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256, 512)
BUILD = PREFIX = LISTED = TREE = None

EXPECTED = {
    "bin/corvinhall",
    f"share/applications/{APP_ID}.desktop",
    f"share/mime/packages/{APP_ID}.xml",
    f"share/icons/hicolor/scalable/apps/{APP_ID}.svg",
    *(f"share/icons/hicolor/{n}x{n}/apps/{APP_ID}.png" for n in ICON_SIZES),
}


def install():
    """Installs into PREFIX; the build's own install manifest (what the user installed) is kept."""
    manifest = BUILD / "install_manifest.txt"
    saved = manifest.read_bytes() if manifest.exists() else None
    shutil.rmtree(PREFIX.parent, ignore_errors=True)
    try:
        done = subprocess.run(["cmake", "--install", str(BUILD), "--prefix", str(PREFIX)],
                              capture_output=True, text=True)
        listed = manifest.read_text().split("\n") if manifest.exists() else []
        # Before any test adds the file-type database to the prefix.
        tree = {str(p.relative_to(PREFIX)) for p in PREFIX.rglob("*") if not p.is_dir()}
    finally:
        if saved is None:
            manifest.unlink(missing_ok=True)
        else:
            manifest.write_bytes(saved)
    if done.returncode != 0:
        raise SystemExit("cmake --install failed:\n" + done.stdout + done.stderr)
    return listed, tree


def entry():
    """The desktop entry's keys of its main group."""
    keys, group = {}, None
    for line in (PREFIX / f"share/applications/{APP_ID}.desktop").read_text().splitlines():
        if line.startswith("["):
            group = line
        elif "=" in line and group == "[Desktop Entry]":
            key, _, value = line.partition("=")
            keys[key] = value
    return keys


class InstalledTree(unittest.TestCase):
    def test_holds_exactly_the_program_and_its_desktop_files(self):
        self.assertEqual(TREE, EXPECTED)

    def test_the_manifest_lists_every_installed_file_for_removal(self):
        self.assertEqual(set(filter(None, LISTED)), {str(PREFIX / p) for p in EXPECTED})

    def test_the_program_runs_from_the_prefix_alone(self):
        program = PREFIX / "bin/corvinhall"
        self.assertTrue(os.access(program, os.X_OK))
        dynamic = subprocess.run(["readelf", "-d", str(program)], capture_output=True, text=True, check=True).stdout
        # A search path into the build tree would load libraries from there.
        self.assertNotIn("RPATH", dynamic)
        self.assertNotIn("RUNPATH", dynamic)


class Stripped(unittest.TestCase):
    def test_the_installed_program_has_no_debug_information_nor_symbol_table(self):
        sections = subprocess.run(["readelf", "-S", "-W", str(PREFIX / "bin/corvinhall")], capture_output=True,
                                  text=True, check=True).stdout
        names = set(re.findall(r"^\s*\[\s*\d+\]\s+(\S+)", sections, re.M))
        self.assertIn(".text", names)
        self.assertEqual(sorted(n for n in names if n.startswith(".debug") or n == ".symtab"), [])


class Removal(unittest.TestCase):
    """What the README's removal leaves of an install: run on a copy, the prefix stays for the e2e test."""

    def test_leaves_only_folders_and_indexes_that_no_longer_name_the_program(self):
        with tempfile.TemporaryDirectory(prefix="corvinhall-removal-") as temp:
            copy = pathlib.Path(temp) / "prefix"
            shutil.copytree(PREFIX, copy, symlinks=True)
            manifest = pathlib.Path(temp) / "install_manifest.txt"
            manifest.write_text("\n".join(line.replace(str(PREFIX), str(copy), 1) for line in LISTED if line))
            env = dict(os.environ, XDG_DATA_DIRS=str(copy / "share"))
            # The README's commands: index after installing, then remove and index again.
            commands = [["update-mime-database", str(copy / "share/mime")],
                        ["update-desktop-database", str(copy / "share/applications")],
                        ["sh", "-c", 'xargs -d "\\n" rm -f < "$0"', str(manifest)],
                        ["update-mime-database", str(copy / "share/mime")],
                        ["update-desktop-database", str(copy / "share/applications")]]
            for command in commands:
                subprocess.run(command, env=env, capture_output=True, check=True)
            left = sorted(str(p.relative_to(copy)) for p in copy.rglob("*") if not p.is_dir())
            self.assertEqual([p for p in left if p in EXPECTED], [])
            # The indexes the two commands keep: the file-type database and the applications' cache.
            self.assertEqual([p for p in left if not (p.startswith("share/mime/") or
                                                      p == "share/applications/mimeinfo.cache")], [])
            self.assertTrue(left)
            named = [p for p in left if b"corvinhall" in (copy / p).read_bytes().lower()]
            self.assertEqual(named, [])


class DesktopEntry(unittest.TestCase):
    def test_is_valid(self):
        done = subprocess.run(["desktop-file-validate", str(PREFIX / f"share/applications/{APP_ID}.desktop")],
                              capture_output=True, text=True)
        self.assertEqual((done.returncode, done.stdout + done.stderr), (0, ""))

    def test_names_the_program_its_icon_and_the_backup_type(self):
        keys = entry()
        cases = [
            ("Type", "Application"),
            ("Name", "Corvinhall"),
            ("Icon", APP_ID),
            ("MimeType", MIME_TYPE + ";"),
            # The file goes to the program as its argument, which reaches a running window as a second launch.
            ("Exec", f"{PREFIX}/bin/corvinhall %f"),
            ("Terminal", "false"),
        ]
        for key, value in cases:
            with self.subTest(key):
                self.assertEqual(keys.get(key), value)
        self.assertIn("Utility", keys.get("Categories", "").split(";"))


class BackupFileType(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="corvinhall-install-check-")
        # A desktop that sees nothing but the prefix.
        cls.env = dict(os.environ, XDG_DATA_DIRS=str(PREFIX / "share"), XDG_DATA_HOME=cls.home,
                       XDG_CONFIG_HOME=cls.home, XDG_CONFIG_DIRS=cls.home, HOME=cls.home)
        # What a user runs after installing, as the README says.
        for tool, folder in (("update-mime-database", "mime"), ("update-desktop-database", "applications")):
            done = subprocess.run([tool, str(PREFIX / "share" / folder)], env=cls.env, capture_output=True, text=True)
            if done.returncode != 0 or done.stderr:
                raise AssertionError(f"{tool}: {done.stderr}")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.home, ignore_errors=True)

    def test_the_definition_is_well_formed(self):
        root = ET.parse(PREFIX / f"share/mime/packages/{APP_ID}.xml").getroot()
        ns = "{http://www.freedesktop.org/standards/shared-mime-info}"
        self.assertEqual(root.tag, ns + "mime-info")
        self.assertEqual([t.get("type") for t in root.findall(ns + "mime-type")], [MIME_TYPE])

    def test_the_glob_maps_the_extension_to_the_type(self):
        globs = (PREFIX / "share/mime/globs2").read_text().splitlines()
        self.assertIn(f"50:{MIME_TYPE}:*.corvinhall", globs)

    def test_the_desktop_names_the_type_by_file_name_and_opens_it_with_the_program(self):
        # GIO, as the file manager uses it.
        script = """
import sys, gi
gi.require_version('Gio', '2.0')
from gi.repository import Gio
for name in sys.argv[1:]:
    kind, _ = Gio.content_type_guess(name, None)
    app = Gio.AppInfo.get_default_for_type(kind, False)
    print(kind, app.get_id() if app else '-')
"""
        cases = [
            ("Family.corvinhall", MIME_TYPE, f"{APP_ID}.desktop"),
            ("FAMILY.CORVINHALL", MIME_TYPE, f"{APP_ID}.desktop"),
            ("backup.corvinhall.txt", None, None),
            ("corvinhall", None, None),
        ]
        out = subprocess.run(["/usr/bin/python3", "-c", script, *[c[0] for c in cases]], env=self.env,
                             capture_output=True, text=True, check=True).stdout.split("\n")
        for (name, kind, app), line in zip(cases, out):
            with self.subTest(name):
                got_kind, got_app = line.split(" ")
                if kind is None:
                    self.assertNotEqual(got_kind, MIME_TYPE)
                else:
                    self.assertEqual((got_kind, got_app), (kind, app))


class Icons(unittest.TestCase):
    def test_each_image_has_the_size_its_folder_names(self):
        for n in ICON_SIZES:
            with self.subTest(n):
                png = (PREFIX / f"share/icons/hicolor/{n}x{n}/apps/{APP_ID}.png").read_bytes()
                self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
                self.assertEqual((int.from_bytes(png[16:20], "big"), int.from_bytes(png[20:24], "big")), (n, n))

    def test_the_scalable_icon_is_svg(self):
        root = ET.parse(PREFIX / f"share/icons/hicolor/scalable/apps/{APP_ID}.svg").getroot()
        self.assertEqual(root.tag, "{http://www.w3.org/2000/svg}svg")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        raise SystemExit("usage: check_install.py BUILD_DIR")
    BUILD = pathlib.Path(sys.argv.pop(1)).resolve()
    PREFIX = BUILD / "install-check" / "prefix"
    LISTED, TREE = install()
    unittest.main(verbosity=2)
