"""bitmaptools against models written from the operations' definitions:
lines, circles, polygons, fills, flood fill, copies (also within one
bitmap), array copies, raw reads, rotation with scaling, blending and
dithering; and the argument errors."""
import math
import random
import struct

import gfxlib


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


class Bmp:
    def __init__(self, w, h, init=None):
        self.w, self.h = w, h
        self.p = list(init) if init else [0] * (w * h)

    def get(self, x, y):
        return self.p[y * self.w + x] if 0 <= x < self.w and 0 <= y < self.h else 0

    def put(self, x, y, v):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.p[y * self.w + x] = v


def m_line(b, x0, y0, x1, y1, v):
    if x0 == x1:
        for y in range(max(min(y0, y1), 0), min(max(y0, y1), b.h - 1) + 1):
            b.put(x0, y, v)
        return
    if y0 == y1:
        for x in range(max(min(x0, x1), 0), min(max(x0, x1), b.w - 1) + 1):
            b.put(x, y0, v)
        return
    steep = abs(y1 - y0) > abs(x1 - x0)
    if steep:
        x0, y0, x1, y1 = y0, x0, y1, x1
    if x0 > x1:
        x0, x1, y0, y1 = x1, x0, y1, y0
    dx, dy = x1 - x0, abs(y1 - y0)
    err = dx // 2
    ys = 1 if y0 < y1 else -1
    y = y0
    for x in range(x0, x1 + 1):
        if steep:
            b.put(y, x, v)
        else:
            b.put(x, y, v)
        err -= dy
        if err < 0:
            y += ys
            err += dx


def m_circle(b, x, y, r, v):
    d, a, bb = 3 - 2 * r, 0, r
    while bb >= a:
        for px, py in ((x + a, y + bb), (x - a, y + bb), (x + a, y - bb), (x - a, y - bb),
                       (x + bb, y + a), (x - bb, y + a), (x + bb, y - a), (x - bb, y - a)):
            b.put(px, py, v)
        if d > 0:
            d += 4 * (a - bb) + 10
            bb -= 1
        else:
            d += 4 * a + 6
        a += 1


def m_flood(b, x, y, fill):
    rep = b.get(x, y)
    if rep == fill:
        return
    todo = [(x, y)]
    while todo:
        x, y = todo.pop()
        if b.get(x, y) != rep or not (0 <= x < b.w and 0 <= y < b.h):
            continue
        b.put(x, y, fill)
        todo += [(x, y - 1), (x - 1, y), (x + 1, y), (x, y + 1)]


def m_blit(d, s, x, y, x1, y1, x2, y2, skip_s=None, skip_d=None):
    w, h = x2 - x1, y2 - y1
    src = Bmp(s.w, s.h, s.p)  # the model reads the source as it was
    for j in range(h):
        for i in range(w):
            dx, dy = x + i, y + j
            if not (0 <= dx < d.w and 0 <= dy < d.h):
                continue
            v = src.get(x1 + i, y1 + j)
            if skip_d is not None and d.get(dx, dy) == skip_d:
                continue
            if skip_s is not None and v == skip_s:
                continue
            d.put(dx, dy, v)


def m_rotozoom(d, s, ox, oy, px, py, angle, scale):
    sa, ca = f32(math.sin(angle)), f32(math.cos(angle))
    minx, maxx, miny, maxy = d.w, 0, d.h, 0
    for cx, cy in ((0, 0), (s.w, 0), (s.w, s.h), (0, s.h)):
        dx, dy = cx - px, cy - py
        X = int(f32(ox + f32(scale * f32(f32(dx * ca) - f32(dy * sa)))))
        Y = int(f32(oy + f32(scale * f32(f32(dx * sa) + f32(dy * ca)))))
        minx, maxx, miny, maxy = min(minx, X), max(maxx, X), min(miny, Y), max(maxy, Y)
    minx, maxx, miny, maxy = max(minx, 0), min(maxx, d.w - 1), max(miny, 0), min(maxy, d.h - 1)
    ss, cs = f32(sa / scale), f32(ca / scale)
    ru = f32(f32(px + f32((minx - ox) * cs)) + f32((miny - oy) * ss))
    rv = f32(f32(py - f32((minx - ox) * ss)) + f32((miny - oy) * cs))
    for y in range(miny, maxy + 1):
        u, v = ru, rv
        for x in range(minx, maxx + 1):
            if 0 <= u < s.w and 0 <= v < s.h:
                d.put(x, y, s.get(int(u), int(v)))
            u = f32(u + cs)
            v = f32(v - ss)
        ru = f32(ru + ss)
        rv = f32(rv + cs)


def m_blend_l8(c1, c2, f1, f2, screen):
    f1, f2 = int(f1 * 256), int(f2 * 256)
    D = f1 + f2 - f1 * f2 // 256

    def tdiv(a, b):
        q = abs(a) // abs(b)
        return q if (a >= 0) == (b >= 0) else -q
    if screen:
        a, b = f2 * c2, f1 * c1
        r = tdiv(a + b - tdiv(a * b, 65536), D)
    else:
        r = tdiv(f2 * c2 + tdiv((f1 * c1) * (256 - f2), 256), D)
    return max(0, min(255, r))


def m_dither(src_luma, w, h, algo):
    if algo == "Atkinson":
        m, nw, terms = 2, 32, [(2, 0, 32), (-1, 1, 32), (0, 1, 32), (0, 2, 32)]
    else:
        m, nw, terms = 1, 112, [(-1, 1, 48), (0, 1, 80), (1, 1, 16)]

    def tdiv(a, b):
        q = abs(a) // b
        return q if a >= 0 else -q

    def load(y):
        return [0] * m + ([src_luma[y * w + x] for x in range(w)] if y < h else [0] * w) + [0] * m
    rows = [load(0), load(1), load(2)]
    out = []
    carried = 0
    for y in range(h):
        ltr = y % 2 == 0
        line = [0] * w
        for k in range(w):
            x = k if ltr else w - 1 - k
            v = carried + rows[0][m + x]
            line[x] = 1 if v > 127 else 0
            e = v if v < 128 else v - 255
            for dx, dy, wt in terms:
                col = x + dx if ltr else x - dx
                rows[dy][m + col] = ((rows[dy][m + col] + tdiv(e * wt, 256)) + 32768) % 65536 - 32768
            carried = tdiv(nw * e, 256)
        out += line
        rows = [rows[1], rows[2], load(y + 3)]
    return out


LINES = [(0, 0, 3, 1), (5, 5, 5, -3), (-4, 7, 30, 7), (2, 14, 9, 0), (15, 2, 0, 9), (0, 0, 15, 15), (3, 3, 3, 3)]
CIRCLES = [(8, 8, 0), (8, 8, 5), (0, 0, 7), (16, 16, 9)]
rng = random.Random(3)
SRC = [rng.randrange(4) for _ in range(12 * 9)]
MAZE = [1 if (x % 4 == 3 and y != (x * 5) % 12) or (y % 5 == 4 and x % 7 == 2) else 0 for y in range(12) for x in range(16)]
L8A = [rng.randrange(256) for _ in range(40)]
L8B = [rng.randrange(256) for _ in range(40)]
GREY = [(x * 255 // 23) if y % 2 else 128 for y in range(10) for x in range(24)]

PROGRAM = """
import displayio, bitmaptools, array, io
def dump(b):
    print([b[i] for i in range(b.width * b.height)])
b = displayio.Bitmap(16, 16, 4)
for l in %(LINES)r:
    bitmaptools.draw_line(b, *l, 1)
dump(b)
b = displayio.Bitmap(17, 17, 2)
for c in %(CIRCLES)r:
    bitmaptools.draw_circle(b, *c, 1)
dump(b)
b = displayio.Bitmap(16, 16, 2)
bitmaptools.draw_polygon(b, array.array("h", [1, 14, 8, -3]), array.array("h", [1, 3, 15, 6]), 1)
bitmaptools.draw_polygon(b, array.array("b", [2, 5, 9]), array.array("b", [12, 12, 9]), 1, close=False)
dump(b)
src = displayio.Bitmap(12, 9, 4)
for i, v in enumerate(%(SRC)r):
    src[i] = v
d = displayio.Bitmap(14, 11, 4)
d.fill(3)
bitmaptools.blit(d, src, 2, 1, x1=1, y1=2, x2=11, y2=9, skip_source_index=0)
dump(d)
bitmaptools.blit(d, src, 0, 0, skip_dest_index=3)
dump(d)
bitmaptools.blit(src, src, 1, 1)
dump(src)
bitmaptools.blit(src, src, 0, 0, x1=2, y1=1)
dump(src)
m = displayio.Bitmap(16, 12, 2)
for i, v in enumerate(%(MAZE)r):
    m[i] = v
bitmaptools.boundary_fill(m, 0, 0, 1)
dump(m)
bitmaptools.boundary_fill(m, 15, 11, 0, 1)
dump(m)
a = displayio.Bitmap(6, 5, 65536)
bitmaptools.arrayblit(a, array.array("H", range(300, 320)), 1, 1, 6, 5, skip_index=305)
dump(a)
r = displayio.Bitmap(5, 3, 16)
bitmaptools.readinto(r, io.BytesIO(bytes(range(0x12, 0x12 + 9))), 4, reverse_rows=True)
dump(r)
r1 = displayio.Bitmap(9, 2, 2)
bitmaptools.readinto(r1, io.BytesIO(bytes([0b10110001, 0b1, 0b11110000, 0x80])), 1)
dump(r1)
rs = displayio.Bitmap(12, 9, 4)
for i, v in enumerate(%(SRC)r):
    rs[i] = v
for angle, scale in ((0.0, 1.0), (0.7, 1.5), (2.0, 0.6), (-1.2, 2.5)):
    rd = displayio.Bitmap(20, 18, 4)
    bitmaptools.rotozoom(rd, rs, angle=angle, scale=scale)
    dump(rd)
l1 = displayio.Bitmap(8, 5, 256)
l2 = displayio.Bitmap(8, 5, 256)
for i in range(40):
    l1[i] = %(L8A)r[i]
    l2[i] = %(L8B)r[i]
ld = displayio.Bitmap(8, 5, 256)
for f1, f2, mode in ((0.5, 0.5, bitmaptools.BlendMode.Normal), (1.0, 0.0, bitmaptools.BlendMode.Normal), (0.3, 0.9, bitmaptools.BlendMode.Screen)):
    bitmaptools.alphablend(ld, l1, l2, displayio.Colorspace.L8, f1, f2, blendmode=mode)
    dump(ld)
g = displayio.Bitmap(24, 10, 256)
for i, v in enumerate(%(GREY)r):
    g[i] = v
for algo in (bitmaptools.DitherAlgorithm.Atkinson, bitmaptools.DitherAlgorithm.FloydStenberg):
    o = displayio.Bitmap(24, 10, 2)
    bitmaptools.dither(o, g, displayio.Colorspace.L8, algo)
    dump(o)
"""


def run_models(s, checks):
    out = s.run_ok(PROGRAM % dict(LINES=LINES, CIRCLES=CIRCLES, SRC=SRC, MAZE=MAZE, L8A=L8A, L8B=L8B, GREY=GREY))
    got = [eval(line) for line in out.splitlines()]
    want = []
    b = Bmp(16, 16)
    for l in LINES:
        m_line(b, *l, 1)
    want.append(("draw_line", b.p))
    b = Bmp(17, 17)
    for c in CIRCLES:
        m_circle(b, *c, 1)
    want.append(("draw_circle", b.p))
    b = Bmp(16, 16)
    pts = list(zip([1, 14, 8, -3], [1, 3, 15, 6]))
    for i in range(1, 4):
        m_line(b, *pts[i - 1], *pts[i], 1)
    m_line(b, *pts[3], *pts[0], 1)
    m_line(b, 2, 12, 5, 12, 1)
    m_line(b, 5, 12, 9, 9, 1)
    want.append(("draw_polygon", b.p))
    src = Bmp(12, 9, SRC)
    d = Bmp(14, 11, [3] * 154)
    m_blit(d, src, 2, 1, 1, 2, 11, 9, skip_s=0)
    want.append(("blit with skip_source_index", list(d.p)))
    m_blit(d, src, 0, 0, 0, 0, 12, 9, skip_d=3)
    want.append(("blit with skip_dest_index", list(d.p)))
    m_blit(src, src, 1, 1, 0, 0, 12, 9)
    want.append(("blit onto itself, right and down", list(src.p)))
    m_blit(src, src, 0, 0, 2, 1, 12, 9)
    want.append(("blit onto itself, left and up", list(src.p)))
    mz = Bmp(16, 12, MAZE)
    m_flood(mz, 0, 0, 1)
    want.append(("boundary_fill", list(mz.p)))
    mz2 = Bmp(16, 12, mz.p)
    for y in range(12):
        for x in range(16):
            pass
    rep = 1
    todo = [(15, 11)]
    while todo:
        x, y = todo.pop()
        if 0 <= x < 16 and 0 <= y < 12 and mz2.get(x, y) == rep:
            mz2.put(x, y, 0)
            todo += [(x, y - 1), (x - 1, y), (x + 1, y), (x, y + 1)]
    want.append(("boundary_fill with replaced value", mz2.p))
    a = Bmp(6, 5)
    vals = iter(range(300, 320))
    for y in range(1, 5):
        for x in range(1, 6):
            v = next(vals)
            if v != 305:
                a.put(x, y, v)
    want.append(("arrayblit", a.p))
    raw = bytes(range(0x12, 0x12 + 9))
    r = Bmp(5, 3)
    for i in range(3):
        row = raw[i * 3:i * 3 + 3]
        for x in range(5):
            r.put(x, 2 - i, row[x // 2] & 15 if x % 2 == 0 else row[x // 2] >> 4)
    want.append(("readinto 4 bits, reversed rows", r.p))
    raw = bytes([0b10110001, 0b1, 0b11110000, 0x80])
    r1 = Bmp(9, 2)
    for i in range(2):
        row = raw[i * 2:i * 2 + 2]
        for x in range(9):
            r1.put(x, i, (row[x // 8] >> (x % 8)) & 1)
    want.append(("readinto 1 bit", r1.p))
    for angle, scale in ((0.0, 1.0), (0.7, 1.5), (2.0, 0.6), (-1.2, 2.5)):
        rd = Bmp(20, 18)
        m_rotozoom(rd, Bmp(12, 9, SRC), 10, 9, 6, 4, f32(angle), f32(scale))
        want.append(("rotozoom angle %g scale %g" % (angle, scale), rd.p))
    for f1, f2, screen in ((0.5, 0.5, False), (1.0, 0.0, False), (0.3, 0.9, True)):
        want.append(("alphablend L8 %g %g%s" % (f1, f2, " screen" if screen else ""),
                     [m_blend_l8(L8A[i], L8B[i], f32(f1), f32(f2), screen) for i in range(40)]))
    for algo in ("Atkinson", "FloydStenberg"):
        want.append(("dither " + algo, m_dither(GREY, 24, 10, algo)))
    for (name, w), g in zip(want, got + [None] * len(want)):
        if name.startswith("rotozoom"):
            # sinf/cosf may differ from the model's rounding in the last bit
            diff = -1 if g is None else sum(1 for p, q in zip(w, g) if p != q)
            checks.check(name, g is not None and diff <= len(w) // 100, "%d pixels differ" % diff)
        else:
            checks.check(name, g == w, "\n got %r\nwant %r" % (g, w))


ERRORS = r"""
import displayio, bitmaptools, array, io, simscreen
def e(f):
    try:
        f()
        print("no error")
    except Exception as x:
        print(type(x).__name__, x)
b = displayio.Bitmap(10, 10, 4)
e(lambda: bitmaptools.fill_region(b, 0, 0, 5, 5, 4))
e(lambda: bitmaptools.fill_region(b, 0, 0, 5, 5, -1))
e(lambda: bitmaptools.boundary_fill(b, 10, 0, 1))
e(lambda: bitmaptools.boundary_fill(b, 0, 0, 9))
e(lambda: bitmaptools.boundary_fill(b, 0, 0, 1, 7))
e(lambda: bitmaptools.draw_circle(b, 11, 0, 1, 1))
e(lambda: bitmaptools.draw_circle(b, 0, 0, -1, 1))
e(lambda: bitmaptools.draw_polygon(b, array.array("h", [1, 2]), array.array("b", [1, 2]), 1))
e(lambda: bitmaptools.draw_polygon(b, array.array("h", [1, 2]), array.array("h", [1]), 1))
e(lambda: bitmaptools.blit(b, displayio.Bitmap(4, 4, 65536), 0, 0))
e(lambda: bitmaptools.blit(b, b, 11, 0))
e(lambda: bitmaptools.blit(b, b, 0, 0, x1=5, x2=4))
e(lambda: bitmaptools.arrayblit(b, bytes(99)))
e(lambda: bitmaptools.replace_color(b, 1, 4))
e(lambda: bitmaptools.readinto(b, io.BytesIO(b""), 3))
e(lambda: bitmaptools.readinto(b, io.BytesIO(b""), 8, element_size=3))
e(lambda: bitmaptools.readinto(b, io.BytesIO(b""), 24, element_size=2))
e(lambda: bitmaptools.readinto(b, io.BytesIO(bytes(40)), 4))
e(lambda: bitmaptools.rotozoom(b, b, dest_clip0=5))
e(lambda: bitmaptools.rotozoom(b, b, dest_clip0=(1, 2, 3)))
e(lambda: bitmaptools.rotozoom(b, b, scale=0.0))
e(lambda: bitmaptools.alphablend(b, b, displayio.Bitmap(9, 10, 4), displayio.Colorspace.L8))
e(lambda: bitmaptools.alphablend(b, b, b, displayio.Colorspace.L8))
e(lambda: bitmaptools.alphablend(b, b, b, displayio.Colorspace.RGB888))
e(lambda: bitmaptools.alphablend(b, b, b, 3))
e(lambda: bitmaptools.dither(b, displayio.Bitmap(9, 10, 2), displayio.Colorspace.L8))
e(lambda: bitmaptools.dither(displayio.Bitmap(10, 10, 2), b, displayio.Colorspace.L8))
e(lambda: bitmaptools.fill_region(3, 0, 0, 1, 1, 0))
b.fill(2)
bitmaptools.boundary_fill(b, 3, 3, 2)
print(b[0], b[99])
big = displayio.Bitmap(300, 200, 2)
bitmaptools.boundary_fill(big, 150, 100, 1)
print(big[0], big[59999])
for sc, px in ((1e30, 0), (1e-30, 0), (3.0e38, 30000), (1.0, -32768)):
    bitmaptools.rotozoom(b, b, scale=sc, px=px, angle=1e6)
e(lambda: bitmaptools.rotozoom(b, b, scale=float("inf")))
g = displayio.Group(scale=32767)
inner = displayio.Group(scale=32767, x=-32768)
g.append(inner)
inner.append(displayio.TileGrid(b, pixel_shader=displayio.Palette(4), x=32767))
simscreen.save_png("/dev/null", g, width=64, height=64, rotation=270)
print(len(simscreen.refresh(g, 64, 64)) >= 0)
gone = displayio.Bitmap(4, 4, 2)
gone.deinit()
e(lambda: bitmaptools.fill_region(gone, 0, 0, 2, 2, 1))
print(len(memoryview(gone)))
wide = displayio.Bitmap(2000, 2, 256)
bitmaptools.dither(displayio.Bitmap(2000, 2, 2), wide, displayio.Colorspace.L8)
print("wide ok")
"""

ERRORS_EXPECTED = """ValueError out of range of target
ValueError out of range of target
ValueError out of range of target
ValueError value out of range of target
ValueError background value out of range of target
ValueError x must be 0-10
ValueError radius must be 0-32767
ValueError Coordinate arrays types have different sizes
ValueError Coordinate arrays have different lengths
ValueError source palette too large
ValueError x must be 0-10
ValueError x2 must be 5-10
IndexError index out of range
ValueError color out of range
ValueError invalid bits_per_pixel 3, must be, 1, 2, 4, 8, 16, 24, or 32
ValueError invalid element_size 3, must be, 1, 2, or 4
ValueError invalid element size 2 for bits_per_pixel 24

EOFError 
ValueError clip point must be (x,y) tuple
ValueError too many values to unpack (expected 2)
ValueError scale must be a finite number > 0
ValueError Bitmap size and bits per value must match
ValueError For L8 colorspace, input bitmap must have 8 bits per pixel
ValueError Unsupported colorspace
TypeError colorspace must be of type Colorspace, not int
TypeError bitmap sizes must match
TypeError unsupported colorspace for dither
TypeError dest_bitmap must be of type Bitmap, not int
2 2
1 1
ValueError scale must be a finite number > 0
True
ValueError Object has been deinitialized and can no longer be used. Create a new object.
0
wide ok
"""


def run_errors(s, checks):
    out = s.run_ok(ERRORS, "errors.py")
    bad = [(i + 1, a, b) for i, (a, b) in enumerate(zip(out.splitlines() + [""] * 40, ERRORS_EXPECTED.splitlines())) if a != b]
    checks.check("bitmaptools argument errors, large flood fill, extreme rotozoom scales and group scales", not bad, repr(bad[:3]))


def run(s, checks):
    run_models(s, checks)
    run_errors(s, checks)
