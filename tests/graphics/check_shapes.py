"""vectorio shapes in a scaled group over a tile grid, at every rotation,
against a Pillow model of the membership rules; a transparent entry shows
the layer below; refresh areas of a moving shape; argument errors."""
from PIL import Image

import gfxlib

W, H = 48, 36
PAL = [0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF]
POLY = [(0, 0), (14, 2), (6, 12), (10, 4), (-3, 9)]


def inside_circle(r, x, y):
    a, b = abs(x), abs(y)
    return a + b <= r or (a <= r and b <= r and a * a + b * b <= r * r)


def inside_poly(pts, x, y):
    w = 0
    n = len(pts)
    for k in range(n):
        x1, y1 = pts[k]
        x2, y2 = pts[(k + 1) % n]
        side = (x2 - x1) * (y - y1) - (x - x1) * (y2 - y1)
        if y1 <= y < y2 and side > 0:
            w += 1
        elif y2 <= y < y1 and side < 0:
            w -= 1
    return w != 0


def model(rotation):
    im = Image.new("RGB", (W, H))
    for y in range(H):
        for x in range(W):
            im.putpixel((x, y), (40, 40, 40) if (x + y) % 2 else (90, 90, 90))
    # group at (4, 3) scale 2: shapes move by 2 per unit but keep their size
    gx, gy, s = 4, 3, 2

    def rgb(i):
        c = PAL[i]
        return (c >> 16, (c >> 8) & 255, c & 255)
    for y in range(H):
        for x in range(W):
            # topmost first: polygon, rectangle, circle
            lx, ly = x - (gx + 12 * s), y - (gy + 3 * s)
            if inside_poly(POLY, lx, ly):
                im.putpixel((x, y), rgb(3))
                continue
            lx, ly = x - (gx + 1 * s), y - (gy + 10 * s)
            if 0 <= lx < 9 and 0 <= ly < 5:
                continue  # transparent entry 0: the background shows
            lx, ly = x - (gx + 5 * s), y - (gy + 5 * s)
            if inside_circle(6, lx, ly):
                im.putpixel((x, y), rgb(1))
    rot = {0: None, 90: Image.ROTATE_270, 180: Image.ROTATE_180, 270: Image.ROTATE_90}[rotation]
    return im.transpose(rot) if rot is not None else im


PROGRAM = """
import displayio, vectorio, simscreen
W, H = %(W)d, %(H)d
bg = displayio.Bitmap(W, H, 2)
for y in range(H):
    for x in range(W):
        bg[x, y] = (x + y) %% 2
bp = displayio.Palette(2)
bp[0] = 0x5a5a5a
bp[1] = 0x282828
root = displayio.Group()
root.append(displayio.TileGrid(bg, pixel_shader=bp))
p = displayio.Palette(5)
for i, c in enumerate(%(PAL)r):
    p[i] = c
p.make_transparent(0)
g = displayio.Group(x=4, y=3, scale=2)
g.append(vectorio.Circle(pixel_shader=p, radius=6, x=5, y=5, color_index=1))
g.append(vectorio.Rectangle(pixel_shader=p, width=9, height=5, x=1, y=10, color_index=0))
g.append(vectorio.Polygon(pixel_shader=p, points=%(POLY)r, x=12, y=3, color_index=3))
root.append(g)
for rot in (0, 90, 180, 270):
    simscreen.save_png("v_%%d.png" %% rot, root, width=W, height=H, rotation=rot, depth=24)
print("done")
"""

API = r"""
import displayio, vectorio, simscreen
def e(f):
    try:
        f()
        print("no error")
    except Exception as x:
        print(type(x).__name__, x)
p = displayio.Palette(2)
c = vectorio.Circle(pixel_shader=p, radius=1)
print([(x, y) for y in range(-2, 3) for x in range(-2, 3) if c.contains((x, y, 0))])
r = vectorio.Rectangle(pixel_shader=p, width=1, height=1, x=5, y=5)
print([(x, y) for y in range(3, 8) for x in range(3, 8) if r.contains((x, y, 0))])
poly = vectorio.Polygon(pixel_shader=p, points=[(0, 0), (10, 0), (10, 10), (0, 10)])
print(poly.contains((0, 0, 0)), poly.contains((9, 9, 0)), poly.contains((10, 5, 0)))
c.radius = -7
print(c.radius, poly.points, r.location)
r.location = (6, 7)
print(r.x, r.y)
e(lambda: vectorio.Polygon(pixel_shader=p, points=[(0, 0), (1, 1)]))
e(lambda: vectorio.Polygon(pixel_shader=p, points=[(0, 0), (1, 1), (1, 2, 3)]))
e(lambda: vectorio.Polygon(pixel_shader=p, points=((0, 0), (1, 1), (2, 2))))
e(lambda: vectorio.Circle(pixel_shader=p, radius=0))
e(lambda: vectorio.Circle(pixel_shader=3, radius=2))
e(lambda: vectorio.Rectangle(pixel_shader=p, width=2, height=2, x=40000))
root = displayio.Group()
root.append(r)
e(lambda: displayio.Group().append(r))
print(simscreen.refresh(root, 64, 64))
print(simscreen.refresh(root, 64, 64))
r.x = 7
print(simscreen.refresh(root, 64, 64))
r.x = 40
print(simscreen.refresh(root, 64, 64))
root.remove(r)
print(simscreen.refresh(root, 64, 64))
"""

API_EXPECTED = """[(0, -1), (-1, 0), (0, 0), (1, 0), (0, 1)]
[(5, 5)]
True True False
7 [(0, 0), (10, 0), (10, 10), (0, 10)] (5, 5)
6 7
TypeError Polygon needs at least 3 points
ValueError point length must be 2
TypeError points must be of type list, not tuple
ValueError radius must be 1-32767
TypeError unsupported pixel_shader type
ValueError x must be -32768-32767
ValueError Layer already in a group
[(5, 5, 6, 6), (6, 7, 7, 8)]
[]
[(6, 7, 8, 8)]
[(7, 7, 8, 8), (40, 7, 41, 8)]
[(40, 7, 41, 8)]
"""


def run(s, checks):
    s.run_ok(PROGRAM % dict(W=W, H=H, PAL=PAL, POLY=POLY))
    bad = []
    for rot in (0, 90, 180, 270):
        d = gfxlib.diff_count(s.png("v_%d.png" % rot), model(rot))
        if d:
            bad.append("rotation %d: %d pixels differ" % (rot, d))
    checks.check("vector shapes in a scaled group at every rotation", not bad, "; ".join(bad))
    out = s.run_ok(API, "api.py")
    bad = [(i + 1, a, b) for i, (a, b) in enumerate(zip(out.splitlines() + [""] * 30, API_EXPECTED.splitlines())) if a != b]
    checks.check("vector shape membership, properties, refresh areas and errors", not bad, repr(bad[:3]))
