"""A virtual desktop for Quorblet's end-to-end tests.

Each Desktop is private: its own Xvfb display (1024x768x24, chosen by the
server itself with -displayfd), its own PulseAudio server (own runtime
directory, home and socket; a pipe source "mic", s16le mono 11025 Hz, as the
default source; a null sink, or a pipe sink when the test listens, as the
default sink) and its own temporary directory. Many run side by side, so
tests may run in parallel (ctest -j).

    with Desktop(listen=True) as d:              # Xvfb + PulseAudio
        app = d.start()                          # program up, editor drawn
        d.key("F1")                              # keys: xdotool names
        shot, box = d.wait_alert()               # a box opened mid-window
        d.click_until(*alert_buttons(shot, box)[0], lambda s: alert_box(s) is None)
        d.choose("Help", "Test tone")            # a menu item
        d.mic.feed_samples([1000, -1000] * 5000) # speak into the microphone
        heard = d.speakers.samples()             # what reached the speakers
        d.key("Escape")
        assert app.wait() == 0                   # exit status (255 for -1)

The parts:
- Desktop(x=True, pulse=True, listen=False, listen_rate=11025, pad=True):
  d.start(args) / d.launch(args, env) give an App; d.env(**changes) is the
  program's environment (None removes a variable); d.dir is private scratch
  space; d.save_png(name) keeps a screenshot under <build>/e2e-artifacts/
  <test id>/ (done by itself as failure.png when the with block raises).
- Input: d.key(*keys), d.move(x, y), d.click(x, y), d.click_until(x, y,
  predicate) (clicks again if nothing came of it: a starved program can
  miss a click, never a key), d.drag(x0, y0, x1, y1), d.open_menu(name),
  d.choose(menu, item). Park the pointer (d.move(*PARK)) before reading
  the screen: the program draws the pointer itself.
- Screen: d.shot() is the window's 800x600 as a Shot (pixel, crop, pixels,
  colours, others, ink, diff, save_png, load_png); d.wait_screen(predicate)
  polls screenshots; alert_box(shot), alert_buttons(shot, box),
  editor_shown(shot), open_menu_box(shot, title_x); check_reference(test,
  shot, name) compares with ref/<name>.png.
- App: wait(timeout) -> status, alive(), stderr(), window, messages();
  d.wait_message(app) and d.press_message_button(window) handle the
  library's message box (xmessage).
- Sound: d.mic (Microphone: feed, feed_samples, pad, pending,
  wait_drained; see its notes on timing), d.speakers (Speakers: data,
  samples, clear; with listen=True); closed_socket(path) and
  no_capture_config(dir) make sound servers and devices that fail.
- wait_until(predicate, timeout) polls anything; failures raise WaitTimeout,
  an AssertionError.

Everything a Desktop starts runs in a process group of its own and is ended
when the Desktop closes, pass or fail; atexit and a SIGTERM handler close
what is still open, each child gets SIGTERM when the harness dies, and the
directories of a harness that was killed are removed by the next one.
Only the standard library is used; the desktop needs Xvfb, xdotool,
xwininfo (x11-utils), ImageMagick's import and pulseaudio.
"""

import atexit
import ctypes
import fcntl
import glob
import os
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib
from array import array

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))

# The program's window and the virtual screen, which is larger, so that a
# window of the wrong size would show.
WINDOW_W, WINDOW_H = 800, 600
SCREEN_W, SCREEN_H = 1024, 768

RATE = 11025  # the microphone's rate; the program records at this rate

WHITE = (255, 255, 255)
BLACK = (0, 0, 0)
LIGHT_GREY = (224, 224, 224)
MID_GREY = (128, 128, 128)
RED = (255, 0, 0)
GREEN = (0, 255, 0)
BLUE = (0, 0, 255)

# Where the pointer waits when a test does not need it: the bottom right
# pixel of the window, away from every object (the program draws the
# pointer into its screen, so a pointer over an object would show).
PARK = (WINDOW_W - 1, WINDOW_H - 1)


def program_path():
    """The program under test: $QUORBLET, else build/quorblet."""
    return os.environ.get("QUORBLET") or os.path.join(REPO, "build", "quorblet")


_sanitized = {}


def sanitizer_env(env, program=None):
    """Adds what a program built with AddressSanitizer needs to run on the
    desktop: the sanitizer's runtime first, and the library's ALSA output
    module preloaded, since the library unloads that module at exit and the
    small records it leaves would be reported with unnamed frames that no
    suppression can match; the leak suppressions of tests/sanitizers for
    what the X, ALSA and PulseAudio libraries keep until the process ends.
    A plain build's environment is returned unchanged."""
    program = program or program_path()
    if program not in _sanitized:
        try:
            out = subprocess.run(["ldd", program], capture_output=True, text=True, timeout=10).stdout
        except (OSError, subprocess.TimeoutExpired):
            out = ""
        _sanitized[program] = "libasan" in out
    if not _sanitized[program]:
        return env
    libasan = subprocess.run(["gcc", "-print-file-name=libasan.so"], capture_output=True,
                             text=True).stdout.strip()
    modules = sorted(glob.glob("/usr/lib/*/allegro/*/alleg-alsadigi.so"))
    # The library itself goes before its module, so that the programs it
    # starts (xmessage for its message box) can load the module too.
    liballeg = sorted(glob.glob("/usr/lib/*/liballeg.so.4*"))
    env = dict(env)
    env["LD_PRELOAD"] = " ".join(p for p in (libasan, liballeg[-1] if liballeg else "",
                                             modules[-1] if modules else "") if p)
    env.setdefault("LSAN_OPTIONS", "suppressions=" + os.path.join(REPO, "tests", "sanitizers", "lsan.supp"))
    # Whole stacks through the library, which has no frame pointers, so that
    # its own leaks can be told from the program's.
    env.setdefault("ASAN_OPTIONS", "detect_leaks=1:fast_unwind_on_malloc=0")
    return env


def build_dir():
    return os.environ.get("QUORBLET_BUILD") or os.path.dirname(program_path())


def tool_path(name):
    """A helper program of tests/tools: $QUORBLET_TOOLS/name (or <build>/tests/name)."""
    base = os.environ.get("QUORBLET_TOOLS") or os.path.join(build_dir(), "tests")
    for p in (os.path.join(base, name), os.path.join(base, "tools", name)):
        if os.path.exists(p):
            return p
    return os.path.join(base, name)


class HarnessError(Exception):
    pass


# ------------------------------------------------------------------ processes

_libc = ctypes.CDLL(None, use_errno=True)
_prctl = _libc.prctl
_PR_SET_PDEATHSIG = 1


def _child_setup():
    # Runs in the child between fork and exec: end with the harness, even
    # when the harness is killed outright (ctest's timeout).
    _prctl(_PR_SET_PDEATHSIG, signal.SIGTERM)


_live = []            # every process started and not yet reaped
_live_lock = threading.Lock()
_open_desktops = []   # Desktops not yet closed


def spawn(argv, env=None, log=None, stdin=subprocess.DEVNULL, stdout=None, pass_fds=()):
    """Starts argv in a new session (its own process group). Output goes to
    the file log (stdout and stderr together unless stdout is given)."""
    out = open(log, "wb") if log else subprocess.DEVNULL
    try:
        p = subprocess.Popen(argv, env=env, stdin=stdin,
                             stdout=stdout if stdout is not None else out,
                             stderr=out, start_new_session=True,
                             preexec_fn=_child_setup, pass_fds=pass_fds)
    finally:
        if log:
            out.close()
    with _live_lock:
        _live.append(p)
    return p


def spawn_tool(path, args=(), env=None):
    """Starts a helper program with its stdout and stderr as pipes (the
    caller reads them), in a session of its own; reap() ends it."""
    p = subprocess.Popen([path, *args], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, start_new_session=True, preexec_fn=_child_setup)
    with _live_lock:
        _live.append(p)
    return p


def reap(p, grace=3.0):
    """Ends p's whole process group (TERM, then KILL after grace seconds)
    and waits for p. Safe to call twice and on a process that has ended."""
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(p.pid, sig)
        except (ProcessLookupError, PermissionError):
            pass
        try:
            p.wait(timeout=grace)
            if sig == signal.SIGTERM:
                # The leader is gone; make sure nothing of its group stays.
                try:
                    os.killpg(p.pid, signal.SIGKILL)
                except (ProcessLookupError, PermissionError):
                    pass
            break
        except subprocess.TimeoutExpired:
            continue
    for pipe in (p.stdin, p.stdout, p.stderr):
        if pipe:
            try:
                pipe.close()
            except OSError:
                pass
    with _live_lock:
        if p in _live:
            _live.remove(p)


def _cleanup_all():
    for d in list(_open_desktops):
        try:
            d.close()
        except Exception:
            pass
    for p in list(_live):
        reap(p, grace=1.0)


atexit.register(_cleanup_all)


def _on_sigterm(signum, frame):
    # Like Ctrl+C: unittest stops the run instead of reporting an error and
    # going on, the with blocks unwind, then atexit runs.
    raise KeyboardInterrupt(f"signal {signum}")


if threading.current_thread() is threading.main_thread() \
        and signal.getsignal(signal.SIGTERM) == signal.SIG_DFL:
    signal.signal(signal.SIGTERM, _on_sigterm)


def wait_until(predicate, timeout=10.0, interval=0.05, message=None):
    """Polls predicate every interval seconds until it returns something
    true; returns that value. Raises WaitTimeout (an AssertionError, so
    unittest reports a failure) after timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        v = predicate()
        if v:
            return v
        if time.monotonic() > deadline:
            raise WaitTimeout(message or f"condition not met within {timeout} s")
        time.sleep(interval)


class WaitTimeout(AssertionError):
    pass


# ------------------------------------------------------------------ images

class Shot:
    """An RGB image (a screenshot or a crop of one)."""

    def __init__(self, width, height, data):
        if len(data) != width * height * 3:
            raise HarnessError(f"image of {width}x{height} needs {width * height * 3} bytes, got {len(data)}")
        self.width, self.height, self.data = width, height, bytes(data)

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])

    def crop(self, x0, y0, x1, y1):
        """The part x0 <= x < x1, y0 <= y < y1."""
        rows = [self.data[(y * self.width + x0) * 3:(y * self.width + x1) * 3] for y in range(y0, y1)]
        return Shot(x1 - x0, y1 - y0, b"".join(rows))

    def pixels(self, x0, y0, x1, y1):
        """Yields (x, y, colour) for the box x0 <= x < x1, y0 <= y < y1."""
        for y in range(y0, y1):
            row = self.data[(y * self.width + x0) * 3:(y * self.width + x1) * 3]
            for i in range(x1 - x0):
                yield x0 + i, y, tuple(row[i * 3:i * 3 + 3])

    def colours(self, x0, y0, x1, y1):
        """{colour: count} over the box."""
        out = {}
        for _, _, c in self.pixels(x0, y0, x1, y1):
            out[c] = out.get(c, 0) + 1
        return out

    def others(self, colour, x0, y0, x1, y1, skip_columns=()):
        """The (x, y, colour) in the box that are not colour, skipping the
        given columns; an empty list when the box is all colour."""
        return [(x, y, c) for x, y, c in self.pixels(x0, y0, x1, y1)
                if c != colour and x not in skip_columns]

    def ink(self, x0, y0, x1, y1, colour=BLACK):
        """Bounding box (x0, y0, x1, y1), exclusive ends, of the pixels of
        colour in the box; None when there are none."""
        xs, ys = [], []
        for x, y, c in self.pixels(x0, y0, x1, y1):
            if c == colour:
                xs.append(x)
                ys.append(y)
        if not xs:
            return None
        return min(xs), min(ys), max(xs) + 1, max(ys) + 1

    def diff(self, other, x0=0, y0=0, x1=None, y1=None, skip_columns=()):
        """Bounding box of the pixels that differ from other (same size) in
        the box; None when they are alike."""
        x1 = self.width if x1 is None else x1
        y1 = self.height if y1 is None else y1
        xs, ys = [], []
        for y in range(y0, y1):
            a = self.data[(y * self.width + x0) * 3:(y * self.width + x1) * 3]
            b = other.data[(y * other.width + x0) * 3:(y * other.width + x1) * 3]
            if a == b:
                continue
            for i in range(x1 - x0):
                if a[i * 3:i * 3 + 3] != b[i * 3:i * 3 + 3] and x0 + i not in skip_columns:
                    xs.append(x0 + i)
                    ys.append(y)
        if not xs:
            return None
        return min(xs), min(ys), max(xs) + 1, max(ys) + 1

    def save_png(self, path):
        raw = b"".join(b"\0" + self.data[y * self.width * 3:(y + 1) * self.width * 3]
                       for y in range(self.height))

        def chunk(kind, body):
            return (struct.pack(">I", len(body)) + kind + body
                    + struct.pack(">I", zlib.crc32(kind + body) & 0xffffffff))

        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n")
            f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)))
            f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
            f.write(chunk(b"IEND", b""))
        return path

    @staticmethod
    def load_png(path):
        """Reads an 8-bit RGB or RGBA PNG without interlace (as save_png and
        ImageMagick write them)."""
        with open(path, "rb") as f:
            blob = f.read()
        if blob[:8] != b"\x89PNG\r\n\x1a\n":
            raise HarnessError(f"{path}: not a PNG")
        pos, idat, width = 8, b"", None
        while pos + 8 <= len(blob):
            n, kind = struct.unpack(">I4s", blob[pos:pos + 8])
            body = blob[pos + 8:pos + 8 + n]
            if kind == b"IHDR":
                width, height, depth, ctype, _, _, interlace = struct.unpack(">IIBBBBB", body)
                if depth != 8 or ctype not in (2, 6) or interlace:
                    raise HarnessError(f"{path}: only 8-bit RGB(A) PNGs without interlace")
                bpp = 3 if ctype == 2 else 4
            elif kind == b"IDAT":
                idat += body
            elif kind == b"IEND":
                break
            pos += 12 + n
        if width is None:
            raise HarnessError(f"{path}: no IHDR")
        raw = zlib.decompress(idat)
        stride = width * bpp
        out = bytearray()
        prev = bytearray(stride)
        for y in range(height):
            ftype = raw[y * (stride + 1)]
            line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
            for i in range(stride):
                a = line[i - bpp] if i >= bpp else 0
                b = prev[i]
                c = prev[i - bpp] if i >= bpp else 0
                if ftype == 1:
                    line[i] = (line[i] + a) & 255
                elif ftype == 2:
                    line[i] = (line[i] + b) & 255
                elif ftype == 3:
                    line[i] = (line[i] + (a + b) // 2) & 255
                elif ftype == 4:
                    p = a + b - c
                    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                    pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                    line[i] = (line[i] + pred) & 255
            prev = line
            if bpp == 3:
                out += line
            else:
                for i in range(width):
                    out += line[i * 4:i * 4 + 3]
        return Shot(width, height, bytes(out))


def alert_box(shot):
    """Finds a box that the library has drawn centred on the window (an
    alert, the about box, the file selector): its frame is a black vertical
    line at least 21 pixels high crossing row 285 on either side of the
    centre column, with light grey just inside. Returns (x0, y0, x1, y1),
    exclusive ends, or None.

    The editor itself has nothing but white between the sliders and the
    lower view there, so it never looks like a box."""
    cy = 285
    cx = WINDOW_W // 2

    def border(x):
        return all(shot.pixel(x, y) == BLACK for y in range(cy - 10, cy + 11))

    if shot.pixel(cx, cy - 10) == WHITE and shot.pixel(cx, cy + 10) == WHITE:
        return None
    left = next((x for x in range(cx, -1, -1) if border(x)), None)
    right = next((x for x in range(cx, WINDOW_W) if border(x)), None)
    if left is None or right is None:
        return None
    # A frame with the dialog's light grey inside (a black screen is none).
    if shot.pixel(left + 1, cy) != LIGHT_GREY or shot.pixel(right - 1, cy) != LIGHT_GREY:
        return None
    top, bottom = cy, cy
    while top > 0 and shot.pixel(left, top - 1) == BLACK:
        top -= 1
    while bottom < WINDOW_H - 1 and shot.pixel(left, bottom + 1) == BLACK:
        bottom += 1
    # The shadow makes the right edge two pixels wide.
    while right + 1 < WINDOW_W and shot.pixel(right + 1, cy) == BLACK:
        right += 1
    return left, top, right + 1, bottom + 1


def alert_buttons(shot, box):
    """The centres (x, y) of the buttons in a box found by alert_box, left
    to right: the first row inside the box with black runs of 20 pixels or
    more holds the buttons' top edges."""
    x0, y0, x1, y1 = box
    for y in range(y0 + 2, y1 - 2):
        runs, start = [], None
        for x in range(x0 + 3, x1 - 3):
            black = shot.pixel(x, y) == BLACK
            if black and start is None:
                start = x
            elif not black and start is not None:
                if x - start >= 20:
                    runs.append((start, x))
                start = None
        if runs:
            out = []
            for a, b in runs:
                bottom = y
                while bottom + 1 < y1 and shot.pixel(a, bottom + 1) == BLACK:
                    bottom += 1
                out.append(((a + b) // 2, (y + bottom) // 2))
            return out
    return []


def check_reference(test, shot, name):
    """Compares shot, pixel for pixel, with the reference picture
    ref/<name>.png; a mismatch or a missing reference saves the picture seen
    among the artifacts and fails the test. With QUORBLET_UPDATE_REFS set
    the reference is written from shot instead (look at it, then commit it)."""
    ref = os.path.join(HERE, "ref", name + ".png")
    seen = os.path.join(os.environ.get("QUORBLET_ARTIFACTS") or os.path.join(build_dir(), "e2e-artifacts"),
                        f"{name}.seen.png")
    if os.environ.get("QUORBLET_UPDATE_REFS"):
        os.makedirs(os.path.dirname(ref), exist_ok=True)
        shot.save_png(ref)
        print(f"wrote reference {ref}", file=sys.stderr)
        return
    if not os.path.exists(ref):
        os.makedirs(os.path.dirname(seen), exist_ok=True)
        shot.save_png(seen)
        test.fail(f"no reference ref/{name}.png; the picture seen is {seen} "
                  f"(QUORBLET_UPDATE_REFS=1 writes it as the reference)")
    want = Shot.load_png(ref)
    if (want.width, want.height) != (shot.width, shot.height):
        os.makedirs(os.path.dirname(seen), exist_ok=True)
        shot.save_png(seen)
        test.fail(f"{name}: {shot.width}x{shot.height} seen, reference is {want.width}x{want.height} ({seen})")
    d = shot.diff(want)
    if d:
        os.makedirs(os.path.dirname(seen), exist_ok=True)
        shot.save_png(seen)
        test.fail(f"{name}: differs from ref/{name}.png in {d} (seen: {seen})")


MENU_ITEM_H = 12  # rows per item of an open menu


def open_menu_box(shot, title_x):
    """The box (x0, y0, x1, y1), shadow included, of a menu that has opened
    below the menu bar's title at title_x; None when there is none. Its
    frame's top edge runs along row 16 and its left edge down from there,
    at least one item high, starting near the title."""
    for x in range(max(0, title_x - 30), title_x + 10):
        if all(shot.pixel(x + i, 16) == BLACK for i in range(40)) \
                and all(shot.pixel(x, 16 + j) == BLACK for j in range(MENU_ITEM_H + 2)) \
                and shot.pixel(x + 1, 17) != BLACK:
            right = x
            while right + 1 < WINDOW_W and shot.pixel(right + 1, 16) == BLACK:
                right += 1
            bottom = 16
            while bottom + 1 < WINDOW_H and shot.pixel(x, bottom + 1) == BLACK:
                bottom += 1
            return x, 16, right + 2, bottom + 2
    return None


def editor_shown(shot):
    """The editor is on the screen with no box over it, whatever its views
    show: the white screen, the menu bar's and the Open and Quit buttons'
    frames, and white between the upper sliders and the lower view."""
    return (shot.pixel(5, 150) == WHITE and shot.pixel(440, 285) == WHITE
            and shot.pixel(50, 0) == BLACK and shot.pixel(40, 30) == BLACK
            and shot.pixel(700, 570) == BLACK and shot.pixel(15, 40) == LIGHT_GREY
            and alert_box(shot) is None)


# ------------------------------------------------------------------ X server

class Xserver:
    """A private Xvfb. display is ":N"."""

    def __init__(self, workdir, width=SCREEN_W, height=SCREEN_H, depth=24):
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


# ------------------------------------------------------------------ sound server

class Microphone:
    """The writing end of the pipe source, a live microphone: a thread
    speaks what is fed in real time (the microphone's rate) and, with
    padding on, silence while nothing is queued.

    PulseAudio reads the pipe only while something records. Fed samples are
    never lost: while nothing records they wait (in the pipe, then in the
    queue) and come out when a recording starts, so feed once the recording
    runs when timing matters. Silence is dropped when the pipe is full; the
    pipe is kept small (8 KiB, under 0.4 s of sound), so a recording that
    starts gets little stale sound. Without padding and with nothing fed
    the microphone gives no samples at all and a recording stalls."""

    CHUNK = 441 * 2     # 40 ms of samples (under PIPE_BUF: writes are whole)
    PIPE_SIZE = 8192

    def __init__(self, path, rate=RATE, pad=True, speed=1.0):
        self.path, self.rate, self.speed = path, rate, speed
        self._queue = bytearray()
        self._lock = threading.Condition()
        self._pad = pad
        self._stop = False
        self.written = 0      # bytes written in all
        self.fed_written = 0  # bytes of fed data written
        # PulseAudio holds the FIFO open for reading, so this opens at once.
        self._fd = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
        try:
            fcntl.fcntl(self._fd, fcntl.F_SETPIPE_SZ, self.PIPE_SIZE)
        except OSError:
            pass
        self._thread = threading.Thread(target=self._run, name="microphone", daemon=True)
        self._thread.start()

    def feed(self, data):
        """Queues raw s16le bytes."""
        if len(data) % 2:
            raise HarnessError("the microphone takes whole 16-bit samples")
        with self._lock:
            self._queue += data
            self._lock.notify_all()

    def feed_samples(self, samples):
        """Queues signed 16-bit samples."""
        a = array("h", samples)
        if sys.byteorder != "little":
            a.byteswap()
        self.feed(a.tobytes())

    def pad(self, on=True):
        """Silence while nothing is queued (on), or no sound at all (off)."""
        with self._lock:
            self._pad = on
            self._lock.notify_all()

    def pending(self):
        """Bytes fed and not yet written into the pipe."""
        with self._lock:
            return len(self._queue)

    def wait_drained(self, timeout=60):
        """Waits until everything fed has gone into the pipe."""
        wait_until(lambda: self.pending() == 0, timeout, message="the microphone did not drain")

    def _run(self):
        start = time.monotonic()
        sent = 0  # bytes since start, for the pacing
        while True:
            with self._lock:
                while not self._stop and not self._queue and not self._pad:
                    self._lock.wait(0.1)
                    start, sent = time.monotonic(), 0
                if self._stop:
                    return
                fed = bool(self._queue)
                data = bytes(self._queue[:self.CHUNK]) if fed else bytes(self.CHUNK)
            while True:
                try:
                    os.write(self._fd, data)
                    break
                except BlockingIOError:
                    if not fed:
                        break  # nobody records: the silence is lost
                    select.select([], [self._fd], [], 0.1)
                    if self._stop:
                        return
                except OSError:
                    return
            if fed:
                with self._lock:
                    del self._queue[:len(data)]
                self.fed_written += len(data)
            self.written += len(data)
            sent += len(data)
            delay = start + sent / (2 * self.rate * self.speed) - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            elif delay < -0.5:
                start, sent = time.monotonic(), 0  # fell behind: do not burst

    def close(self):
        with self._lock:
            self._stop = True
            self._lock.notify_all()
        self._thread.join(timeout=5)
        try:
            os.close(self._fd)
        except OSError:
            pass


class Speakers:
    """The reading end of the pipe sink: a thread collects every byte the
    sink writes (silence while nothing plays; the sink keeps real time)."""

    def __init__(self, path, rate):
        self.path, self.rate = path, rate
        self._data = bytearray()
        self._lock = threading.Lock()
        self._fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        self._stop = False
        self._thread = threading.Thread(target=self._run, name="speakers", daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop:
            if not select.select([self._fd], [], [], 0.1)[0]:
                continue
            try:
                got = os.read(self._fd, 65536)
            except BlockingIOError:
                continue
            except OSError:
                return
            if got:
                with self._lock:
                    self._data += got

    def data(self):
        """Everything heard so far, as s16le bytes."""
        with self._lock:
            return bytes(self._data)

    def samples(self):
        """Everything heard so far, as signed 16-bit samples."""
        d = self.data()
        a = array("h")
        a.frombytes(d[:len(d) // 2 * 2])
        if sys.byteorder != "little":
            a.byteswap()
        return a

    def clear(self):
        with self._lock:
            self._data.clear()

    def close(self):
        self._stop = True
        self._thread.join(timeout=5)
        try:
            os.close(self._fd)
        except OSError:
            pass


class PulseServer:
    """A private PulseAudio server: pipe source "mic" (s16le, mono, 11025 Hz)
    as the default source; a null sink, or with listen a pipe sink
    "speakers" (s16le, mono, listen_rate), as the default sink."""

    def __init__(self, workdir, listen=False, listen_rate=RATE, mic_rate=RATE, pad=True):
        self.dir = os.path.join(workdir, "pulse")
        self.runtime = os.path.join(self.dir, "runtime")
        self.home = os.path.join(self.dir, "home")
        for p in (self.runtime, os.path.join(self.home, ".config", "pulse")):
            os.makedirs(p, mode=0o700, exist_ok=True)
        # No client of this server may start a server of its own.
        with open(os.path.join(self.home, ".config", "pulse", "client.conf"), "w") as f:
            f.write("autospawn = no\n")
        self.socket = os.path.join(self.dir, "native")
        self.server = "unix:" + self.socket
        self.mic_fifo = os.path.join(self.dir, "mic.fifo")
        self.sink_fifo = os.path.join(self.dir, "speakers.fifo")
        if listen:
            sink = (f"load-module module-pipe-sink sink_name=speakers file={self.sink_fifo} "
                    f"format=s16le rate={listen_rate} channels=1 use_system_clock_for_timing=yes")
        else:
            sink = "load-module module-null-sink sink_name=speakers"
        script = "\n".join([
            sink,
            f"load-module module-pipe-source source_name=mic file={self.mic_fifo} "
            f"format=s16le rate={mic_rate} channels=1",
            "set-default-sink speakers",
            "set-default-source mic",
            # Last, so that a client that can connect finds everything in place.
            f"load-module module-native-protocol-unix auth-anonymous=1 socket={self.socket}",
            "",
        ])
        self.script = os.path.join(self.dir, "server.pa")
        with open(self.script, "w") as f:
            f.write(script)
        self.log = os.path.join(self.dir, "pulseaudio.log")
        self.proc = spawn(["pulseaudio", "-n", "-F", self.script, "--daemonize=no",
                           "--exit-idle-time=-1", "--disable-shm=yes", "--use-pid-file=no",
                           "--no-cpu-limit=yes", "--realtime=no", "--high-priority=no",
                           "--log-target=stderr"],
                          env=self.env(os.environ), log=self.log)
        wait_until(self._ready, 30, message="PulseAudio did not come up: " + self._log_tail())
        self.mic = Microphone(self.mic_fifo, mic_rate, pad=pad)
        self.speakers = Speakers(self.sink_fifo, listen_rate) if listen else None

    def env(self, base):
        """base with this server's variables set."""
        e = {k: v for k, v in base.items() if not k.startswith("PULSE_")}
        e.update(PULSE_SERVER=self.server, XDG_RUNTIME_DIR=self.runtime, HOME=self.home)
        return e

    def _ready(self):
        if self.proc.poll() is not None:
            raise HarnessError("PulseAudio ended: " + self._log_tail())
        if not os.path.exists(self.socket):
            return False
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            s.connect(self.socket)
            return True
        except OSError:
            return False
        finally:
            s.close()

    def _log_tail(self):
        try:
            with open(self.log, errors="replace") as f:
                return f.read()[-2000:]
        except OSError:
            return ""

    def close(self):
        for part in (self.mic, self.speakers):
            if part:
                part.close()
        reap(self.proc)


def closed_socket(path):
    """Makes a Unix socket file that nobody listens on (connections are
    refused), as a sound server that has gone leaves it."""
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind(path)
    s.close()
    return "unix:" + path


def no_capture_config(workdir):
    """An ALSA configuration file (for ALSA_CONFIG_PATH) under which the
    default device plays through PulseAudio but cannot record: its capture
    side is a sound card that does not exist. The override is loaded by a
    hook of its own, after the pulse plugin's hook has made "default" the
    sound server."""
    override = os.path.join(workdir, "no-capture.conf")
    with open(override, "w") as f:
        f.write('pcm.!default {\n  type asym\n  playback.pcm "pulse"\n  capture.pcm "hw:99,0"\n}\n')
    top = os.path.join(workdir, "alsa.conf")
    with open(top, "w") as f:
        f.write("</usr/share/alsa/alsa.conf>\n")
        f.write(f'@hooks [ {{ func load files [ "{override}" ] errors false }} ]\n')
    return top


# ------------------------------------------------------------------ the program

class App:
    """A running program. stdout and stderr go to files in the desktop's
    directory."""

    def __init__(self, desktop, argv, env):
        self.desktop = desktop
        n = desktop._runs = desktop._runs + 1
        self.out_path = os.path.join(desktop.dir, f"program{n}.out")
        self.err_path = os.path.join(desktop.dir, f"program{n}.err")
        out = open(self.out_path, "wb")
        err = open(self.err_path, "wb")
        try:
            self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                         start_new_session=True, preexec_fn=_child_setup)
        finally:
            out.close()
            err.close()
        with _live_lock:
            _live.append(self.proc)
        self.window = None

    @property
    def pid(self):
        return self.proc.pid

    def alive(self):
        return self.proc.poll() is None

    def stderr(self):
        with open(self.err_path, errors="replace") as f:
            return f.read()

    def stdout(self):
        with open(self.out_path, errors="replace") as f:
            return f.read()

    def wait(self, timeout=20):
        """Waits for the program to end; returns its exit status (255 for
        exit(-1), negative for a signal)."""
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise WaitTimeout(f"the program did not end within {timeout} s") from None

    def wait_window(self, timeout=20):
        """Waits for the window titled Quorblet; returns its X id."""
        def found():
            if not self.alive():
                raise HarnessError(f"the program ended with {self.proc.returncode} before its window "
                                   f"opened; stderr:\n{self.stderr()[-2000:]}")
            ids = self.desktop.windows("^Quorblet$")
            return ids[0] if ids else None
        self.window = wait_until(found, timeout, 0.05, "the Quorblet window did not open")
        return self.window

    def messages(self):
        """The message boxes (xmessage) that the program has open:
        [(pid, text)]. The text is xmessage's last argument."""
        out = []
        for pid in _descendants(self.proc.pid):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    args = f.read().split(b"\0")
            except OSError:
                continue
            if args and args[-1] == b"":
                args.pop()
            if args and os.path.basename(args[0].decode(errors="replace")) == "xmessage":
                out.append((pid, args[-1].decode(errors="replace")))
        return out

    def kill(self):
        reap(self.proc)


def _descendants(pid):
    children = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(name))
    out, todo = [], [pid]
    while todo:
        for c in children.get(todo.pop(), []):
            out.append(c)
            todo.append(c)
    return out


# ------------------------------------------------------------------ the desktop

class Desktop:
    """A private desktop: with x an Xvfb, with pulse a PulseAudio server
    (listen: a pipe sink whose output d.speakers collects; pad: the
    microphone sends silence while nothing is fed). Use it in a with block;
    close() ends everything it started. When the block ends by an exception
    a screenshot "failure.png" is saved in the artifacts directory."""

    def __init__(self, x=True, pulse=True, listen=False, listen_rate=RATE, pad=True, name=None):
        self.name = name or _caller_test_name()
        _remove_orphans()
        self.dir = tempfile.mkdtemp(prefix=TMP_PREFIX)
        with open(os.path.join(self.dir, "owner"), "w") as f:
            f.write(str(os.getpid()))
        self.artifacts = os.path.join(os.environ.get("QUORBLET_ARTIFACTS")
                                      or os.path.join(build_dir(), "e2e-artifacts"),
                                      re.sub(r"[^A-Za-z0-9_.-]+", "_", self.name))
        self.x = self.pulse = None
        self.apps = []
        self._runs = 0
        self._closed = False
        _open_desktops.append(self)
        try:
            if x:
                self.x = Xserver(self.dir)
            if pulse:
                self.pulse = PulseServer(self.dir, listen=listen, listen_rate=listen_rate, pad=pad)
        except BaseException:
            self.close()
            raise

    def __enter__(self):
        return self

    def __exit__(self, exc_type, exc, tb):
        if exc_type is not None and self.x and not issubclass(exc_type, KeyboardInterrupt):
            try:
                self.save_png("failure")
            except Exception:
                pass
        self.close()
        return False

    @property
    def display(self):
        return self.x.display if self.x else None

    @property
    def mic(self):
        return self.pulse.mic

    @property
    def speakers(self):
        return self.pulse.speakers

    # -------------------------------------------------------------- running

    def env(self, **changes):
        """The environment for a program on this desktop: DISPLAY, and the
        sound server's PULSE_SERVER, XDG_RUNTIME_DIR and HOME. A change of
        None removes the variable."""
        e = {k: v for k, v in os.environ.items()
             if k not in ("DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "ALSA_CONFIG_PATH")
             and not k.startswith("PULSE_")}
        if self.pulse:
            e = self.pulse.env(e)
        else:
            # No sound server of its own, and none of the machine's either.
            home = os.path.join(self.dir, "home")
            runtime = os.path.join(self.dir, "runtime")
            os.makedirs(os.path.join(home, ".config", "pulse"), exist_ok=True)
            os.makedirs(runtime, mode=0o700, exist_ok=True)
            with open(os.path.join(home, ".config", "pulse", "client.conf"), "w") as f:
                f.write("autospawn = no\n")
            e.update(HOME=home, XDG_RUNTIME_DIR=runtime)
        if self.x:
            e["DISPLAY"] = self.x.display
        e = sanitizer_env(e)
        for k, v in changes.items():
            if v is None:
                e.pop(k, None)
            else:
                e[k] = v
        return e

    def launch(self, args=(), env=None, program=None):
        """Starts the program and returns at once (no waiting)."""
        app = App(self, [program or program_path(), *args], env if env is not None else self.env())
        self.apps.append(app)
        return app

    def start(self, args=(), env=None, program=None, timeout=30):
        """Starts the program, waits for its window and for the editor to be
        drawn, gives the window the keyboard and parks the pointer."""
        app = self.launch(args, env, program)
        app.wait_window(timeout)
        # With no window manager, keys go where the input focus is.
        self.xdotool("windowfocus", str(app.window))
        self.wait_screen(editor_shown, timeout, "the editor was not drawn")
        self.wait_pointer(timeout)
        return app

    # A white spot of the editor (between the lower sliders and the Quit
    # button) where the pointer shows plainly.
    POINTER_PROBE = (300, 548)

    def wait_pointer(self, timeout=10):
        """Waits until the program follows the pointer, then parks it.

        For a moment after the editor is first drawn the library ignores
        the pointer (a click then goes nowhere); the program draws the
        pointer itself, so once it shows where it was moved, clicks work."""
        px, py = self.POINTER_PROBE

        def pointer_at(s):
            return any(c != WHITE for _, _, c in s.pixels(px, py, px + 10, py + 14))

        def follows():
            self.move(px, py)
            try:
                self.wait_screen(pointer_at, 0.3)
                return True
            except WaitTimeout:
                self.move(*PARK)
                return False
        wait_until(follows, timeout, 0.05, "the program does not follow the pointer")
        self.move(*PARK)
        self.wait_screen(lambda s: not pointer_at(s), timeout, "the pointer did not leave the probe spot")

    def run_tool(self, name, args=(), env=None, timeout=60, **kw):
        """Runs a helper program of tests/tools to its end on this desktop;
        returns the CompletedProcess (stdout and stderr as bytes)."""
        return subprocess.run([tool_path(name), *args], env=env if env is not None else self.env(),
                              capture_output=True, timeout=timeout, **kw)

    # -------------------------------------------------------------- X

    def _xenv(self):
        e = dict(os.environ)
        e["DISPLAY"] = self.x.display
        return e

    def xdotool(self, *args, check=True):
        r = subprocess.run(["xdotool", *args], env=self._xenv(), capture_output=True, timeout=30)
        if check and r.returncode != 0:
            raise HarnessError(f"xdotool {' '.join(args)}: {r.stderr.decode(errors='replace')}")
        return r.stdout.decode()

    def windows(self, name_regex):
        """X ids of the windows whose name matches."""
        r = subprocess.run(["xdotool", "search", "--name", name_regex], env=self._xenv(),
                           capture_output=True, timeout=30)
        return [int(w) for w in r.stdout.split()]

    def geometry(self, window):
        """(x, y, width, height) of a window."""
        out = self.xdotool("getwindowgeometry", "--shell", str(window))
        v = dict(line.split("=", 1) for line in out.split())
        return int(v["X"]), int(v["Y"]), int(v["WIDTH"]), int(v["HEIGHT"])

    def window_name(self, window):
        return self.xdotool("getwindowname", str(window)).rstrip("\n")

    def key(self, *keys, delay=0.05):
        """Presses and releases keys (xdotool names: "q", "Q", "Escape",
        "F1", "ctrl+a", "alt+f", "Return"), then waits delay seconds."""
        self.xdotool("key", "--delay", "30", *keys)
        time.sleep(delay)

    def move(self, x, y):
        self.xdotool("mousemove", str(x), str(y))

    def click(self, x, y, button=1, hold=0.15):
        """Moves to (x, y) and clicks, holding the button down long enough
        for the dialog manager's polling to see it."""
        self.xdotool("mousemove", str(x), str(y), "sleep", "0.05",
                     "mousedown", str(button), "sleep", str(hold), "mouseup", str(button),
                     "sleep", "0.05")

    def click_until(self, x, y, predicate, timeout=10, retry=2.0, message=None):
        """Clicks at (x, y), then waits for predicate(shot) as wait_screen
        does; clicks again when nothing has come of it after retry seconds.

        The library sees a click only if it polls the button while it is
        down: a program starved of the processor (many tests at once) can
        miss one, where keys, which it buffers, are never lost. Use this
        where a click that did nothing can safely be repeated."""
        deadline = time.monotonic() + timeout
        while True:
            self.click(x, y)
            try:
                return self.wait_screen(predicate, min(retry, max(0.1, deadline - time.monotonic())), message)
            except WaitTimeout:
                if time.monotonic() >= deadline:
                    raise

    def drag(self, x0, y0, x1, y1, steps=10, button=1):
        """Presses at (x0, y0), moves in steps to (x1, y1) and releases."""
        self.xdotool("mousemove", str(x0), str(y0), "sleep", "0.05", "mousedown", str(button),
                     "sleep", "0.1")
        for i in range(1, steps + 1):
            self.xdotool("mousemove", str(x0 + (x1 - x0) * i // steps), str(y0 + (y1 - y0) * i // steps),
                         "sleep", "0.03")
        self.xdotool("sleep", "0.1", "mouseup", str(button), "sleep", "0.05")

    def shot(self, full=False):
        """The window's area of the screen (800x600 from 0,0), or the whole
        screen with full, as a Shot."""
        w, h = (SCREEN_W, SCREEN_H) if full else (WINDOW_W, WINDOW_H)
        r = subprocess.run(["import", "-display", self.x.display, "-window", "root",
                            "-crop", f"{w}x{h}+0+0", "-depth", "8", "rgb:-"],
                           capture_output=True, timeout=30)
        if r.returncode != 0:
            raise HarnessError("import: " + r.stderr.decode(errors="replace"))
        return Shot(w, h, r.stdout)

    def wait_screen(self, predicate, timeout=10, message=None):
        """Takes screenshots until predicate(shot) is true; returns
        (shot, value)."""
        box = {}

        def check():
            s = self.shot()
            v = predicate(s)
            if v:
                box["r"] = (s, v)
            return v
        wait_until(check, timeout, 0.05, message or "the screen did not change as expected")
        return box["r"]

    def wait_alert(self, timeout=10):
        """Waits for a box centred on the window; returns (shot, box)."""
        return self.wait_screen(alert_box, timeout, "no box opened")

    def wait_editor(self, timeout=10):
        """Waits until the editor shows with no box over it; returns the shot."""
        return self.wait_screen(editor_shown, timeout, "the editor did not come back")[0]

    def save_png(self, name, shot=None):
        """Saves a screenshot (or shot) as <artifacts>/<name>.png; returns the path."""
        os.makedirs(self.artifacts, exist_ok=True)
        return (shot or self.shot()).save_png(os.path.join(self.artifacts, name + ".png"))

    # -------------------------------------------------------------- menus

    # The editor's menu bar: where to click each menu's title, and its items.
    MENUS = {"File": (20, ["New", "Open", "Capture", "Save", "Quit"]),
             "Help": (70, ["About", "Test tone"])}

    def open_menu(self, name, timeout=10, retry=2.0):
        """Clicks a menu's title on the bar until the menu opens below it;
        returns (shot, box of the open menu). The pointer is parked after
        each click (over the menu it would hide part of it, and highlight
        an item)."""
        title_x = self.MENUS[name][0]
        deadline = time.monotonic() + timeout
        while True:
            self.click(title_x, 6)
            self.move(*PARK)
            try:
                return self.wait_screen(lambda s: open_menu_box(s, title_x),
                                        min(retry, max(0.1, deadline - time.monotonic())),
                                        f"the {name} menu did not open")
            except WaitTimeout:
                if time.monotonic() >= deadline:
                    raise

    def choose(self, name, item, timeout=10):
        """Opens a menu of the bar and clicks one of its items (until the
        menu has closed)."""
        _, box = self.open_menu(name, timeout)
        i = self.MENUS[name][1].index(item)
        title_x = self.MENUS[name][0]
        self.click_until(box[0] + 30, box[1] + 1 + MENU_ITEM_H * i + MENU_ITEM_H // 2,
                         lambda s: open_menu_box(s, title_x) is None, timeout,
                         message=f"{name} > {item} did not close the menu")

    # -------------------------------------------------------------- message boxes

    def wait_message(self, app, timeout=20):
        """Waits for the program's message box (xmessage); returns
        (window id, text)."""
        def found():
            msgs = app.messages()
            if not msgs:
                if not app.alive():
                    raise HarnessError(f"the program ended with {app.proc.returncode} and no message box;"
                                       f" stderr:\n{app.stderr()[-2000:]}")
                return None
            ids = self.windows("^xmessage$")
            return (ids[0], msgs[0][1]) if ids else None
        return wait_until(found, timeout, 0.05, "no message box opened")

    def press_message_button(self, window):
        """Clicks the first button of an xmessage window: the lowest of its
        widgets (xwininfo -tree lists them with their place on the screen)."""
        r = subprocess.run(["xwininfo", "-tree", "-id", str(window)], env=self._xenv(),
                           capture_output=True, text=True, timeout=30)
        widgets = []
        for m in re.finditer(r"(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+(-?\d+)\+(-?\d+)", r.stdout):
            w, h, ax, ay = map(int, m.groups())
            widgets.append((ay, ax, w, h))
        if not widgets:
            raise HarnessError("xmessage has no widgets: " + r.stdout + r.stderr)
        ay, ax, w, h = max(widgets, key=lambda t: (t[0], -t[1]))
        self.click(ax + w // 2, ay + h // 2)

    # -------------------------------------------------------------- end

    def close(self):
        if self._closed:
            return
        self._closed = True
        for app in self.apps:
            app.kill()
        if self.pulse:
            self.pulse.close()
        if self.x:
            self.x.close()
        if self in _open_desktops:
            _open_desktops.remove(self)
        if os.environ.get("QUORBLET_KEEP_TMP"):
            print(f"kept {self.dir}", file=sys.stderr)
        else:
            shutil.rmtree(self.dir, ignore_errors=True)


TMP_PREFIX = "quorblet-e2e-"


def _remove_orphans():
    """Removes the directories of desktops whose harness was killed outright
    (their servers ended with it, by the parent-death signal)."""
    for path in glob.glob(os.path.join(tempfile.gettempdir(), TMP_PREFIX + "*")):
        try:
            with open(os.path.join(path, "owner")) as f:
                owner = int(f.read())
        except (OSError, ValueError):
            continue
        try:
            os.kill(owner, 0)
        except ProcessLookupError:
            shutil.rmtree(path, ignore_errors=True)
        except PermissionError:
            pass


def _caller_test_name():
    """The id of the unittest test that is running (for the artifacts
    directory), found on the stack; else "desktop"."""
    f = sys._getframe(1)
    while f:
        s = f.f_locals.get("self")
        if s is not None and hasattr(s, "id") and hasattr(s, "_testMethodName"):
            return s.id()
        f = f.f_back
    return "desktop"
