"""A private X server for the end-to-end tests, knowing nothing of the
program under test: Xserver starts an Xvfb (the display chosen by the
server itself with -displayfd) and drives it with the X tools: xdotool
(keys, pointer, windows, their names and geometry), ImageMagick's import
(screenshots as png.Shot) and xwininfo (the widgets of a window).
ScreenReader reads parts of a display through Xlib in a few milliseconds,
where a screenshot by import takes tens.
"""

import ctypes
import os
import re
import select
import subprocess
import time

from png import Shot
from procs import HarnessError, reap, spawn


class _XImage(ctypes.Structure):
    # The leading fields of Xlib's XImage, as far as they are read here.
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class ScreenReader:
    """Reads boxes and pixels of a display's root window through Xlib
    (a 24-bit TrueColor screen, as Xserver starts it). close() lets go of
    the connection."""

    def __init__(self, display):
        x = self.x = ctypes.CDLL("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XGetImage.restype = ctypes.POINTER(_XImage)
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XDestroyImage.argtypes = [ctypes.POINTER(_XImage)]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.dpy = x.XOpenDisplay(display.encode())
        if not self.dpy:
            raise HarnessError(f"cannot open display {display}")
        self.root = x.XDefaultRootWindow(self.dpy)

    def grab(self, x0, y0, x1, y1):
        """The box x0 <= x < x1, y0 <= y < y1 as a Shot; None when the
        server cannot give it."""
        w, h = x1 - x0, y1 - y0
        img = self.x.XGetImage(self.dpy, self.root, x0, y0, w, h, 0xFFFFFFFF, 2)  # ZPixmap
        if not img:
            return None
        im = img.contents
        if im.bits_per_pixel != 32:
            self.x.XDestroyImage(img)
            raise HarnessError(f"a screen of {im.bits_per_pixel} bits a pixel")
        raw = ctypes.string_at(im.data, im.bytes_per_line * h)
        bpl = im.bytes_per_line
        self.x.XDestroyImage(img)
        out = bytearray(w * h * 3)
        for r in range(h):
            row = raw[r * bpl:r * bpl + w * 4]
            o = r * w * 3
            out[o:o + w * 3:3] = row[2::4]      # pixels are stored blue, green, red, pad
            out[o + 1:o + w * 3:3] = row[1::4]
            out[o + 2:o + w * 3:3] = row[0::4]
        return Shot(w, h, bytes(out))

    def pixel(self, x, y):
        """(r, g, b) of one pixel; None when the server cannot give it."""
        s = self.grab(x, y, x + 1, y + 1)
        return s.pixel(0, 0) if s else None

    def close(self):
        if self.dpy:
            self.x.XCloseDisplay(self.dpy)
            self.dpy = None

class Xserver:
    """A private Xvfb. display is ":N"."""

    def __init__(self, workdir, width=1024, height=768, depth=24):
        self.workdir = workdir
        r, w = os.pipe()
        try:
            self.proc = spawn(["Xvfb", "-displayfd", str(w), "-screen", "0", f"{width}x{height}x{depth}",
                               "-nolisten", "tcp", "-noreset"],
                              log=os.path.join(workdir, "xvfb.log"), pass_fds=(w,))
        finally:
            os.close(w)
        try:
            number = b""
            deadline = time.monotonic() + 30
            while not number.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([r], [], [], left)[0]:
                    raise HarnessError("Xvfb did not report its display: " + self._log())
                got = os.read(r, 64)
                if not got:
                    raise HarnessError("Xvfb ended: " + self._log())
                number += got
        finally:
            os.close(r)
        self.display = ":" + number.decode().strip()

    def _log(self):
        try:
            with open(os.path.join(self.workdir, "xvfb.log"), errors="replace") as f:
                return f.read()[-2000:]
        except OSError:
            return ""

    def close(self):
        reap(self.proc)

    def env(self):
        """The machine's environment with DISPLAY set to this server."""
        e = dict(os.environ)
        e["DISPLAY"] = self.display
        return e

    def xdotool(self, *args, check=True):
        """Runs xdotool on this display; returns its output."""
        r = subprocess.run(["xdotool", *args], env=self.env(), capture_output=True, timeout=30)
        if check and r.returncode != 0:
            raise HarnessError(f"xdotool {' '.join(args)}: {r.stderr.decode(errors='replace')}")
        return r.stdout.decode()

    def windows(self, name_regex):
        """X ids of the windows whose name matches."""
        r = subprocess.run(["xdotool", "search", "--name", name_regex], env=self.env(),
                           capture_output=True, timeout=30)
        return [int(w) for w in r.stdout.split()]

    def focus(self, window):
        """Gives a window the keyboard; False when it refuses (not yet mapped)."""
        return subprocess.run(["xdotool", "windowfocus", str(window)], env=self.env(),
                              capture_output=True, timeout=30).returncode == 0

    def geometry(self, window):
        """(x, y, width, height) of a window."""
        out = self.xdotool("getwindowgeometry", "--shell", str(window))
        v = dict(line.split("=", 1) for line in out.split())
        return int(v["X"]), int(v["Y"]), int(v["WIDTH"]), int(v["HEIGHT"])

    def window_name(self, window):
        return self.xdotool("getwindowname", str(window)).rstrip("\n")

    def widgets(self, window):
        """The widgets of a window (xwininfo -tree): [(x, y, width, height)]
        on the screen."""
        r = subprocess.run(["xwininfo", "-tree", "-id", str(window)], env=self.env(),
                           capture_output=True, text=True, timeout=30)
        out = []
        for m in re.finditer(r"(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+(-?\d+)\+(-?\d+)", r.stdout):
            w, h, ax, ay = map(int, m.groups())
            out.append((ax, ay, w, h))
        if not out:
            raise HarnessError("the window has no widgets: " + r.stdout + r.stderr)
        return out

    def shot(self, width, height):
        """The screen's top left width by height pixels as a Shot."""
        r = subprocess.run(["import", "-display", self.display, "-window", "root",
                            "-crop", f"{width}x{height}+0+0", "-depth", "8", "rgb:-"],
                           capture_output=True, timeout=30)
        if r.returncode != 0:
            raise HarnessError("import: " + r.stderr.decode(errors="replace"))
        return Shot(width, height, r.stdout)
