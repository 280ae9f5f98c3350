"""Colour conversion against models written from the conversion rules:
RGB565 (plain and dithered), grey levels at 8, 4, 2 and 1 bits, RGB332 and
RGBD colour, the converter's input expansions; and the Bitmap and Palette
edge cases."""
import random

import gfxlib

N = 256
rng = random.Random(7)
COLORS = [rng.randrange(0x1000000) for _ in range(N)]
COLORS[:6] = [0xFF0000, 0x0000FF, 0x00FF00, 0xFFFFFF, 0x000000, 0x808080]


def channels(c):
    return c >> 16, (c >> 8) & 255, c & 255


def luma(c):
    r, g, b = channels(c)
    return ((19 * r + 182 * g + 54 * b) // 255) & 255


def noise1(n):
    n &= 0xFFFFFFFF
    n = ((n >> 13) ^ n) & 0xFFFFFFFF
    nn = (n * ((n * n * 60493 + 19990303) & 0xFFFFFFFF) + 1376312589) & 0x7FFFFFFF
    import struct
    f = struct.unpack("f", struct.pack("f", float(nn)))[0]  # single precision as on the board
    return int(struct.unpack("f", struct.pack("f", f / 2147483648.0))[0] * 255)


def noise(x, y):
    return noise1(x + y * 0xFFFF)


def expand565(p):
    r5, g6, b5 = p >> 11, (p >> 5) & 63, p & 31
    return (r5 << 3 | r5 >> 2, g6 << 2 | g6 >> 4, b5 << 3 | b5 >> 2)


def to565(r, g, b):
    return (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3)


def model_pixel(mode, c, x, y):
    r, g, b = channels(c)
    if mode == "565":
        return expand565(to565(r, g, b))
    if mode == "565dither":
        r = min(255, r + (noise(x, y) & 7))
        g = min(255, g + (noise(x + 33, y) & 3))
        b = min(255, b + (noise(x, y + 33) & 7))
        return expand565(to565(r, g, b))
    if mode.startswith("gray"):
        d = int(mode[4:])
        v = (luma(c) >> (8 - d)) & ((1 << d) - 1)
        v = v * 255 // ((1 << d) - 1)
        return (v, v, v)
    if mode == "rgb332":
        p = (r >> 5) << 5 | (g >> 5) << 2 | (b >> 6)
        return (((p >> 5) & 7) * 255 // 7, ((p >> 2) & 7) * 255 // 7, (p & 3) * 255 // 3)
    if mode == "rgbd":
        p = (r >> 7) << 3 | (g >> 7) << 2 | (b >> 7) << 1
        v = p * 255 // 15
        return (v, v, v)
    raise ValueError(mode)


MODES = [("565", 16, False, False), ("565dither", 16, False, True), ("gray8", 8, True, False),
         ("gray4", 4, True, False), ("gray2", 2, True, False), ("gray1", 1, True, False),
         ("rgb332", 8, False, False), ("rgbd", 4, False, False)]

PROGRAM = """
import displayio, simscreen
b = displayio.Bitmap(16, 16, 256)
for i in range(256):
    b[i] = i
for name, depth, gray, dither in %(MODES)r:
    p = displayio.Palette(256, dither=dither)
    for i, c in enumerate(%(COLORS)r):
        p[i] = c
    simscreen.save_png(name + ".png", b, pixel_shader=p, depth=depth, grayscale=gray)
print("done")
"""


def run_conversions(s, checks):
    s.run_ok(PROGRAM % dict(MODES=MODES, COLORS=COLORS))
    for name, depth, gray, dither in MODES:
        im = s.png(name + ".png")
        bad = []
        for i in range(N):
            x, y = i % 16, i // 16
            want = model_pixel(name, COLORS[i], x, y)
            got = im.getpixel((x, y))
            if got != want:
                bad.append("colour %06x at (%d,%d): %r, expected %r" % (COLORS[i], x, y, got, want))
        checks.check("conversion %s" % name, not bad, "; ".join(bad[:3]))


def expand(cs, p):
    if cs.endswith("SWAPPED"):
        p = ((p & 255) << 8) | (p >> 8)
    if cs.startswith("RGB565"):
        return (p >> 11) << 3, ((p >> 5) & 63) << 2, (p & 31) << 3
    if cs.startswith("BGR565"):
        return (p & 31) << 3, ((p >> 5) & 63) << 2, (p >> 11) << 3
    if cs.startswith("RGB555") or cs.startswith("BGR555"):
        r5, g5, b5 = (p >> 10) & 31, (p >> 5) & 31, p & 31
        if cs.startswith("BGR"):
            r5, b5 = b5, r5
        return tuple((v << 3) | (v >> 2) for v in (r5, g5, b5))
    if cs == "L8":
        return p & 255, p & 255, p & 255
    return (p >> 16) & 255, (p >> 8) & 255, p & 255


SPACES = ["RGB888", "RGB565", "RGB555", "RGB565_SWAPPED", "RGB555_SWAPPED", "BGR565", "BGR555",
          "BGR565_SWAPPED", "BGR555_SWAPPED", "L8"]
VALUES = [0, 0xFFFF, 0x7FFF, 0x1234, 0xF800, 0x07E0, 0x001F, 0x8421, 0xABCD, 0x00FF]

CONVERT_PROGRAM = """
import displayio
for name in %(SPACES)r:
    cc = displayio.ColorConverter(input_colorspace=getattr(displayio.Colorspace, name))
    print(name, [cc.convert(v) for v in %(VALUES)r])
"""


def run_converter(s, checks):
    out = s.run_ok(CONVERT_PROGRAM % dict(SPACES=SPACES, VALUES=VALUES), "conv.py")
    got = {line.split(" ", 1)[0]: line.split(" ", 1)[1] for line in out.splitlines()}
    bad = []
    for cs in SPACES:
        want = repr([to565(*expand(cs, v)) for v in VALUES])
        if got.get(cs) != want:
            bad.append("%s: %s, expected %s" % (cs, got.get(cs), want))
    checks.check("ColorConverter.convert expands every input colour space", not bad, "; ".join(bad[:2]))


API_PROGRAM = r"""
import displayio
def e(f):
    try:
        f()
        print("no error")
    except Exception as x:
        print(type(x).__name__, x)
def st(o, k, v):
    o[k] = v
print(displayio.Bitmap(10, 10, 2).bits_per_value, displayio.Bitmap(10, 10, 3).bits_per_value, displayio.Bitmap(1, 1, 65536).bits_per_value)
e(lambda: displayio.Bitmap(1, 1, 0))
e(lambda: displayio.Bitmap(1, 1, 65537))
e(lambda: displayio.Bitmap(40000, 1, 2))
b = displayio.Bitmap(10, 10, 2)
b[0, 0] = 1
print(bytes(memoryview(b))[0])
e(lambda: b[100])
e(lambda: b[-1, 0])
e(lambda: st(b, 0, 2))
e(lambda: b[1:2])
def d(): del b[0]
e(d)
b.fill(1)
print(b[99], b[9, 9])
b.deinit()
e(lambda: b.width)
p = displayio.Palette(3)
p[0] = bytes((0x12, 0x34, 0x56))
print(hex(p[0]), hex(p[-3]))
p[1] = [1, 2, 3, 4]
print(hex(p[1]))
e(lambda: st(p, 2, b"12345"))
e(lambda: st(p, 2, 0x1000000))
e(lambda: st(p, 2, 1.5))
e(lambda: p.make_transparent(3))
p.make_transparent(2)
print(p.is_transparent(2), p.is_transparent(1), len(p), bool(p))
cc = displayio.ColorConverter()
cc.make_transparent(0x123456)
e(lambda: cc.make_transparent(0x654321))
cc.make_opaque(0)
cc.make_transparent(0x654321)
print(hex(cc.convert(0xffffff)))
g = displayio.Group()
t = displayio.TileGrid(displayio.Bitmap(16, 16, 2), pixel_shader=p)
g.append(t)
e(lambda: displayio.Group().append(t))
e(lambda: g.append(3))
e(lambda: g.append(g))
h = displayio.Group()
g.append(h)
e(lambda: h.append(g))
e(lambda: g.index(displayio.Group()))
e(lambda: g[0:1])
print(len(g), g.index(h), g.pop() is h, len(g))
grid = displayio.TileGrid(displayio.Bitmap(16, 16, 2), pixel_shader=p, width=2, height=2, tile_width=8, tile_height=8, x=10, y=10)
print(grid.contains((10, 10, 0)), grid.contains((25, 25, 0)), grid.contains((26, 10, 0)))
e(lambda: st(grid, 0, 4))
e(lambda: grid[2, 0])
grid[1, 1] = 3
print(grid[3], grid[1, 1])
e(lambda: displayio.TileGrid(displayio.Bitmap(10, 10, 2), pixel_shader=p, tile_height=3))
e(lambda: displayio.TileGrid(p, pixel_shader=p))
e(lambda: displayio.TileGrid(displayio.Bitmap(4, 4, 2), pixel_shader=3))
e(lambda: setattr(grid, "bitmap", displayio.Bitmap(4, 4, 2)))
big = displayio.TileGrid(displayio.Bitmap(320, 16, 2), pixel_shader=p, tile_width=1, tile_height=1, width=2, height=1)
big[0] = 300
print(big[0])
e(lambda: displayio.ZORVANT_TERMINAL.append(displayio.Group()))
e(lambda: setattr(displayio.ZORVANT_TERMINAL, "x", 3))
e(lambda: displayio.ZORVANT_TERMINAL.pop())
class Sub(displayio.Group):
    pass
sg = Sub(x=4)
g.append(sg)
print(sg.x, len(g))
print(displayio.Colorspace.RGB565_SWAPPED)
print(displayio.Bitmap(0, 5, 2).width, len(memoryview(displayio.Bitmap(0, 5, 2))))
"""

API_EXPECTED = """1 2 16
ValueError value_count must be 1-65536
ValueError value_count must be 1-65536
ValueError width must be 0-32767
128
IndexError index must be 0-99
IndexError x must be 0-9
ValueError value must be 0-1
NotImplementedError Slices not supported
AttributeError Cannot delete values
1 1
ValueError Object has been deinitialized and can no longer be used. Create a new object.
0x123456 0x123456
0x10203
ValueError color buffer must be 3 bytes (RGB) or 4 bytes (RGB + pad byte)
TypeError color must be between 0x000000 and 0xffffff
TypeError color buffer must be a buffer, tuple, list, or int
ValueError palette_index must be 0-2
True False 3 True
RuntimeError Only one color can be transparent at a time
0xffff
ValueError Layer already in a group
ValueError Layer must be a Group or TileGrid subclass
ValueError Group cannot contain itself
ValueError Group cannot contain itself
ValueError object not in sequence
NotImplementedError Slices not supported
2 1 True 1
True True False
ValueError Tile index out of bounds
IndexError Tile index out of bounds
3 3
ValueError Tile height must exactly divide bitmap height
TypeError unsupported bitmap type
TypeError unsupported pixel_shader type
ValueError New bitmap must be same size as old bitmap
300
RuntimeError Read-only
RuntimeError Read-only
RuntimeError Read-only
4 2
displayio.Colorspace.RGB565_SWAPPED
0 0
"""


def run_api(s, checks):
    out = s.run_ok(API_PROGRAM, "api.py")
    ok = out == API_EXPECTED
    detail = ""
    if not ok:
        for i, (a, b) in enumerate(zip(out.splitlines() + [""] * 50, API_EXPECTED.splitlines())):
            if a != b:
                detail = "line %d: got %r, expected %r" % (i + 1, a, b)
                break
    checks.check("Bitmap, Palette, ColorConverter, Group and TileGrid edge cases", ok, detail)


def run(s, checks):
    run_conversions(s, checks)
    run_converter(s, checks)
    run_api(s, checks)
