"""Damaged BMP, GIF and JPEG files through the Python classes in one board
process: every mutant ends in a picture or a clean Python error, never a
crash (the sanitizer build checks memory).  ZV_FUZZ_MUTANTS sets the BMP
count (default 10000; GIF and JPEG get a tenth each here, their decoders
get 10^4 each natively in tests/native/imagecodec_fuzz_test.cpp)."""
import io
import os
import struct

from PIL import Image, ImageDraw

import gfxlib

PROGRAM = """
import displayio, gifio, jpegio, io, random, simscreen
random.seed(42)
def mutate(b):
    b = bytearray(b)
    for _ in range(random.randint(1, 6)):
        if not b:
            break
        p = random.randrange(len(b))
        k = random.randrange(5)
        if k == 0:
            b[p] ^= 1 << random.randrange(8)
        elif k == 1:
            b[p] = random.randrange(256)
        elif k == 2:
            b[p] = random.choice((0, 255))
        elif k == 3:
            b = b[:p] + bytes([random.randrange(256)]) + b[p:]
        else:
            b = b[:p]
    return bytes(b)
counts = {}
def tally(kind, outcome):
    key = kind + " " + outcome
    counts[key] = counts.get(key, 0) + 1
bmps = [open(n, "rb").read() for n in ("a.bmp", "b.bmp", "c.bmp")]
for i in range(%(n_bmp)d):
    data = mutate(bmps[i %% 3])
    try:
        odb = displayio.OnDiskBitmap(io.BytesIO(data))
        g = displayio.TileGrid(odb, pixel_shader=odb.pixel_shader)
        if odb.width * odb.height <= 4096:
            # Every pixel read through a tile grid fill, as a display would.
            simscreen.save_png("/dev/null", g, width=odb.width, height=odb.height)
        tally("bmp", "ok")
    except (ValueError, OSError, TypeError, MemoryError) as e:
        tally("bmp", type(e).__name__)
gif = open("f.gif", "rb").read()
for i in range(%(n_other)d):
    try:
        with gifio.OnDiskGif(io.BytesIO(mutate(gif))) as g:
            for _ in range(min(g.frame_count, 4)):
                g.next_frame()
        tally("gif", "ok")
    except (ValueError, OSError, MemoryError) as e:
        tally("gif", type(e).__name__)
jpg = open("f.jpg", "rb").read()
d = jpegio.JpegDecoder()
bm = displayio.Bitmap(48, 40, 65536)
for i in range(%(n_other)d):
    try:
        d.open(mutate(jpg))
        d.decode(bm, scale=i %% 4)
        tally("jpeg", "ok")
    except (RuntimeError, ValueError, OSError) as e:
        tally("jpeg", type(e).__name__)
for k in sorted(counts):
    print(k, counts[k])
"""


def bmp_bytes(mode, size, bits=None):
    im = Image.new(mode, size)
    d = ImageDraw.Draw(im)
    d.ellipse([1, 1, size[0] - 2, size[1] - 2], fill=1 if mode in ("1", "P") else (200, 40, 90))
    b = io.BytesIO()
    im.save(b, "BMP")
    return b.getvalue()


def run(s, checks):
    n_bmp = int(os.environ.get("ZV_FUZZ_MUTANTS", "10000"))
    n_other = max(100, n_bmp // 10)
    fixtures = {"a.bmp": bmp_bytes("1", (19, 7)), "b.bmp": bmp_bytes("P", (9, 11)), "c.bmp": bmp_bytes("RGB", (5, 6))}
    for name, data in fixtures.items():
        with open(s.path(name), "wb") as f:
            f.write(data)
    frames = []
    for i in range(3):
        im = Image.new("RGB", (30, 20), (10 * i, 60, 90))
        ImageDraw.Draw(im).ellipse([i * 3, 2, i * 3 + 12, 17], fill=(250, 200, 10))
        frames.append(im.quantize(16 + 40 * i))
    frames[0].save(s.path("f.gif"), save_all=True, append_images=frames[1:], duration=50, loop=0)
    im = Image.new("RGB", (40, 33), (30, 90, 160))
    ImageDraw.Draw(im).ellipse([5, 5, 30, 28], fill=(240, 120, 20))
    im.save(s.path("f.jpg"), quality=80)
    out, rc = s.run(PROGRAM % dict(n_bmp=n_bmp, n_other=n_other), heap=600000)
    counts = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[2].isdigit():
            counts[(parts[0], parts[1])] = int(parts[2])
    total = {k: sum(v for (kind, _), v in counts.items() if kind == k) for k in ("bmp", "gif", "jpeg")}
    print("     mutant outcomes:", ", ".join("%s %s %d" % (k[0], k[1], v) for k, v in sorted(counts.items())))
    checks.check("%d BMP, %d GIF and %d JPEG mutants end in pictures or clean errors" % (n_bmp, n_other, n_other),
                 rc == 0 and total == {"bmp": n_bmp, "gif": n_other, "jpeg": n_other}, "status %d, %r\n%s" % (rc, counts, out[-2000:]))
