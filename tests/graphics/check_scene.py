"""Scenes of tile grids in scaled groups, with flips, transposition, a
transparent palette entry and a 16-bit converter layer, composed by the
simulator at every rotation and compared with a Pillow composite."""
import itertools

from PIL import Image

import gfxlib

W, H = 40, 30
BG_PAL = [((i * 37) % 256) << 16 | ((i * 91) % 256) << 8 | ((i * 53 + 7) % 256) for i in range(16)]
SP_PAL = [0, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00]
TILES = [5, 1, 2, 0, 4, 3]


def bg_val(x, y):
    return (x * 3 + y * 5) % 16


def sheet_val(x, y):
    return (x * 7 + y * 3) % 5


def rgb565_val(x, y):
    return ((x * 2) << 11) | ((y * 5) << 5) | ((x + y) * 2)


def rgb(c):
    return ((c >> 16) & 255, (c >> 8) & 255, c & 255, 255)


def rgb565_to888(p):
    return ((p >> 11) << 3, ((p >> 5) & 63) << 2, (p & 31) << 3, 255)


def grid_image():
    """The sprite grid: 3 x 2 tiles of 4 x 4 from a 12 x 8 sheet."""
    im = Image.new("RGBA", (12, 8), (0, 0, 0, 0))
    for gy in range(2):
        for gx in range(3):
            t = TILES[gy * 3 + gx]
            tx, ty = (t % 3) * 4, (t // 3) * 4
            for y in range(4):
                for x in range(4):
                    v = sheet_val(tx + x, ty + y)
                    if v != 0:  # entry 0 is transparent
                        im.putpixel((gx * 4 + x, gy * 4 + y), rgb(SP_PAL[v]))
    return im


def orient(im, fx, fy, tr):
    if fx:
        im = im.transpose(Image.FLIP_LEFT_RIGHT)
    if fy:
        im = im.transpose(Image.FLIP_TOP_BOTTOM)
    if tr:
        im = im.transpose(Image.TRANSPOSE)
    return im


def model(fx, fy, tr, rotation, gx=3, gy=2, scale=2, conv_hidden=False):
    canvas = Image.new("RGBA", (W, H), (0, 0, 0, 255))
    bg = Image.new("RGBA", (W, H))
    for y in range(H):
        for x in range(W):
            bg.putpixel((x, y), rgb(BG_PAL[bg_val(x, y)]))
    canvas.alpha_composite(bg)
    sprite = orient(grid_image(), fx, fy, tr)
    sprite = sprite.resize((sprite.width * scale, sprite.height * scale), Image.NEAREST)
    canvas.alpha_composite(sprite, (gx + 1 * scale, gy + 1 * scale))
    conv = Image.new("RGBA", (10, 8))
    for y in range(8):
        for x in range(10):
            conv.putpixel((x, y), rgb565_to888(rgb565_val(x, y)))
    if not conv_hidden:
        canvas.alpha_composite(orient(conv, fy, fx, False), (25, 3))
    out = canvas.convert("RGB")
    rot = {0: None, 90: Image.ROTATE_270, 180: Image.ROTATE_180, 270: Image.ROTATE_90}[rotation]
    return out.transpose(rot) if rot is not None else out


PROGRAM = """
import displayio, simscreen
W, H = %(W)d, %(H)d
bg = displayio.Bitmap(W, H, 16)
for y in range(H):
    for x in range(W):
        bg[x, y] = (x * 3 + y * 5) %% 16
bgp = displayio.Palette(16)
for i, c in enumerate(%(BG_PAL)r):
    bgp[i] = c
sheet = displayio.Bitmap(12, 8, 5)
for y in range(8):
    for x in range(12):
        sheet[x, y] = (x * 7 + y * 3) %% 5
spp = displayio.Palette(5)
for i, c in enumerate(%(SP_PAL)r):
    spp[i] = c
spp.make_transparent(0)
conv = displayio.Bitmap(10, 8, 65536)
for y in range(8):
    for x in range(10):
        conv[x, y] = ((x * 2) << 11) | ((y * 5) << 5) | ((x + y) * 2)
root = displayio.Group()
root.append(displayio.TileGrid(bg, pixel_shader=bgp))
sprites = displayio.Group(scale=2, x=3, y=2)
grid = displayio.TileGrid(sheet, pixel_shader=spp, width=3, height=2, tile_width=4, tile_height=4, x=1, y=1)
for i, t in enumerate(%(TILES)r):
    grid[i] = t
sprites.append(grid)
root.append(sprites)
cgrid = displayio.TileGrid(conv, pixel_shader=displayio.ColorConverter(input_colorspace=displayio.Colorspace.RGB565), x=25, y=3)
root.append(cgrid)
for fx in (False, True):
    for fy in (False, True):
        for tr in (False, True):
            grid.flip_x, grid.flip_y, grid.transpose_xy = fx, fy, tr
            cgrid.flip_x, cgrid.flip_y = fy, fx
            for rot in (0, 90, 180, 270):
                simscreen.save_png("s_%%d%%d%%d_%%d.png" %% (fx, fy, tr, rot), root, width=W, height=H, rotation=rot, depth=24)
grid.flip_x, grid.flip_y, grid.transpose_xy = True, False, True
cgrid.flip_x, cgrid.flip_y = False, True
for rot in (0, 90, 180, 270):
    # moved and rescaled after being shown: the transform follows
    simscreen.refresh(root, W, H, rot)
    sprites.x, sprites.y, sprites.scale = 1, 4, 3
    cgrid.hidden = True
    simscreen.save_png("m_%%d.png" %% rot, root, width=W, height=H, rotation=rot, depth=24)
    sprites.x, sprites.y, sprites.scale = 3, 2, 2
    cgrid.hidden = False
print("done")
"""


def run(s, checks):
    s.run_ok(PROGRAM % dict(W=W, H=H, BG_PAL=BG_PAL, SP_PAL=SP_PAL, TILES=TILES))
    bad = []
    for fx, fy, tr in itertools.product((0, 1), repeat=3):
        for rot in (0, 90, 180, 270):
            got = s.png("s_%d%d%d_%d.png" % (fx, fy, tr, rot))
            d = gfxlib.diff_count(got, model(fx, fy, tr, rot))
            if d != 0:
                bad.append("flip_x=%d flip_y=%d transpose=%d rotation=%d: %d pixels differ" % (fx, fy, tr, rot, d))
    checks.check("scene composite at 8 orientations x 4 rotations", not bad, "; ".join(bad[:4]))
    bad = []
    for rot in (0, 90, 180, 270):
        d = gfxlib.diff_count(s.png("m_%d.png" % rot), model(1, 0, 1, rot, gx=1, gy=4, scale=3, conv_hidden=True))
        if d:
            bad.append("rotation %d: %d pixels differ" % (rot, d))
    checks.check("a shown group moved and rescaled, a layer hidden", not bad, "; ".join(bad))


REFRESH_PROGRAM = """
import displayio, simscreen
b = displayio.Bitmap(8, 8, 2)
p = displayio.Palette(2)
root = displayio.Group()
t = displayio.TileGrid(b, pixel_shader=p, x=10, y=10)
root.append(t)
def r(what):
    print(what, simscreen.refresh(root, 100, 80))
r("first")
r("unchanged")
t.x = 11
r("moved by one")
t.x = 60
r("moved far")
b[2, 3] = 1
r("one pixel")
t.hidden = True
r("hidden")
r("still hidden")
t.hidden = False
r("shown")
p[1] = 0x123456
r("palette")
inner = displayio.Group(x=5, y=5)
inner.append(displayio.TileGrid(displayio.Bitmap(4, 4, 2), pixel_shader=p))
root.append(inner)
r("group added")
inner.hidden = True
r("group hidden")
root.remove(t)
r("removed")
r("after removal")
"""

REFRESH_EXPECTED = """first [(10, 10, 18, 18)]
unchanged []
moved by one [(10, 10, 19, 18)]
moved far [(60, 10, 68, 18), (11, 10, 19, 18)]
one pixel [(62, 13, 63, 14)]
hidden [(60, 10, 68, 18)]
still hidden []
shown [(60, 10, 68, 18)]
palette [(60, 10, 68, 18)]
group added [(5, 5, 9, 9)]
group hidden [(5, 5, 9, 9)]
removed [(60, 10, 68, 18)]
after removal []
"""


def run_refresh(s, checks):
    out = s.run_ok(REFRESH_PROGRAM, "refresh.py")
    checks.check("refresh areas follow moves, pixels, hiding, palettes and removal", out == REFRESH_EXPECTED,
                 "\n" + out)


MAPPER_PROGRAM = """
import displayio, tilepalettemapper, simscreen
p = displayio.Palette(4)
for i, c in enumerate((0x000000, 0xff0000, 0x00ff00, 0x0000ff)):
    p[i] = c
b = displayio.Bitmap(4, 4, 4)
for i in range(16):
    b[i] = i % 4
m = tilepalettemapper.TilePaletteMapper(p, 4)
g = displayio.TileGrid(b, pixel_shader=m, width=2, height=1, tile_width=4, tile_height=4)
print(m.width, m.height, m.tilegrid is g, m[0, 0], m[1])
m[1, 0] = [3, 2, 1, 0]
print(m[1])
def e(f):
    try:
        f()
        print("no error")
    except Exception as x:
        print(type(x).__name__, x)
def st(o, k, v):
    o[k] = v
e(lambda: st(m, 0, [4]))
e(lambda: st(m, 0, [0, 1, 2, 3, 0]))
e(lambda: displayio.TileGrid(b, pixel_shader=m))
e(lambda: m[2, 0])
root = displayio.Group()
root.append(g)
simscreen.save_png("mapper.png", root, width=8, height=4, depth=24)
"""

MAPPER_EXPECTED = """2 1 True (0, 1, 2, 3) (0, 1, 2, 3)
(3, 2, 1, 0)
ValueError value must be 0-3
ValueError mapping must be 0-4
RuntimeError TilePaletteMapper may only be bound to a TileGrid once
IndexError Tile index out of bounds
"""


def run_mapper(s, checks):
    out = s.run_ok(MAPPER_PROGRAM, "mapper.py")
    checks.check("TilePaletteMapper binding, mappings and errors", out == MAPPER_EXPECTED, "\n" + out)
    colors = [(0, 0, 0), (255, 0, 0), (0, 255, 0), (0, 0, 255)]
    want = Image.new("RGB", (8, 4))
    want.putdata([colors[(x % 4) if x < 4 else 3 - (x % 4)] for y in range(4) for x in range(8)])
    d = gfxlib.diff_count(s.png("mapper.png"), want)
    checks.check("TilePaletteMapper remaps each tile's colours", d == 0, "%d pixels differ" % d)


_run_composite = run


def run(s, checks):
    _run_composite(s, checks)
    run_refresh(s, checks)
    run_mapper(s, checks)
