"""Sound for the end-to-end tests. Pure Python, no numpy.

- Samples: the microphone takes signed 16-bit values; the program keeps
  unsigned ones with 0x8000 for silence (signed s is stored as s ^ 0x8000):
  to_unsigned, to_signed, u16_bytes, u16_from, as_buffer, buffer_samples,
  pad_to; write_wav, and save_wav to keep samples among a test's artifacts;
  sox_samples (any sound file as sox reads it) and ogg_packets.
- Signals: tone, stepped (tones one after another), chirp (a rising
  tone), speech (espeak-ng and sox, made once per build folder; SPEECH and
  SHORT_SPEECH).
- The independent Speex loop of tests/tools that saved files are held
  against: speex_tool, encode, encode_file, decode, records, records_of,
  first_records,
  and find_offset (where a recorded signal began, from the file saved of it;
  with recorded and best_lag).
- What reached the speakers: Listener (marks a point in what the speakers
  carried), levels, envelope, power, crossing_frequency, upward_crossings,
  chirp_places (where in a chirp each window lies), frequency,
  peak_frequency, sounding, loud, gaps, track, runs, onsets, words,
  correlation, find.

What the speakers carry is compared by frequency and duration, never by
bytes: the library mixes every stream to its own rate (and at half
amplitude), and the sound server converts that to the speakers' rate.
"""

import hashlib
import math
import os
import subprocess
import sys
import tempfile
import time
import wave
from array import array

import procs
from procs import HarnessError, wait_until

RATE = 11025    # recording and playback rate of the program
STREAM = 4096   # samples the program hands a stream per refill


# ------------------------------------------------------------------ samples

def to_unsigned(samples):
    """Signed 16-bit samples as the program keeps them (top bit inverted)."""
    return array("H", ((s + 32768) & 0xFFFF for s in samples))


def to_signed(usamples):
    """The program's unsigned samples as signed 16-bit ones."""
    return array("h", (u - 32768 for u in usamples))


def u16_bytes(usamples):
    """Unsigned samples as little-endian bytes (a buffer as the program
    keeps it)."""
    a = array("H", usamples)
    if sys.byteorder != "little":
        a.byteswap()
    return a.tobytes()


def u16_from(data):
    """Little-endian bytes as unsigned samples (a trailing odd byte is dropped)."""
    a = array("H")
    a.frombytes(data[:len(data) // 2 * 2])
    if sys.byteorder != "little":
        a.byteswap()
    return a


FLIP = bytes(i ^ 0x80 for i in range(256))


def as_buffer(signed_bytes):
    """Signed little-endian sample bytes as the program keeps them (the top
    bit of each sample inverted)."""
    b = bytearray(signed_bytes)
    b[1::2] = b[1::2].translate(FLIP)
    return bytes(b)


def buffer_samples(signed_bytes):
    """Signed little-endian sample bytes as the program's unsigned samples."""
    return u16_from(as_buffer(signed_bytes))


def pad_to(samples, multiple):
    """Signed samples with silence added to a whole multiple."""
    a = array("h", samples)
    a.extend([0] * (-len(a) % multiple))
    return a


def write_wav(path, samples, rate=RATE):
    """Writes signed 16-bit mono samples as the WAV file path."""
    a = array("h", samples)
    if sys.byteorder != "little":
        a.byteswap()
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(a.tobytes())
    return path


def save_wav(d, name, samples, rate=RATE):
    """Keeps signed 16-bit mono samples as <artifacts>/<name>.wav of the
    desktop d, for listening to after a failure; returns the path."""
    os.makedirs(d.artifacts, exist_ok=True)
    return write_wav(os.path.join(d.artifacts, name + ".wav"), samples, rate)


def sox_samples(path, timeout=60):
    """The signed samples of any sound file as sox reads it (its first
    channel, its own rate), and what soxi tells of it: (samples, rate,
    channels, bits)."""
    info = [procs.run(["soxi", opt, path], timeout=timeout).decode().strip() for opt in ("-r", "-c", "-b")]
    with tempfile.TemporaryDirectory(dir=data_dir()) as tmp:
        raw = os.path.join(tmp, "out.raw")
        procs.run(["sox", path, "-t", "raw", "-e", "signed-integer", "-b", "16", raw, "remix", "1"], timeout=timeout)
        a = array("h")
        with open(raw, "rb") as f:
            a.frombytes(f.read())
    if sys.byteorder != "little":
        a.byteswap()
    return a, int(float(info[0])), int(info[1]), int(info[2] or 0)


def ogg_packets(data):
    """The packets of the first logical stream of an Ogg file, read page by
    page from the format alone (checksums not checked): a list of bytes."""
    packets, part, pos, serial = [], b"", 0, None
    while pos + 27 <= len(data):
        if data[pos:pos + 4] != b"OggS":
            raise AssertionError(f"no Ogg page at byte {pos}")
        nseg = data[pos + 26]
        lacing = data[pos + 27:pos + 27 + nseg]
        body = pos + 27 + nseg
        page_serial = int.from_bytes(data[pos + 14:pos + 18], "little")
        serial = page_serial if serial is None else serial
        for n in lacing:
            if page_serial == serial:
                part += data[body:body + n]
                if n < 255:
                    packets.append(part)
                    part = b""
            body += n
        pos = body
    return packets


# ------------------------------------------------------------------ signals

def tone(freq, n, amp=12000, rate=RATE, phase=0.0):
    """n samples of a sine of freq Hz."""
    w = 2 * math.pi * freq / rate
    return [int(round(amp * math.sin(phase + w * i))) for i in range(n)]


def ramp(n, seed):
    """n signed samples, each unlike its neighbours and unlike those of
    another seed: a picture and a file that show any sample out of place."""
    return [((i * 37 + seed * 1000) % 50000) - 25000 for i in range(n)]


def chirp(f0, rise, n, amp=12000, rate=RATE):
    """n samples of a tone that rises from f0 Hz by rise Hz a second, so
    that its frequency at any moment tells where in it playback is (see
    chirp_places)."""
    out = []
    for i in range(n):
        t = i / rate
        out.append(int(round(amp * math.sin(2 * math.pi * (f0 * t + rise * t * t / 2)))))
    return out


def stepped(freqs, step, amp=12000, rate=RATE):
    """Tones one after another, step samples each, with a continuous phase,
    so that the frequency heard tells where in the signal playback is."""
    out, phase = [], 0.0
    for f in freqs:
        w = 2 * math.pi * f / rate
        out += [int(round(amp * math.sin(phase + w * i))) for i in range(step)]
        phase += w * step
    return out


SPEECH = "Quorblet records, cuts and compresses sound."  # about 3 s
SHORT_SPEECH = "Testing one two."                        # about 1 s


def data_dir():
    d = os.path.join(procs.build_dir(), "e2e-data")
    os.makedirs(d, exist_ok=True)
    return d


def speech(text=SPEECH, gap=None, speed=None, normalise=True, trim=True):
    """The text spoken by espeak-ng (gap: pause between words, in 10 ms;
    speed: words a minute), at 11025 Hz, mono, signed 16-bit: an array.
    normalise: to 3 dB below full scale (without dither); trim: cut to
    begin at its first loud sample, so that its onset is plain. Made once
    per build folder."""
    key = hashlib.sha1(repr((text, gap, speed, normalise)).encode()).hexdigest()[:16]
    path = os.path.join(data_dir(), f"speech-{key}.raw")
    if not os.path.exists(path):
        with tempfile.TemporaryDirectory(dir=data_dir()) as tmp:
            wav = os.path.join(tmp, "speech.wav")
            raw = os.path.join(tmp, "speech.raw")
            voice = (["-g", str(gap)] if gap is not None else []) + (["-s", str(speed)] if speed is not None else [])
            procs.run(["espeak-ng", *voice, "-w", wav, text], timeout=60)
            fmt = ["-r", str(RATE), "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw", raw]
            if normalise:
                procs.run(["sox", "-D", wav, *fmt, "gain", "-n", "-3"], timeout=60)
            else:
                procs.run(["sox", wav, *fmt], timeout=60)
            os.replace(raw, path)
    a = array("h")
    with open(path, "rb") as f:
        a.frombytes(f.read())
    if sys.byteorder != "little":
        a.byteswap()
    if not trim:
        return a
    first = next(i for i, v in enumerate(a) if abs(v) >= 4000)
    return a[first:]


# ------------------------------------------------------------------ the Speex loop

TOOL = "speex_encode_loop"


def speex_tool():
    """The independent encode/decode loop of tests/tools. When the build has
    not made it, it is compiled here from its source into the build folder
    (once, and again when the source is newer)."""
    p = procs.tool_path(TOOL)
    if os.path.exists(p):
        return p
    src = os.path.join(procs.REPO, "tests", "tools", TOOL + ".cpp")
    out_dir = os.path.join(procs.build_dir(), "e2e-tools")
    os.makedirs(out_dir, exist_ok=True)
    out = os.path.join(out_dir, TOOL)
    if not os.path.exists(out) or os.path.getmtime(out) < os.path.getmtime(src):
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", "speex"], check=True,
                               capture_output=True, text=True).stdout.split()
        fd, tmp = tempfile.mkstemp(dir=out_dir, prefix=TOOL + ".")
        os.close(fd)
        try:
            subprocess.run(["c++", "-std=c++20", "-O2", "-Wall", "-Wextra", src, *flags, "-o", tmp],
                           check=True, capture_output=True, timeout=120)
            os.replace(tmp, out)
        finally:
            if os.path.exists(tmp):
                os.unlink(tmp)
    return out


def encode(usamples, timeout=1800):
    """The compressed sound file of the unsigned samples (or of a buffer's
    bytes), as bytes."""
    data = bytes(usamples) if isinstance(usamples, (bytes, bytearray, memoryview)) else u16_bytes(usamples)
    r = subprocess.run([speex_tool()], input=data, capture_output=True, timeout=timeout)
    if r.returncode != 0:
        raise HarnessError(f"{TOOL}: {r.stderr.decode(errors='replace')}")
    return r.stdout


def encode_file(src, dst, timeout=1800):
    """Encodes the buffer bytes of the file src into the file dst."""
    with open(src, "rb") as fi, open(dst, "wb") as fo:
        r = subprocess.run([speex_tool()], stdin=fi, stdout=fo, stderr=subprocess.PIPE, timeout=timeout)
    if r.returncode != 0:
        raise HarnessError(f"{TOOL}: " + r.stderr.decode(errors="replace"))


def decode(data, timeout=1800):
    """The unsigned samples that a compressed sound file decodes to."""
    r = subprocess.run([speex_tool(), "-d"], input=bytes(data), capture_output=True, timeout=timeout)
    if r.returncode != 0:
        raise HarnessError(f"{TOOL} -d: {r.stderr.decode(errors='replace')}")
    return u16_from(r.stdout)


# The narrowband codec's delay: the encoder's and the decoder's look-ahead.
CODEC_DELAY = 80


def in_step(decoded, n):
    """The n unsigned samples in step with the sound that frames were encoded
    from, out of their decode: from the codec's delay on, silence past the
    frames' end (what Open and speexdec give for an Ogg Speex stream of n)."""
    out = list(decoded[CODEC_DELAY:CODEC_DELAY + n])
    return out + [0x8000] * (n - len(out))


def records_of(frames):
    """A compressed sound file of the frames given (a list of bytes)."""
    return b"".join(len(f).to_bytes(4, "little") + f for f in frames)


def records(data):
    """The frame records of a compressed sound file: a list of their frame
    bytes. Raises AssertionError when the file is not whole records."""
    out, pos = [], 0
    while pos < len(data):
        if pos + 4 > len(data):
            raise AssertionError(f"the file ends inside the length at {pos}")
        n = int.from_bytes(data[pos:pos + 4], "little", signed=True)
        if not 0 <= n <= 256 or pos + 4 + n > len(data):
            raise AssertionError(f"a record of {n} bytes at {pos} in a file of {len(data)}")
        out.append(data[pos + 4:pos + 4 + n])
        pos += 4 + n
    return out


def first_records(data, k):
    """The bytes of a compressed sound file's first k records."""
    pos = 0
    for _ in range(k):
        pos += 4 + int.from_bytes(data[pos:pos + 4], "little", signed=True)
    return data[:pos]


def recorded(offset, signal, n):
    """The first buffer after a recording of the signal that began `offset`
    samples after Start: silence, the signal, silence; n samples, unsigned.
    signal is signed, or unsigned already (an array of type "H")."""
    u = signal if getattr(signal, "typecode", None) == "H" else to_unsigned(signal)
    buf = array("H", [0x8000]) * offset + u[:max(0, n - offset)]
    if len(buf) < n:
        buf += array("H", [0x8000]) * (n - len(buf))
    return buf[:n]


def best_lag(decoded, probe, lags):
    """The lag at which decoded (signed) looks most like probe (signed): the
    least mean squared difference."""
    def distance(lag):
        seg = decoded[lag:lag + len(probe)]
        return sum((a - b) * (a - b) for a, b in zip(seg, probe)) / max(1, len(seg))
    return min(lags, key=distance)


def find_offset(saved, signal):
    """Finds how many samples of silence the program recorded before the
    signed signal, given the file it saved of that recording (Copy of the
    whole first buffer, Paste, Save). Returns (offset, number of samples
    saved).

    The program records whatever the microphone delivers from the moment
    Start is pressed, in whole input blocks; the test speaks its signal only
    after that, so the first buffer is silence, the signal, silence, and
    only the length of the first silence is unknown. The file holds
    n = 160 * records samples of it, encoded by one codec state from the
    start, so the offset can be found exactly:

    1. The records of the leading silence are the same as those of an
       all-silent buffer of the same length. The first record where the
       file differs, f, is the frame where the signal begins (the signal
       starts with a loud sample, so that frame cannot pass for silence),
       or the frame before it when the codec's look-ahead reaches into the
       signal. So the offset lies between 160 * (f - 1) and 160 * (f + 2).
    2. Each offset there is tried: its buffer encoded up to a few frames
       past f must give the file's first records. The codec carries its
       state forward, so a wrong offset shows there. The offsets are tried
       nearest first to where the decoded file looks most like the signal
       (less the codec's delay, measured on the spot by encoding and
       decoding the signal at a known offset), which usually hits at once.
    3. The offset found must then give the whole file.
    Raises AssertionError when no offset gives the file."""
    recs = records(saved)
    n = 160 * len(recs)
    if n == 0:
        raise AssertionError("the saved file holds no record")
    silent = records(encode(array("H", [0x8000]) * n))
    f = next((i for i, (a, b) in enumerate(zip(recs, silent)) if a != b), None)
    if f is None:
        raise AssertionError(f"the saved file ({len(recs)} records) is all silence")
    u = to_unsigned(signal)
    probe = signal[:800]
    delay = best_lag(to_signed(decode(encode(recorded(1000, u, 4000)))), probe, range(1000, 1400)) - 1000
    candidates = [k for k in range(max(0, 160 * (f - 1)), 160 * (f + 2)) if k < n]
    decoded = to_signed(decode(saved))
    near = best_lag(decoded, probe, range(candidates[0] + delay, candidates[-1] + delay + 1)) - delay
    candidates.sort(key=lambda k: abs(k - near))
    upto = min(len(recs), f + 8)
    for k in candidates:
        if records(encode(recorded(k, u, upto * 160))) == recs[:upto]:
            full = encode(recorded(k, u, n))
            if full != saved:
                got = records(full)
                first = next((i for i, (a, b) in enumerate(zip(got, recs)) if a != b),
                             min(len(got), len(recs)))
                raise AssertionError(f"with the signal {k} samples in, the file matches its first {upto} "
                                     f"records but differs from record {first} on "
                                     f"({len(got)} records encoded, {len(recs)} saved)")
            return k, n
    raise AssertionError(f"no offset of the signal gives the saved file: its first {f} records are "
                         f"silence, and no offset from {min(candidates)} to {max(candidates)} gives "
                         f"its first {upto} records")


# ------------------------------------------------------------------ measuring

def levels(samples, window):
    """RMS of each whole window of samples, after taking out the window's
    mean (the program's stream filler sits a little below silence)."""
    out = []
    for i in range(0, len(samples) - window + 1, window):
        w = samples[i:i + window]
        m = sum(w) / window
        out.append(math.sqrt(sum((s - m) ** 2 for s in w) / window))
    return out


def power(samples, freq, rate):
    """Goertzel: the relative power of freq in samples (mean removed),
    normalised so that a pure sine of amplitude A gives about A*A/4."""
    n = len(samples)
    if n == 0:
        return 0.0
    m = sum(samples) / n
    k = 2 * math.cos(2 * math.pi * freq / rate)
    s1 = s2 = 0.0
    for x in samples:
        s0 = (x - m) + k * s1 - s2
        s2, s1 = s1, s0
    p = s1 * s1 + s2 * s2 - k * s1 * s2
    return p / (n * n)


def crossing_frequency(samples, rate):
    """The frequency of a steady tone, from the upward zero crossings (about
    the mean), interpolated between samples."""
    if len(samples) < 3:
        return 0.0
    m = sum(samples) / len(samples)
    ups = []
    for i in range(1, len(samples)):
        a, b = samples[i - 1] - m, samples[i] - m
        if a < 0 <= b:
            ups.append(i - 1 + (-a) / (b - a))
    if len(ups) < 2:
        return 0.0
    return (len(ups) - 1) * rate / (ups[-1] - ups[0])


def upward_crossings(samples, level):
    """The exact places (fractional sample indices) where samples rise
    through level, interpolated between the two samples about each."""
    out = []
    for i in range(1, len(samples)):
        a, b = samples[i - 1] - level, samples[i] - level
        if a < 0 <= b:
            out.append(i - 1 + (-a) / (b - a))
    return out


def chirp_places(samples, rate, f0, rise, window):
    """Where in a chirp(f0, rise) each window of window samples lies: a
    list of (heard index, place in seconds from the chirp's start). The
    frequency of a window is read from the exact places of its upward
    crossings (about the mean of samples), and belongs to the middle of
    its first and last crossing, which is the heard index given. samples
    must hold the chirp alone; its edges, up to where it first and after
    it last reaches half its peak, are left out, so that no window takes
    in the step from a silence or a converter's ringing about it."""
    if not samples:
        return []
    m = sum(samples) / len(samples)
    half = max(abs(x - m) for x in samples) / 2
    first = next(i for i, x in enumerate(samples) if abs(x - m) >= half)
    last = len(samples) - next(i for i, x in enumerate(reversed(samples)) if abs(x - m) >= half)
    ups = [u + first for u in upward_crossings(samples[first:last], m)]
    out, k = [], 0
    while k < len(ups):
        j = k
        while j + 1 < len(ups) and ups[j + 1] < ups[k] + window:
            j += 1
        if j + 1 >= len(ups):
            break   # the window runs to the end
        if j - k >= 2:
            f = (j - k) * rate / (ups[j] - ups[k])
            out.append(((ups[k] + ups[j]) / 2, (f - f0) / rise))
        k = j + 1
    return out


def frequency(samples, rate, window=1024):
    """The frequency of a steady tone: the median of the crossing
    frequencies of whole windows (a window that takes in an edge of the
    sound or a dropout does not move it)."""
    f = sorted(crossing_frequency(samples[i:i + window], rate)
               for i in range(0, len(samples) - window + 1, window))
    if not f:
        return crossing_frequency(samples, rate)
    return f[len(f) // 2]


def sounding(samples, rate, threshold=500, window_ms=5):
    """(first, last) sample index, exclusive end, of the part of samples
    that sounds (window RMS above threshold), or None when nothing does."""
    window = max(1, rate * window_ms // 1000)
    lv = levels(samples, window)
    on = [i for i, v in enumerate(lv) if v > threshold]
    if not on:
        return None
    return on[0] * window, (on[-1] + 1) * window


def gaps(samples, rate, threshold=500, window_ms=2, min_ms=5):
    """The silences inside samples: runs of windows whose RMS is at most
    threshold lasting longer than min_ms, between the first and the last
    loud window. Returns [(start index, length in samples)]."""
    window = max(1, rate * window_ms // 1000)
    lv = levels(samples, window)
    on = [i for i, v in enumerate(lv) if v > threshold]
    if not on:
        return []
    out, run = [], None
    for i in range(on[0], on[-1] + 1):
        if lv[i] <= threshold:
            run = i if run is None else run
        elif run is not None:
            if (i - run) * window * 1000 > min_ms * rate:
                out.append((run * window, (i - run) * window))
            run = None
    return out


def track(samples, rate, candidates, window, threshold=500, ratio=4.0):
    """The dominant candidate of each whole window: None for a quiet one,
    and for one where no candidate has ratio times the power of every other
    (a window across a change of frequency, or the click where a sound was
    cut off)."""
    out = []
    for i in range(0, len(samples) - window + 1, window):
        w = samples[i:i + window]
        if levels(w, window)[0] < threshold:
            out.append(None)
            continue
        p = sorted(((power(w, f, rate), f) for f in candidates), reverse=True)
        out.append(p[0][1] if len(p) < 2 or p[0][0] >= ratio * p[1][0] else None)
    return out


def loud(samples, rate, threshold=500, window_ms=5):
    """How many samples lie in windows whose level is above threshold."""
    window = max(1, rate * window_ms // 1000)
    return sum(window for v in levels(samples, window) if v > threshold)


def runs(seq):
    """[(value, count)] of the consecutive equal values of seq."""
    out = []
    for v in seq:
        if out and out[-1][0] == v:
            out[-1][1] += 1
        else:
            out.append([v, 1])
    return [tuple(r) for r in out]


def peak_frequency(samples, rate, lo, hi, step=0.5):
    """The frequency between lo and hi (in steps of step Hz) with the most
    power in samples."""
    best, f = None, lo
    while f <= hi:
        p = power(samples, f, rate)
        if best is None or p > best[0]:
            best = (p, f)
        f += step
    return best[1]


def onsets(samples, rate, freqs, window_ms=20, hop_ms=5):
    """For each frequency, the time in seconds from the start of samples
    at which its power in a sliding window first reaches half its largest
    value: when a note enters."""
    window, hop = rate * window_ms // 1000, rate * hop_ms // 1000
    starts = range(0, len(samples) - window + 1, hop)
    out = []
    for f in freqs:
        p = [power(samples[i:i + window], f, rate) for i in starts]
        top = max(p)
        first = next(i for i, v in enumerate(p) if v >= top / 2)
        out.append(first * hop / rate)
    return out


def envelope(samples, window):
    """RMS of each whole window."""
    out = []
    for i in range(0, len(samples) - window + 1, window):
        w = samples[i:i + window]
        out.append(math.sqrt(sum(s * s for s in w) / window))
    return out


def words(samples, threshold=600, window=110, min_gap=8):
    """(begin, end) sample spans of the loud parts of speech, split where
    min_gap windows in a row are quiet."""
    env = envelope(samples, window)
    spans, start, quiet = [], None, 0
    for i, v in enumerate(env):
        if v > threshold:
            if start is None:
                start = i
            quiet = 0
        elif start is not None:
            quiet += 1
            if quiet >= min_gap:
                spans.append((start * window, (i - quiet + 1) * window))
                start, quiet = None, 0
    if start is not None:
        spans.append((start * window, len(env) * window))
    return spans


def correlation(a, b):
    """Pearson correlation of two equally long sequences."""
    n = len(a)
    if n == 0 or n != len(b):
        return 0.0
    ma, mb = sum(a) / n, sum(b) / n
    sab = saa = sbb = 0.0
    for x, y in zip(a, b):
        x -= ma
        y -= mb
        sab += x * y
        saa += x * x
        sbb += y * y
    return sab / math.sqrt(saa * sbb) if saa and sbb else 0.0


def find(heard, pattern, lo, hi, window=110):
    """Where pattern lies in heard between offsets lo and hi: first by the
    envelopes (their plain cross-correlation, which the loud parts decide:
    a normalised one would find the pattern's shape in the faint noise of
    a silence as well), then sample by sample around the best envelope
    offset. Returns (offset, correlation of the samples), or (None, 0.0)."""
    pe = envelope(pattern, window)
    he = envelope(heard, window)
    best = None
    for k in range(max(0, lo // window), min(len(he) - len(pe), hi // window) + 1):
        score = sum(a * b for a, b in zip(pe, he[k:k + len(pe)]))
        if best is None or score > best[0]:
            best = (score, k)
    if best is None:
        return None, 0.0
    k = best[1] * window
    fine = (-2.0, k)
    step = max(1, len(pattern) // 4000)   # long patterns: every step-th sample
    pat = pattern[::step]
    for off in range(max(0, k - 2 * window), min(len(heard) - len(pattern), k + 2 * window) + 1):
        c = correlation(pat, heard[off:off + len(pattern):step])
        if c > fine[0]:
            fine = (c, off)
    return fine[1], fine[0]


# ------------------------------------------------------------------ listening

class Listener:
    """Marks a point in what the speakers (the desktop's, or those given)
    have carried, so that a test can look at what came after it."""

    def __init__(self, desktop, speakers=None):
        self.speakers = speakers or desktop.speakers
        self.rate = self.speakers.rate
        self.start = len(self.speakers.samples())

    def heard(self):
        return self.speakers.samples()[self.start:]

    def wait_until(self, predicate, timeout=15, message=None):
        """Polls predicate(heard samples) until it is true; returns its value."""
        return wait_until(lambda: predicate(self.heard()), timeout, 0.05,
                          message or "the speakers did not carry what was expected")

    def wait_end(self, expected, quiet=0.5, threshold=500):
        """Waits for a sound of about expected seconds to have been played:
        until something has sounded and quiet seconds of silence have
        followed it, or, when nothing sounds at all, until expected + 3
        seconds have passed. Returns everything heard since the mark."""
        n = int(quiet * self.rate)
        give_up = time.monotonic() + expected + 3
        deadline = time.monotonic() + 2 * expected + 20

        def done():
            h = self.heard()
            s = sounding(h, self.rate, threshold)
            if s is None:
                return h if time.monotonic() > give_up else None
            return h if len(h) - s[1] >= n else None
        return wait_until(done, deadline - time.monotonic(), 0.1, "the sound did not end")


# ------------------------------------------------------------------ the program's journal

JOURNAL_HEADER = 32
JOURNAL_CHANGE, JOURNAL_CURSORS, JOURNAL_SAVED, JOURNAL_SOURCE, JOURNAL_MARKERS = 1, 2, 3, 4, 5


def journal_buffers(path, named=None):
    """What a journal of the program gives back, read independently of it:
    (first buffer bytes, second buffer bytes, saved), its records replayed
    from two empty buffers (version 2), or the samples after the header
    (version 1); saved tells that nothing was unsaved after its last change.
    A buffer that begins with a file opened, which the journal names instead
    of holding its sound, gives the bytes after it; named, a list, gets
    (buffer, path, bytes of its sound) for each such file at the end."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < JOURNAL_HEADER:
        return b"", b"", False
    version = int.from_bytes(data[8:12], "little")
    if version == 1:
        body = data[JOURNAL_HEADER:]
        return body[:len(body) // 2 * 2], b"", False
    buffers, saved, at = [bytearray(), bytearray()], False, JOURNAL_HEADER
    files = [None, None]   # (path, bytes) of the file each buffer begins with
    while len(data) - at >= 20:
        kind, which, off, removed, n = (int.from_bytes(data[at + 4 * k:at + 4 * k + 4], "little") for k in range(5))
        body = data[at + 20:at + 20 + n]
        if kind == JOURNAL_CHANGE and which < 2:
            b = buffers[which]
            if files[which]:
                size = files[which][1]
                if off == 0 and removed >= size:
                    removed -= size
                    files[which] = None
                elif off >= size:
                    off -= size
                else:
                    break
            if off + removed > len(b):
                break
            if len(body) < n:   # torn: a block at the end keeps its whole samples
                if removed == 0 and off == len(b):
                    b.extend(body[:len(body) // 2 * 2])
                break
            b[off:off + removed] = body
            saved = False
        elif kind == JOURNAL_SOURCE and which < 2 and len(body) == n and n > 32:
            buffers[which] = bytearray()
            files[which] = (body[32:].decode(errors="replace"), int.from_bytes(body[:4], "little"))
            saved = False
        elif kind == JOURNAL_SAVED:
            saved = True
        elif kind not in (JOURNAL_CURSORS, JOURNAL_MARKERS) or len(body) < n:
            break
        at += 20 + n
    if named is not None:
        named.extend((w, f[0], f[1]) for w, f in enumerate(files) if f)
    return bytes(buffers[0]), bytes(buffers[1]), saved
