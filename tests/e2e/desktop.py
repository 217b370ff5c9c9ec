"""A private desktop for the end-to-end tests, knowing nothing of the
program under test: an Xvfb (xvfb.Xserver), a PulseAudio server
(pulse.PulseServer) and a temporary directory, held by a Desktop, with the
programs started on it (App). Many run side by side, so tests may run in
parallel (ctest -j).

    with Desktop(listen=True) as d:            # Xvfb + PulseAudio
        app = d.launch([program])              # an App
        d.key("ctrl+a")                        # keys: xdotool names
        d.click(45, 40)                        # d.pointer is where it went
        shot = d.shot()                        # the window's area, a png.Shot
        d.mic.feed_samples(samples)            # speak into the microphone
        heard = d.speakers.samples()           # what reached the speakers

Its state is public: d.x and d.pulse (the servers; None when not asked
for), d.mic and d.speakers, d.dir (private scratch space), d.artifacts
(where save_png keeps screenshots: <build>/e2e-artifacts/<test id>/, a
failure.png by itself when the with block raises), d.pointer (where the
last move or click left the pointer; None after a raw xdotool move), and
d.apps. Everything a Desktop starts runs in a process group of its own and
is ended when the Desktop closes, pass or fail; the directories of a
desktop whose test was killed are removed by the next one.
"""

import glob
import os
import re
import shutil
import sys
import subprocess
import tempfile
import time

import procs
from procs import HarnessError, WaitTimeout, build_dir, sanitizer_env, tool_path, wait_until
from pulse import RATE, PulseServer
from xvfb import Xserver

class App:
    """A running program. stdout and stderr go to files in the desktop's
    directory."""

    def __init__(self, desktop, argv, env, number):
        self.desktop = desktop
        self.out_path = os.path.join(desktop.dir, f"program{number}.out")
        self.err_path = os.path.join(desktop.dir, f"program{number}.err")
        self.proc = procs.start_process(argv, env, self.out_path, self.err_path)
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

    def wait_window(self, title, timeout=20):
        """Waits for a window whose name matches the regular expression
        title; returns its X id."""
        def found():
            if not self.alive():
                raise HarnessError(f"the program ended with {self.proc.returncode} before its window "
                                   f"opened; stderr:\n{self.stderr()[-2000:]}")
            ids = self.desktop.windows(title)
            return ids[0] if ids else None
        self.window = wait_until(found, timeout, 0.05, f"no window {title} opened")
        return self.window

    def messages(self):
        """The message boxes (xmessage) that the program has open:
        [(pid, text)]. The text is xmessage's last argument."""
        out = []
        for pid in procs.descendants(self.proc.pid):
            args = procs.command_line(pid)
            if args and os.path.basename(args[0]) == "xmessage":
                out.append((pid, args[-1]))
        return out

    def kill(self):
        procs.reap(self.proc)



class Desktop:
    """A private desktop: with x an Xvfb of screen_size, with pulse a
    PulseAudio server (listen: a pipe sink whose output d.speakers collects;
    pad: the microphone sends silence while nothing is fed; second: a
    second microphone d.mic2 and sink, d.speakers2 when listening). shot() takes
    the window_size at the screen's top left. Use it in a with block;
    close() ends everything it started."""

    def __init__(self, x=True, pulse=True, listen=False, listen_rate=RATE, pad=True, name=None,
                 window_size=(800, 600), screen_size=(1024, 768), second=False):
        self.name = name or _caller_test_name()
        _remove_orphans()
        self.dir = tempfile.mkdtemp(prefix=TMP_PREFIX)
        with open(os.path.join(self.dir, "owner"), "w") as f:
            f.write(str(os.getpid()))
        self.artifacts = os.path.join(os.environ.get("QUORBLET_ARTIFACTS")
                                      or os.path.join(build_dir(), "e2e-artifacts"),
                                      re.sub(r"[^A-Za-z0-9_.-]+", "_", self.name))
        self.window_size, self.screen_size = window_size, screen_size
        self.x = self.pulse = None
        self.apps = []
        self.pointer = None
        self.timeouts = 0   # screens kept from waits that gave up
        self._closed = False
        procs.at_exit(self.close)
        try:
            if x:
                self.x = Xserver(self.dir, *screen_size)
            if pulse:
                self.pulse = PulseServer(self.dir, listen=listen, listen_rate=listen_rate, pad=pad,
                                         second=second)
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
            self._tell_ended_apps()
        self.close()
        return False

    def _tell_ended_apps(self):
        """After a failure: which programs had ended by then, how, and the
        end of what they wrote on stderr (a program that died explains most
        of the waits that failed after it); of those still running, where
        each thread stands (one that hangs explains them as well)."""
        for app in self.apps:
            try:
                err = app.stderr()[-3000:]
            except OSError:
                err = ""
            if app.alive():
                print(f"\n{self.name}: program {app.pid} still runs; its threads:\n{_stacks(app.pid)}"
                      f"\nits stderr ends:\n{err}", file=sys.stderr)
            else:
                print(f"\n{self.name}: program {app.pid} had ended with {app.proc.returncode};"
                      f" its stderr ends:\n{err}", file=sys.stderr)

    @property
    def display(self):
        return self.x.display if self.x else None

    @property
    def mic(self):
        return self.pulse.mic

    @property
    def speakers(self):
        return self.pulse.speakers

    @property
    def mic2(self):
        return self.pulse.mic2

    @property
    def speakers2(self):
        return self.pulse.speakers2

    def restart_pulse(self, **kw):
        """A new PulseAudio server on the same socket and pipes (after
        d.pulse.kill(), say); kw as PulseServer takes them."""
        self.pulse = PulseServer(self.dir, **kw)
        return self.pulse

    # -------------------------------------------------------------- running

    def env(self, **changes):
        """The environment for a program on this desktop: DISPLAY, and the
        sound server's PULSE_SERVER, XDG_RUNTIME_DIR and HOME (with no
        sound server, a home whose clients start none), and XDG_STATE_HOME
        and XDG_CONFIG_HOME in the desktop's folder, so that no program's state is shared with
        the user's or another test's. A change of None
        removes the variable. A program built with AddressSanitizer gets
        what it needs (procs.sanitizer_env)."""
        e = {k: v for k, v in os.environ.items()
             if k not in ("DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "ALSA_CONFIG_PATH")
             and not k.startswith("PULSE_")}
        if self.pulse:
            e = self.pulse.env(e)
        else:
            home = os.path.join(self.dir, "home")
            runtime = os.path.join(self.dir, "runtime")
            os.makedirs(os.path.join(home, ".config", "pulse"), exist_ok=True)
            os.makedirs(runtime, mode=0o700, exist_ok=True)
            with open(os.path.join(home, ".config", "pulse", "client.conf"), "w") as f:
                f.write("autospawn = no\n")
            e.update(HOME=home, XDG_RUNTIME_DIR=runtime)
        e["XDG_STATE_HOME"] = os.path.join(self.dir, "state")
        e["XDG_CONFIG_HOME"] = os.path.join(self.dir, "config")
        if self.x:
            e["DISPLAY"] = self.x.display
        e = sanitizer_env(e)
        for k, v in changes.items():
            if v is None:
                e.pop(k, None)
            else:
                e[k] = v
        return e

    def home_file(self, name, text):
        """Writes the file name, with text in it, into the home folder that
        programs started here get (a dotfile of their settings, say);
        returns its path."""
        path = os.path.join(self.env()["HOME"], name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def launch(self, argv, env=None):
        """Starts argv on this desktop and returns its App at once."""
        app = App(self, list(argv), env if env is not None else self.env(), len(self.apps) + 1)
        self.apps.append(app)
        return app

    def run_tool(self, name, args=(), env=None, timeout=60, **kw):
        """Runs a helper program of tests/tools to its end on this desktop;
        returns the CompletedProcess (stdout and stderr as bytes)."""
        return subprocess.run([tool_path(name), *args], env=env if env is not None else self.env(),
                              capture_output=True, timeout=timeout, **kw)

    # -------------------------------------------------------------- X

    def xdotool(self, *args, check=True):
        """Runs xdotool on the display. A move made this way leaves d.pointer
        as it was: set it (None: not known) when it matters."""
        return self.x.xdotool(*args, check=check)

    def press_close_button(self, window):
        """What a window manager does when its close button is clicked:
        sends the window WM_DELETE_WINDOW (tests/tools/close_window)."""
        r = self.run_tool("close_window", [str(window)], timeout=20)
        if r.returncode != 0:
            raise HarnessError(f"close_window {window}: {r.stderr.decode(errors='replace').strip()}")

    def windows(self, name_regex):
        return self.x.windows(name_regex)

    def geometry(self, window):
        return self.x.geometry(window)

    def window_name(self, window):
        return self.x.window_name(window)

    def key(self, *keys, delay=0.05):
        """Presses and releases keys (xdotool names: "q", "Q", "Escape",
        "F1", "ctrl+a", "alt+f", "Return"), then waits delay seconds."""
        self.xdotool("key", "--delay", "30", *keys)
        time.sleep(delay)

    def type(self, text, delay_ms=15):
        """Types text, a key for each character."""
        self.xdotool("type", "--delay", str(delay_ms), text)

    def move(self, x, y):
        self.xdotool("mousemove", str(x), str(y))
        self.pointer = (x, y)

    def click(self, x, y, button=1, hold=0.15):
        """Moves to (x, y) and clicks, holding the button down long enough
        for a program that polls the mouse to see it."""
        self.xdotool("mousemove", str(x), str(y), "sleep", "0.05",
                     "mousedown", str(button), "sleep", str(hold), "mouseup", str(button),
                     "sleep", "0.05")
        self.pointer = (x, y)

    def click_until(self, x, y, predicate, timeout=10, retry=2.0, message=None):
        """Clicks at (x, y), then waits for predicate(shot) as wait_screen
        does; clicks again when nothing has come of it after retry seconds.

        A program that polls the mouse sees a click only if it polls while
        the button is down: one starved of the processor (many tests at
        once) can miss it, where keys, which are buffered, are never lost.
        Use this where a click that did nothing can safely be repeated."""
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
        self.pointer = (x1, y1)

    def shot(self, full=False):
        """The window's area of the screen (window_size from 0,0), or the
        whole screen with full, as a png.Shot."""
        return self.x.shot(*(self.screen_size if full else self.window_size))

    def wait_screen(self, predicate, timeout=10, message=None):
        """Takes screenshots until predicate(shot) is true; returns
        (shot, value)."""
        box = {}

        def check():
            s = self.shot()
            box["last"] = s
            v = predicate(s)
            if v:
                box["r"] = (s, v)
            return v
        try:
            wait_until(check, timeout, 0.05, message or "the screen did not change as expected")
        except WaitTimeout as e:
            # The screen as the wait gave up on it, for whoever reads the failure.
            if "last" in box and self.timeouts < 20:
                self.timeouts += 1
                path = self.save_png(f"timeout-{self.timeouts}", box["last"])
                raise WaitTimeout(f"{e} (the last screen: {path}{_box_words(box['last'])})") from None
            raise
        return box["r"]

    def save_png(self, name, shot=None):
        """Saves a screenshot (or shot) as <artifacts>/<name>.png; returns the path."""
        os.makedirs(self.artifacts, exist_ok=True)
        return (shot or self.shot()).save_png(os.path.join(self.artifacts, name + ".png"))

    # -------------------------------------------------------------- message boxes

    def wait_message(self, app, timeout=20):
        """Waits for a message box (xmessage) of the app; returns (window
        id, text)."""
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
        widgets."""
        ax, ay, w, h = max(self.x.widgets(window), key=lambda t: (t[1], -t[0]))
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
        procs.forget(self.close)
        if os.environ.get("QUORBLET_KEEP_TMP"):
            print(f"kept {self.dir}", file=sys.stderr)
        else:
            shutil.rmtree(self.dir, ignore_errors=True)


def _box_words(shot):
    """The text of a box that stands on the screen, for a failure's message."""
    import screen   # screen knows the program's pictures; this module does not need it otherwise
    try:
        box = screen.alert_box(shot)
        if box:
            return "; a box on it says: " + " / ".join(t for _, t in screen.text_lines(shot, box))
    except Exception:
        pass
    return ""


def _stacks(pid):
    """Every thread's backtrace of a running process, by gdb when it is there."""
    if not shutil.which("gdb"):
        return "(no gdb to tell)"
    try:
        r = subprocess.run(["gdb", "-p", str(pid), "-batch", "-nx", "-ex", "thread apply all bt 25"],
                           capture_output=True, text=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired) as e:
        return f"(gdb failed: {e})"
    return "\n".join(line for line in r.stdout.splitlines()
                     if line.startswith(("Thread ", "#")))[-6000:]


TMP_PREFIX = "quorblet-e2e-"


def _remove_orphans():
    """Removes the directories of desktops whose test was killed outright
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
