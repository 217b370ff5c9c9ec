"""Screenshots as RGB images, knowing nothing of the program under test:
the colours the tests name (WHITE, BLACK, LIGHT_GREY, MID_GREY, RED, GREEN,
BLUE), Shot (pixel, crop, pixels, colours, others, ink, diff, save_png,
load_png: PNG written and read with the standard library alone) and
check_reference, which holds a shot against a reference picture in ref/.
"""

import os
import struct
import sys
import zlib

from procs import HERE, HarnessError, build_dir

WHITE = (255, 255, 255)
BLACK = (0, 0, 0)
LIGHT_GREY = (224, 224, 224)
MID_GREY = (128, 128, 128)
RED = (255, 0, 0)
GREEN = (0, 255, 0)
BLUE = (0, 0, 255)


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

