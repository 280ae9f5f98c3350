"""OnDiskGif frames against Pillow's reading of animated GIFs Pillow
writes (partial frames, transparency, interlacing, local palettes), and
GifWriter files read back by Pillow against the colour-index rules."""
import io
import random

from PIL import Image, ImageDraw, ImageSequence

import gfxlib

rng = random.Random(5)


def make_frames(w, h, n):
    frames = []
    for i in range(n):
        im = Image.new("RGB", (w, h), (20, 30, 40))
        d = ImageDraw.Draw(im)
        for k in range(6):
            x0, y0 = rng.randrange(w), rng.randrange(h)
            d.rectangle([x0, y0, x0 + rng.randrange(4, 15), y0 + rng.randrange(3, 12)],
                        fill=(rng.randrange(256), rng.randrange(256), rng.randrange(256)))
        d.ellipse([i * 5, i * 3, i * 5 + 12, i * 3 + 9], fill=(250, 250, 0))
        frames.append(im.quantize(64) if i % 2 else im.convert("P", palette=Image.ADAPTIVE, colors=200))
    return frames


def gif_bytes(frames, durations, interlace):
    b = io.BytesIO()
    frames[0].save(b, "GIF", save_all=True, append_images=frames[1:], duration=durations, loop=0,
                   disposal=1, interlace=interlace)
    return b.getvalue()


def to565_model(im):
    px = [(r >> 3 << 3, g >> 2 << 2, b >> 3 << 3) for r, g, b in im.convert("RGB").getdata()]
    out = Image.new("RGB", im.size)
    out.putdata(px)
    return out


PLAY = """
import gifio, displayio, simscreen
for name in %(names)r:
    g = gifio.OnDiskGif(name)
    print(name, g.width, g.height, g.frame_count, round(g.duration, 3), round(g.min_delay, 3), round(g.max_delay, 3))
    for i in range(g.frame_count):
        d = g.next_frame()
        simscreen.save_png("%%s_%%d.png" %% (name, i), g.bitmap, depth=24)
        print(" delay", round(d, 3))
    g.deinit()
    with gifio.OnDiskGif(name, use_palette=True) as p:
        p.next_frame()
        simscreen.save_png(name + "_p.png", p.bitmap, pixel_shader=p.palette, depth=24)
"""


def run_play(s, checks):
    names = []
    durations = [100, 250, 40, 60]
    for interlace in (False, True):
        name = "anim%d.gif" % interlace
        with open(s.path(name), "wb") as f:
            f.write(gif_bytes(make_frames(40, 30, 4), durations, interlace))
        names.append(name)
    out = s.run_ok(PLAY % dict(names=names))
    for name in names:
        with Image.open(s.path(name)) as ref:
            frames = [f.convert("RGB") for f in ImageSequence.Iterator(ref)]
        header = [l for l in out.splitlines() if l.startswith(name)]
        checks.check("OnDiskGif %s info" % name, header == ["%s 40 30 4 0.45 0.04 0.25" % name], repr(header))
        bad = []
        for i, ref in enumerate(frames):
            d = gfxlib.diff_count(s.png("%s_%d.png" % (name, i)), to565_model(ref))
            if d:
                bad.append("frame %d: %d pixels" % (i, d))
        checks.check("OnDiskGif %s frames against Pillow" % name, not bad, "; ".join(bad))
        d = gfxlib.diff_count(s.png(name + "_p.png"), frames[0])
        checks.check("OnDiskGif %s palette mode, first frame" % name, d == 0, "%d pixels" % d)
    delays = [l for l in out.splitlines() if l.startswith(" delay")]
    checks.check("next_frame returns each frame's delay", delays[:4] == [" delay 0.1", " delay 0.25", " delay 0.04", " delay 0.06"],
                 repr(delays[:4]))


def writer_palette(bgr=False, l8=False):
    if l8:
        return [(int((i * 255 + 63.5) / 127),) * 3 for i in range(128)]
    pal = []
    for i in range(128):
        c = (int(((i // 32) * 255 + 1.5) / 3), int((((i // 4) % 8) * 255 + 3.5) / 7), int(((i % 4) * 255 + 1.5) / 3))
        pal.append(c[::-1] if bgr else c)
    return pal


RB = [0, 33, 8, 42, 50, 16, 58, 25, 12, 46, 4, 37, 63, 29, 54, 21]
G = [0, 16, 4, 20, 24, 8, 28, 12, 6, 22, 2, 18, 31, 14, 26, 10]


def index_565(p, x, y, dither):
    if not dither:
        return (p >> 14) << 5 | ((p >> 6) & 0x1C) | ((p >> 3) & 3)
    r, g, b = (p >> 11) << 3, (p >> 3) & 0xFC, (p << 3) & 0xFF
    r = max(0, r - RB[(x % 4) * 4 + (y % 4)])
    g = max(0, g - G[(x % 4) * 4 + ((y + 2) % 4)])
    b = max(0, b - RB[((x + 2) % 4) * 4 + (y % 4)])
    return (r >> 6) << 5 | (g >> 5) << 2 | b >> 6


W16 = [rng.randrange(0x10000) for _ in range(23 * 17)]
W8 = [rng.randrange(256) for _ in range(23 * 17)]

WRITE = """
import gifio, displayio
b16 = displayio.Bitmap(23, 17, 65536)
for i, v in enumerate(%(W16)r):
    b16[i] = v
b8 = displayio.Bitmap(23, 17, 256)
for i, v in enumerate(%(W8)r):
    b8[i] = v
for cs, dither in (("RGB565", False), ("RGB565", True), ("BGR565_SWAPPED", False)):
    with gifio.GifWriter(cs + str(dither) + ".gif", 23, 17, getattr(displayio.Colorspace, cs), dither=dither) as w:
        w.add_frame(b16, 0.25)
        w.add_frame(b16)
w = gifio.GifWriter("l8.gif", 23, 17, displayio.Colorspace.L8, loop=False)
w.add_frame(b8, 0)
w.deinit()
with gifio.GifWriter("small.gif", 10, 10, displayio.Colorspace.RGB565) as w:
    w.add_frame(displayio.Bitmap(10, 10, 65536))
def e(f):
    try:
        f()
        print("no error")
    except Exception as x:
        print(type(x).__name__, x)
e(lambda: gifio.GifWriter("x.gif", 4, 4, displayio.Colorspace.RGB888))
g = gifio.GifWriter("y.gif", 4, 4, displayio.Colorspace.RGB565)
e(lambda: g.add_frame(displayio.Bitmap(4, 4, 65536), delay=700))
e(lambda: g.add_frame(bytes(10)))
g.deinit()
e(lambda: g.add_frame(bytes(32)))
e(lambda: gifio.OnDiskGif("wide.gif"))
e(lambda: gifio.OnDiskGif("l8.gif.broken"))
e(lambda: gifio.OnDiskGif("missing.gif"))
"""

WRITE_ERRORS = """TypeError unsupported colorspace for GifWriter
ValueError delay must be <= 655
IndexError index out of range
ValueError Object has been deinitialized and can no longer be used. Create a new object.
ValueError width must be <= 320
ValueError Invalid file
OSError [Errno 2] No such file/directory: missing.gif
"""


def run_write(s, checks):
    wide = Image.new("P", (321, 4))
    wide.save(s.path("wide.gif"))
    # the broken file: a valid header and a frame whose image data stops short
    Image.new("P", (8, 8), 3).save(s.path("ok.gif"))
    with open(s.path("ok.gif"), "rb") as f:
        data = f.read()
    with open(s.path("l8.gif.broken"), "wb") as f:
        f.write(data[:13 + 3 * 2] + b"\x2c" + bytes(9) + b"\x0c")
    out = s.run_ok(WRITE % dict(W16=W16, W8=W8), "write.py")
    checks.check("GifWriter and OnDiskGif argument and file errors", out == WRITE_ERRORS, "\n" + out)
    for cs, dither in (("RGB565", False), ("RGB565", True), ("BGR565_SWAPPED", False)):
        name = cs + str(dither) + ".gif"
        with Image.open(s.path(name)) as im:
            n = im.n_frames
            info_loop = im.info.get("loop")
            frame0 = im.convert("RGB")
            dur = im.info.get("duration")
        pal = writer_palette(bgr=cs.startswith("BGR"))
        want = []
        for i, p in enumerate(W16):
            if cs.endswith("SWAPPED"):
                p = ((p & 255) << 8) | (p >> 8)
            want.append(pal[index_565(p, i % 23, i // 23, dither)])
        ref = Image.new("RGB", (23, 17))
        ref.putdata(want)
        d = gfxlib.diff_count(frame0, ref)
        checks.check("GifWriter %s dither=%s read back by Pillow" % (cs, dither), d == 0 and n == 2 and info_loop == 0 and dur == 250,
                     "%d pixels differ, %d frames, loop %r, duration %r" % (d, n, info_loop, dur))
    with Image.open(s.path("l8.gif")) as im:
        got = im.convert("RGB")
        loop = im.info.get("loop")
    pal = writer_palette(l8=True)
    ref = Image.new("RGB", (23, 17))
    ref.putdata([pal[v >> 1] for v in W8])
    d = gfxlib.diff_count(got, ref)
    checks.check("GifWriter L8 without looping", d == 0 and loop is None, "%d pixels, loop %r" % (d, loop))
    with open(s.path("small.gif"), "rb") as f:
        small = f.read()
    body = small[13 + 384 + 19:]
    checks.check("a 10 x 10 frame is one sub-block of length byte 101",
                 body[:10] == b"\x21\xf9\x04\x04\x0a\x00\x00\x00\x2c\x00" and body[18:21] == b"\x07\x65\x80"
                 and small.endswith(b"\x01\x81\x00\x3b") and len(small) == 13 + 384 + 19 + 8 + 10 + 1 + 102 + 3 + 1,
                 repr(body[:24]))


def run(s, checks):
    run_play(s, checks)
    run_write(s, checks)
