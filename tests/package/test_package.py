"""The menu entry, the metainfo, the manual pages, the icon and the Debian
package, checked with Debian's own tools (desktop-file-validate, appstreamcli,
groff, dpkg-deb, lintian).

Run by CTest from tests/package (see CMakeLists.txt there), with
QUORBLET_SOURCE and QUORBLET_BUILD naming the two folders, QUORBLET_DEB_DIR
the folder that the package was made in and QUORBLET_VERSION the project's
version.
"""
import configparser
import glob
import os
import subprocess
import sys
import unittest
import xml.etree.ElementTree as ET

SOURCE = os.environ["QUORBLET_SOURCE"]
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
from png import BLUE, LIGHT_GREY, RED, Shot  # noqa: E402
BUILD = os.environ["QUORBLET_BUILD"]
VERSION = os.environ["QUORBLET_VERSION"]


def run(*cmd):
    """Runs cmd; returns its status and what it wrote on both streams."""
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return p.returncode, p.stdout


def the_deb():
    """The one package that the test fixture made."""
    debs = glob.glob(os.path.join(os.environ["QUORBLET_DEB_DIR"], "quorblet_*.deb"))
    if len(debs) != 1:
        raise AssertionError(f"expected one quorblet_*.deb, found {debs}")
    return debs[0]


def installed_files():
    """Every file that the install puts under its prefix, relative to it."""
    return {
        "bin/quorblet",
        "bin/quorblet-convert",
        "share/applications/quorblet.desktop",
        "share/icons/hicolor/scalable/apps/quorblet.svg",
        "share/icons/hicolor/48x48/apps/quorblet.png",
        "share/icons/hicolor/128x128/apps/quorblet.png",
        "share/man/man1/quorblet.1.gz",
        "share/man/man1/quorblet-convert.1.gz",
        "share/metainfo/quorblet.metainfo.xml",
        "share/doc/quorblet/README.md",
        "share/doc/quorblet/copyright",
        "share/doc/quorblet/changelog.gz",
    }


# The formats that Open reads, as the menu entry and the metainfo name them.
MIME_TYPES = ["audio/x-speex", "audio/ogg", "audio/x-wav", "audio/flac", "audio/mpeg", "audio/x-aiff",
              "audio/x-vorbis+ogg", "audio/x-opus+ogg"]


class MetadataTest(unittest.TestCase):
    def test_desktop_entry(self):
        path = os.path.join(SOURCE, "data", "quorblet.desktop")
        status, out = run("desktop-file-validate", path)
        self.assertEqual((status, out), (0, ""))
        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        entry.read(path)
        e = entry["Desktop Entry"]
        self.assertEqual(
            {k: e.get(k) for k in ("Type", "Name", "GenericName", "Exec", "Icon", "Terminal", "Categories")},
            {"Type": "Application", "Name": "Quorblet", "GenericName": "Sound Recorder",
             "Exec": "quorblet %f", "Icon": "quorblet", "Terminal": "false",
             "Categories": "AudioVideo;Audio;Recorder;"})
        # What a file manager offers to open with it, and how a dock knows
        # its window.
        self.assertTrue(set(MIME_TYPES) <= set(e.get("MimeType", "").split(";")), e.get("MimeType"))
        self.assertEqual(e.get("StartupWMClass"), "Quorblet")
        self.assertTrue(e.get("Comment"))
        self.assertIn("record", e.get("Keywords", "").split(";"))

    def test_metainfo(self):
        path = os.path.join(BUILD, "data", "quorblet.metainfo.xml")
        status, out = run("appstreamcli", "validate", "--no-net", "--pedantic", path)
        self.assertEqual(status, 0, out)
        root = ET.parse(path).getroot()
        self.assertEqual(root.findtext("launchable"), "quorblet.desktop")
        self.assertEqual(root.find("releases/release").get("version"), VERSION)
        self.assertTrue(set(MIME_TYPES) <= {m.text for m in root.findall("provides/mediatype")})
        # The README's screenshot, at the project's address.
        image = root.findtext("screenshots/screenshot/image")
        self.assertTrue(image.endswith("/docs/screenshot.png"), image)
        with open(os.path.join(SOURCE, "README.md")) as f:
            self.assertIn("(docs/screenshot.png)", f.read())
        self.assertTrue(os.path.isfile(os.path.join(SOURCE, "docs", "screenshot.png")))

    def test_manual_pages_render_without_warnings(self):
        for page in ("quorblet.1", "quorblet-convert.1"):
            with self.subTest(page=page):
                status, out = run("groff", "-ww", "-z", "-man", os.path.join(SOURCE, "man", page))
                self.assertEqual((status, out), (0, ""))

    def test_icons(self):
        # At each size: the program's red recording above its blue pastes,
        # on its light grey.
        for size in (48, 128):
            with self.subTest(size=size):
                icon = Shot.load_png(os.path.join(BUILD, "data", "icons", f"{size}x{size}", "quorblet.png"))
                self.assertEqual((icon.width, icon.height), (size, size))
                upper = icon.colours(0, 0, size, size // 2)
                lower = icon.colours(0, size // 2, size, size)
                self.assertEqual((RED in upper, BLUE in upper), (True, False))
                self.assertEqual((RED in lower, BLUE in lower), (False, True))
                self.assertGreater(icon.colours(0, 0, size, size).get(LIGHT_GREY, 0), size * size // 3)


class PackageTest(unittest.TestCase):
    def test_file_list(self):
        status, out = run("dpkg-deb", "--contents", the_deb())
        self.assertEqual(status, 0, out)
        files = set()
        for line in out.splitlines():
            mode, path = line.split()[0], line.split()[-1]
            self.assertIn(mode[0], "-d", line)  # no links, no devices
            if mode[0] == "-":
                files.add(path)
        self.assertEqual(files, {"./usr/" + f for f in installed_files()})

    def test_control_fields(self):
        status, out = run("dpkg-deb", "--field", the_deb(), "Package", "Version", "Section", "Maintainer", "Description")
        self.assertEqual(status, 0, out)
        fields = dict(line.split(": ", 1) for line in out.splitlines() if not line.startswith(" "))
        self.assertEqual((fields["Package"], fields["Version"], fields["Section"]), ("quorblet", VERSION, "sound"))
        self.assertRegex(fields["Maintainer"], r"^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$")
        self.assertIn("sound recorder", out)  # the long description

    def test_depends_names_the_libraries(self):
        status, out = run("dpkg-deb", "--field", the_deb(), "Depends")
        self.assertEqual(status, 0, out)
        depends = [d.split()[0] for d in out.strip().split(", ")]
        for library in ("liballegro4", "libspeex", "libasound2", "libsndfile", "libsoxr", "libogg"):
            with self.subTest(library=library):
                self.assertTrue(any(d.startswith(library) for d in depends), depends)

    def test_copyright_is_the_licence(self):
        tar = subprocess.run(["dpkg-deb", "--fsys-tarfile", the_deb()], stdout=subprocess.PIPE, check=True).stdout
        copyright = subprocess.run(["tar", "-xOf", "-", "./usr/share/doc/quorblet/copyright"],
                                   input=tar, stdout=subprocess.PIPE, check=True).stdout.decode()
        with open(os.path.join(SOURCE, "LICENSE")) as f:
            licence = f.read()
        self.assertTrue(copyright.startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        self.assertIn("License: Expat\n Permission is hereby granted", copyright)
        # The text, unfolded, is the licence's from its first sentence on.
        text = copyright.split("\nLicense: Expat\n")[-1]
        unfolded = "\n".join("" if line == " ." else line[1:] for line in text.splitlines())
        self.assertEqual(unfolded.strip(), licence[licence.index("Permission"):].strip())

    def test_lintian_is_clean(self):
        status, out = run("lintian", "--fail-on", "error,warning", the_deb())
        self.assertEqual(status, 0, out)


if __name__ == "__main__":
    unittest.main()
