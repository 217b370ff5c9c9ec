"""A private PulseAudio server for the end-to-end tests, knowing nothing of
the program under test: PulseServer (its own runtime directory, home and
socket; a pipe source "mic", s16le mono, as the default source; a null
sink, or a pipe sink "speakers" when the test listens, as the default
sink; with second, a second source "mic2" and sink "speakers2" beside
them; kill and restart), Microphone (speaks fed samples in real time, and
silence while nothing is fed), Speakers (collects what the sink plays),
closed_socket and no_capture_config, which make sound servers and devices
that fail, and devices_config, which names the server's sources and sinks
as ALSA devices of their own.
"""

import fcntl
import os
import select
import signal
import socket
import sys
import threading
import time
from array import array

from procs import HarnessError, reap, spawn, wait_until

RATE = 11025  # the microphone's rate, and the speakers' unless told otherwise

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

    @property
    def padded(self):
        """Whether silence is spoken while nothing is queued."""
        with self._lock:
            return self._pad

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
    "speakers" (s16le, mono, listen_rate), as the default sink. With second,
    a source "mic2" (mic2, a Microphone as mic is) and a sink "speakers2"
    (speakers2 when listening) of the same kinds, neither the default."""

    def __init__(self, workdir, listen=False, listen_rate=RATE, mic_rate=RATE, pad=True, second=False):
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
        self.mic2_fifo = os.path.join(self.dir, "mic2.fifo")
        self.sink2_fifo = os.path.join(self.dir, "speakers2.fifo")
        # A server that was killed left its pipes behind, and the pipe
        # source will not take one that exists: the modules make them anew.
        for fifo in (self.mic_fifo, self.sink_fifo, self.mic2_fifo, self.sink2_fifo):
            if os.path.exists(fifo):
                os.unlink(fifo)

        def sink(name, fifo):
            if listen:
                return (f"load-module module-pipe-sink sink_name={name} file={fifo} "
                        f"format=s16le rate={listen_rate} channels=1 use_system_clock_for_timing=yes")
            return f"load-module module-null-sink sink_name={name}"

        def source(name, fifo):
            return (f"load-module module-pipe-source source_name={name} file={fifo} "
                    f"format=s16le rate={mic_rate} channels=1")
        seconds = [sink("speakers2", self.sink2_fifo), source("mic2", self.mic2_fifo)] if second else []
        script = "\n".join([
            sink("speakers", self.sink_fifo),
            source("mic", self.mic_fifo),
            *seconds,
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
        self.mic2 = Microphone(self.mic2_fifo, mic_rate, pad=pad) if second else None
        self.speakers2 = Speakers(self.sink2_fifo, listen_rate) if second and listen else None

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

    def kill(self):
        """The server dies at once (SIGKILL: no goodbye to its clients), and
        the microphone and speakers are closed; a new PulseServer on the same
        directory takes its socket and pipes."""
        os.killpg(self.proc.pid, signal.SIGKILL)
        self.proc.wait(10)
        self.close()

    def close(self):
        for part in (self.mic, self.speakers, self.mic2, self.speakers2):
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



def devices_config(workdir, devices):
    """An ALSA configuration file (for ALSA_CONFIG_PATH) that adds, beside
    the machine's own, one device for each (name, server's source or sink,
    description) of devices: a pulse device of that source or sink, listed
    among ALSA's device hints with the description."""
    top = os.path.join(workdir, "alsa-devices.conf")
    with open(top, "w") as f:
        f.write("</usr/share/alsa/alsa.conf>\n")
        for name, target, description in devices:
            f.write(f'pcm.{name} {{\n  type pulse\n  device "{target}"\n'
                    f'  hint {{ show on description "{description}" }}\n}}\n')
    return top
