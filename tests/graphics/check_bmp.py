"""OnDiskBitmap against Pillow's reading of BMP files the test writes:
palette files of 1, 2, 4 and 8 bits (with and without a colours-used
count), 16-bit 5-5-5 and 5-6-5 bit-field files, 24-bit and 32-bit files;
and refusals of malformed headers."""
import random
import struct

from PIL import Image

import gfxlib

rng = random.Random(11)


def bmp(w, h, bpp, rows, palette=None, colors_used=None, header=40, compression=0, masks=None):
    """rows: list of per-row bytes (top row first), unpadded."""
    stride = (w * bpp + 31) // 32 * 4
    data = b"".join(r.ljust(stride, b"\0") for r in reversed(rows))
    pal = b"".join(struct.pack("<BBBB", c & 255, (c >> 8) & 255, c >> 16, 0) for c in (palette or []))
    extra = b""
    if header == 40 and compression == 3:
        extra = struct.pack("<III", *masks)
    info = struct.pack("<IiiHHIIiiII", header, w, h, 1, bpp, compression, len(data), 2835, 2835,
                       len(palette) if colors_used is None and palette else (colors_used or 0), 0)
    if header > 40:
        m = masks or (0, 0, 0)
        info += struct.pack("<IIII", m[0], m[1], m[2], 0) + bytes(header - 56)
    offset = 14 + len(info) + len(extra) + len(pal)
    return b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + info + extra + pal + data


def pack_bits(vals, bpp):
    out = bytearray()
    per = 8 // bpp
    for i in range(0, len(vals), per):
        b = 0
        for k in range(per):
            v = vals[i + k] if i + k < len(vals) else 0
            b |= v << (8 - bpp * (k + 1))
        out.append(b)
    return bytes(out)


def fixtures():
    fx = {}
    for bpp, used in ((1, None), (1, 0), (2, None), (4, None), (4, 5), (8, None)):
        n = used or (1 << bpp)
        w, h = 13, 7
        pal = [rng.randrange(0x1000000) for _ in range(n)]
        vals = [[rng.randrange(n) for _ in range(w)] for _ in range(h)]
        rows = [pack_bits(v, bpp) for v in vals]
        fx["p%d_%s.bmp" % (bpp, used)] = bmp(w, h, bpp, rows, pal, colors_used=used)
        MODELS["p%d_%s.bmp" % (bpp, used)] = (w, h, [pal[v] for r in vals for v in r])
    w, h = 11, 6
    rows = [b"".join(struct.pack("<H", rng.randrange(0x8000)) for _ in range(w)) for _ in range(h)]
    fx["rgb555.bmp"] = bmp(w, h, 16, rows)
    rows = [b"".join(struct.pack("<H", rng.randrange(0x10000)) for _ in range(w)) for _ in range(h)]
    fx["rgb565.bmp"] = bmp(w, h, 16, rows, compression=3, masks=(0xF800, 0x07E0, 0x001F))
    rows = [bytes(rng.randrange(256) for _ in range(4 * w)) for _ in range(h)]
    fx["rgb32.bmp"] = bmp(w, h, 32, rows, header=108, compression=3, masks=(0xFF0000, 0xFF00, 0xFF))
    im = Image.new("RGB", (3, 5))
    im.putdata([(rng.randrange(256), rng.randrange(256), rng.randrange(256)) for _ in range(15)])
    import io
    b = io.BytesIO()
    im.save(b, "BMP")
    fx["rgb24.bmp"] = b.getvalue()
    return fx


MODELS = {}


def expected(name, data):
    import io
    if name.startswith("p2_"):  # Pillow reads no 2-bit files: the values and palette written
        w, h, px = MODELS[name]
        out = Image.new("RGB", (w, h))
        out.putdata([(c >> 16, (c >> 8) & 255, c & 255) for c in px])
        return out
    im = Image.open(io.BytesIO(data)).convert("RGB")
    px = list(im.getdata())
    if name == "rgb555.bmp":
        px = [(r >> 3 << 3, g >> 3 << 3, b >> 3 << 3) for r, g, b in px]
    elif name == "rgb565.bmp":
        px = [(r >> 3 << 3, g >> 2 << 2, b >> 3 << 3) for r, g, b in px]
    out = Image.new("RGB", im.size)
    out.putdata(px)
    return out


PROGRAM = """
import displayio, simscreen
for name in %(names)r:
    odb = displayio.OnDiskBitmap(name)
    g = displayio.TileGrid(odb, pixel_shader=odb.pixel_shader)
    root = displayio.Group()
    root.append(g)
    simscreen.save_png(name + ".png", root, width=odb.width, height=odb.height, depth=24)
    print(name, odb.width, odb.height, type(odb.pixel_shader).__name__, len(odb.pixel_shader) if type(odb.pixel_shader).__name__ == "Palette" else "")
"""

BAD = r"""
import displayio, io
def e(f):
    try:
        f()
        print("no error")
    except Exception as x:
        print(type(x).__name__, x)
good = open("p8_None.bmp", "rb").read()
def patched(off, data):
    return io.BytesIO(good[:off] + data + good[off + len(data):])
e(lambda: displayio.OnDiskBitmap(io.BytesIO(b"BM")))
e(lambda: displayio.OnDiskBitmap(patched(0, b"XX")))
e(lambda: displayio.OnDiskBitmap(patched(14, b"\x20\x00\x00\x00")))
e(lambda: displayio.OnDiskBitmap(patched(30, b"\x01\x00\x00\x00")))
e(lambda: displayio.OnDiskBitmap(patched(28, b"\x00\x00")))
e(lambda: displayio.OnDiskBitmap(patched(18, b"\xff\xff\x00\x00")))
e(lambda: displayio.OnDiskBitmap(patched(22, b"\xf0\xff\xff\xff")))
e(lambda: displayio.OnDiskBitmap(io.BytesIO(good[:60])))
e(lambda: displayio.OnDiskBitmap(io.BytesIO(good[:-10])))
e(lambda: displayio.OnDiskBitmap(open("p8_None.bmp", "r")))
e(lambda: displayio.OnDiskBitmap(3))
"""

BAD_EXPECTED = """ValueError Invalid file
ValueError Invalid file
ValueError Only Windows format, uncompressed BMP supported: given header size is 32
ValueError Only Windows format, uncompressed BMP supported: given header size is 40
ValueError Invalid file
ValueError Invalid file
ValueError Invalid file
ValueError Invalid file
ValueError Invalid file
TypeError file must be a file opened in byte mode
TypeError file must be of type str, not int
"""


def run(s, checks):
    fx = fixtures()
    for name, data in fx.items():
        with open(s.path(name), "wb") as f:
            f.write(data)
    out = s.run_ok(PROGRAM % dict(names=sorted(fx)))
    info = {line.split()[0]: line.split()[1:] for line in out.splitlines()}
    for name in sorted(fx):
        d = gfxlib.diff_count(s.png(name + ".png"), expected(name, fx[name]))
        checks.check("OnDiskBitmap %s against Pillow" % name, d == 0, "%d pixels differ %r" % (d, info.get(name)))
    checks.check("1-bit file without a colour count gets a two-entry palette", info["p1_0.bmp"][2:] == ["Palette", "2"],
                 repr(info["p1_0.bmp"]))
    out = s.run_ok(BAD, "bad.py")
    bad = [(i + 1, a, b) for i, (a, b) in enumerate(zip(out.splitlines() + [""] * 20, BAD_EXPECTED.splitlines())) if a != b]
    checks.check("malformed BMP files are refused with clear errors", not bad, repr(bad[:3]))
