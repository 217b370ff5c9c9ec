"""Processes for the end-to-end tests, knowing nothing of the program under
test: where the repository, the build and its helper programs are
(program_path, build_dir, tool_path), starting programs in process groups
of their own that end with the tests (spawn, spawn_tool, reap; atexit and a
SIGTERM handler end what is still running), polling (wait_until,
WaitTimeout), running a command to its end (run), the sanitizer's
environment for a program built with AddressSanitizer (sanitizer_env), a
process's descendants, memory and processor time from /proc (descendants,
proc_status, cpu_seconds, thread_cpu_seconds, named_thread_cpu_seconds,
child_cpu_seconds), a busy machine (busy_machine: one spinning process per
core), a small file system that fills up (small_tmpfs), and figures for the test's log (report) and the benchmarks
(bench_result).
Only the standard library is used.
"""

import atexit
import contextlib
import ctypes
import glob
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))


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
    # Runs in the child between fork and exec: end with the tests, even
    # when the test is killed outright (ctest's timeout).
    _prctl(_PR_SET_PDEATHSIG, signal.SIGTERM)


_live = []            # every process started and not yet reaped
_live_lock = threading.Lock()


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



class busy_machine:
    """A with block during which one process per core the tests may use
    spins without pause, at the ordinary priority: a machine that is busy
    with other work. They are ended when the block ends, pass or fail."""

    def __init__(self, processes=None):
        self.n = processes or len(os.sched_getaffinity(0))
        self.procs = []

    def __enter__(self):
        for _ in range(self.n):
            self.procs.append(spawn([sys.executable, "-c", "while True: pass"]))
        return self

    def __exit__(self, *exc):
        for p in self.procs:
            reap(p, grace=1.0)
        return False


_closers = []   # what must be closed before the processes are ended


@contextlib.contextmanager
def small_tmpfs(options, prefix="quorblet-tmpfs-"):
    """A tmpfs mounted with options ("size=64k,mode=0700") on a new folder,
    for the folder's path; unmounted and removed afterwards. Skips the test
    where mounting is not permitted (not root, or in a container)."""
    mount = tempfile.mkdtemp(prefix=prefix)
    r = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", mount],
                       capture_output=True, text=True)
    if r.returncode != 0:
        os.rmdir(mount)
        raise unittest.SkipTest(f"cannot mount a small tmpfs here ({r.stderr.strip()}): the full-disk case needs it")
    try:
        yield mount
    finally:
        subprocess.run(["umount", "-l", mount], capture_output=True)
        shutil.rmtree(mount, ignore_errors=True)


def at_exit(close):
    """Registers close() to be called at exit (or on SIGTERM) before every
    process still running is ended; forget(close) takes it back."""
    _closers.append(close)


def forget(close):
    if close in _closers:
        _closers.remove(close)


def _cleanup_all():
    for close in list(_closers):
        try:
            close()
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



def run(argv, timeout=600, **kw):
    """Runs argv to its end; returns its stdout (bytes). Raises HarnessError
    when it fails."""
    r = subprocess.run(argv, capture_output=True, timeout=timeout, **kw)
    if r.returncode != 0:
        raise HarnessError(f"{argv[0]}: status {r.returncode}: {r.stderr.decode(errors='replace')}")
    return r.stdout


def start_process(argv, env, out_path, err_path):
    """Starts argv in a session of its own with stdout and stderr going to
    the two files; reap() ends it."""
    out = open(out_path, "wb")
    err = open(err_path, "wb")
    try:
        p = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                             start_new_session=True, preexec_fn=_child_setup)
    finally:
        out.close()
        err.close()
    with _live_lock:
        _live.append(p)
    return p


def descendants(pid):
    """The ids of every process below pid (children, their children, ...)."""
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


def command_line(pid):
    """The arguments a process was started with; [] when it has gone."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            args = f.read().split(b"\0")
    except OSError:
        return []
    if args and args[-1] == b"":
        args.pop()
    return [a.decode(errors="replace") for a in args]


def proc_status(pid):
    """A process's /proc/<pid>/status fields in kB (VmHWM, VmRSS, ...)."""
    out = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            k, _, v = line.partition(":")
            v = v.strip()
            if v.endswith(" kB"):
                out[k] = int(v[:-3])
    return out


def cpu_seconds(pid):
    """utime + stime of a process, all its threads, in seconds."""
    with open(f"/proc/{pid}/stat") as f:
        stat = f.read()
    fields = stat[stat.rindex(")") + 2:].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def thread_cpu_seconds(pid, tid):
    """utime + stime of one thread of a process, in seconds."""
    with open(f"/proc/{pid}/task/{tid}/stat") as f:
        stat = f.read()
    fields = stat[stat.rindex(")") + 2:].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def wakeups(pid):
    """Voluntary context switches of all the threads of a process so far:
    each is the thread going to sleep, so each is paid for by a wake-up."""
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                total += next(int(line.split()[1]) for line in f if line.startswith("voluntary_ctxt_switches"))
        except (OSError, StopIteration):
            continue   # the thread has just ended
    return total


def child_usage(argv, env=None):
    """Runs argv to its end; returns (resource usage, wall seconds). Raises
    HarnessError when it fails."""
    p = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, start_new_session=True, preexec_fn=_child_setup)
    t0 = time.monotonic()
    err = p.stderr.read().decode(errors="replace")
    p.stderr.close()
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.monotonic() - t0
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        raise HarnessError(f"{argv[0]}: status {p.returncode}: {err[-2000:]}")
    return usage, wall


def child_cpu_seconds(argv, env=None):
    """Runs argv to its end; returns (processor seconds, wall seconds) it
    took. Raises HarnessError when it fails."""
    usage, wall = child_usage(argv, env)
    return usage.ru_utime + usage.ru_stime, wall


def precise_cpu_seconds(pid):
    """Processor time of all the threads of a process so far, to the
    nanosecond (cpu_seconds counts in ticks of 10 ms, too coarse for a
    program that sleeps)."""
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                total += int(f.read().split()[0])
        except OSError:
            continue   # the thread has just ended
    return total / 1e9


class Steady:
    """Processor time per second of wall time of a few processes over the
    same seconds, each read from its threads' schedstat (nanoseconds) at the
    start and the end of the span: a tool's steady state, without its
    start-up and its drain. Use: s = Steady({"name": pid, ...}); sleep;
    s.stop() gives {name: seconds per second}."""

    def __init__(self, pids):
        self.pids = dict(pids)
        self.t0 = time.monotonic()
        self.c0 = {k: precise_cpu_seconds(pid) for k, pid in self.pids.items()}

    def stop(self):
        c1 = {k: precise_cpu_seconds(pid) for k, pid in self.pids.items()}
        t = time.monotonic() - self.t0
        return {k: (c1[k] - self.c0[k]) / t for k in self.pids}


def steady_tool(argv, seconds, env=None, settle=1.0, others=None):
    """Starts argv (a tool such as aplay or arecord, which must run longer
    than settle + seconds), waits settle seconds past its start, and
    measures its processor time per second over the next seconds, with
    that of the processes others names (Steady) over the same seconds;
    then ends it. Returns {"tool": ..., and others' names: ...}. Raises
    HarnessError when the tool ends before the span is over."""
    p = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, start_new_session=True, preexec_fn=_child_setup)
    with _live_lock:
        _live.append(p)
    try:
        time.sleep(settle)
        if p.poll() is not None:
            raise HarnessError(f"{argv[0]} ended at its start: {p.stderr.read().decode(errors='replace')[-2000:]}")
        s = Steady({"tool": p.pid, **(others or {})})
        time.sleep(seconds)
        figures = s.stop()
        if p.poll() is not None:
            raise HarnessError(f"{argv[0]} ended within the span measured")
        return figures
    finally:
        reap(p)


def named_thread_cpu_seconds(pid, name):
    """Processor time of the threads of a process that are named name (as
    /proc shows them, at most 15 characters), in seconds, to the nanosecond."""
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                if f.read().strip() != name:
                    continue
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                total += int(f.read().split()[0])
        except OSError:
            continue   # the thread has just ended
    return total / 1e9


def report(name, value, unit=""):
    """A figure for the test's log (ctest --output-on-failure -V shows it)."""
    print(f"FIGURE\t{name}\t{value}\t{unit}", file=sys.stderr, flush=True)


def bench_result(figure, value, unit, baseline, baseline_value, goal):
    """A benchmark's RESULT line (scripts/bench.sh collects them): the
    figure against a baseline measured in the same run."""
    print(f"RESULT\t{figure}\t{value:.6g}\t{unit}\t{baseline}\t{baseline_value:.6g}\t{goal}", flush=True)
