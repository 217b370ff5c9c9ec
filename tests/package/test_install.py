"""The package installed into this machine the way a user installs it
(apt-get install ./quorblet_*.deb), its programs run from where it put them,
and the package removed again without a trace.

It needs root, and a machine where no quorblet package is installed: it
skips otherwise. Before installing it leaves a mark in the package's folder;
`python3 test_install.py remove` (CTest's package_remove, which runs after
it whatever happened) purges a package that the mark says this test
installed, so that a failed or killed run leaves nothing installed.
"""
import os
import subprocess
import sys
import unittest

import test_package
import actions  # noqa: E402 (test_package puts tests/e2e on the path)
from desktop import Desktop  # noqa: E402
import sound  # noqa: E402
from test_formats import wait_upper  # noqa: E402

PREFIX = "/usr"
MARK = os.path.join(os.environ["QUORBLET_DEB_DIR"], "installed-by-test")
APT = ["apt-get", "-y", "-q", "-o", "DPkg::Lock::Timeout=300"]
APT_ENV = dict(os.environ, DEBIAN_FRONTEND="noninteractive")


def installed():
    """Whether dpkg has a quorblet package installed (or half-installed)."""
    p = subprocess.run(["dpkg-query", "-W", "-f=${Status}", "quorblet"],
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return p.returncode == 0 and "not-installed" not in p.stdout


def apt_get(*args):
    """Runs apt-get with args; returns its status and output."""
    p = subprocess.run(APT + list(args), env=APT_ENV,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return p.returncode, p.stdout


def purge():
    return apt_get("purge", "quorblet")


def remove_if_installed_by_test():
    if os.path.exists(MARK):
        if installed():
            status, out = purge()
            print(out)
            if status != 0:
                return status
        os.remove(MARK)
    return 0


def owned_by_another_package(path):
    return subprocess.run(["dpkg-query", "-S", path],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


class InstallTest(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("installing into the machine needs root")
        if installed():
            self.skipTest("a quorblet package is installed on this machine already; "
                          "the test would replace it")

    def test_install_run_remove(self):
        deb = test_package.the_deb()
        open(MARK, "w").close()
        try:
            status, out = apt_get("install", "--no-install-recommends", deb)
            self.assertEqual(status, 0, out)
            status, out = test_package.run("dpkg", "-L", "quorblet")
            self.assertEqual(status, 0, out)
            listed = out.split()
            for f in test_package.installed_files():
                self.assertIn(os.path.join(PREFIX, f), listed)
            self.run_installed_programs()
        finally:
            status, out = purge()
        self.assertEqual(status, 0, out)
        os.remove(MARK)

        # Nothing left: dpkg knows no file of it, and every file it had is
        # gone, every folder too unless another package has it.
        self.assertFalse(installed())
        status, out = test_package.run("dpkg", "-L", "quorblet")
        self.assertNotEqual(status, 0, out)
        for path in listed:
            with self.subTest(path=path):
                if not os.path.isdir(path) or not owned_by_another_package(path):
                    self.assertFalse(os.path.lexists(path))

    def run_installed_programs(self):
        # The installed program, started from its path on a virtual desktop
        # (with a sound server of its own), shows its editor and ends with
        # status 0 on Esc.
        program = os.path.join(PREFIX, "bin", "quorblet")
        os.environ["QUORBLET"] = program

        def settings_file():
            try:
                st = os.stat(os.path.join(os.path.dirname(program), "allegro.cfg"))
                return (st.st_ino, st.st_mtime_ns, st.st_size)
            except FileNotFoundError:
                return None
        settings_before = settings_file()
        with Desktop() as d:
            app = actions.start(d)
            self.assertEqual(app.proc.args[0], program)
            d.key("Escape")
            actions.finish(self, app)

            # A file handed to it, as a file manager does through the menu
            # entry's %f, shows in the upper view.
            tone = sound.tone(440, 11025)
            wav = sound.write_wav(os.path.join(d.dir, "memo.wav"), tone)
            app = actions.start(d, [wav])
            wait_upper(self, d, sound.to_unsigned(tone), "the file named")
            d.key("Escape")
            actions.finish(self, app)
        # It wrote nothing beside itself: the sound library's settings file
        # once landed there at every end.
        self.assertEqual(settings_file(), settings_before, "allegro.cfg written beside the program")

        # man finds the installed pages and renders them without a warning.
        for page in ("quorblet", "quorblet-convert"):
            with self.subTest(page=page):
                status, out = test_package.run("man", "-w", page)
                self.assertEqual((status, out.strip()), (0, f"{PREFIX}/share/man/man1/{page}.1.gz"))
                p = subprocess.run(["man", "--warnings", page], env=dict(os.environ, MANPAGER="cat", MANWIDTH="80"),
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                self.assertEqual((p.returncode, p.stderr), (0, ""))
                self.assertIn("EXIT STATUS", p.stdout)
        status, out = test_package.run(os.path.join(PREFIX, "bin", "quorblet-convert"), "--version")
        self.assertEqual(status, 0, out)
        self.assertIn(test_package.VERSION, out)


if __name__ == "__main__":
    if sys.argv[1:] == ["remove"]:
        sys.exit(remove_if_installed_by_test())
    unittest.main()
