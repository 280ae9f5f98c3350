"""JpegDecoder against djpeg -dct int -nosmooth by PSNR at every scale, for
baseline files cjpeg makes (4:4:4, 4:2:2, 4:2:0, grey, restart markers,
odd sizes); progressive files are refused; errors of the interface."""
import math
import os
import subprocess

from PIL import Image, ImageDraw, ImageFilter

import gfxlib


def picture(w, h):
    im = Image.new("RGB", (w, h))
    px = im.load()
    for y in range(h):
        for x in range(w):
            px[x, y] = (int(127 + 120 * math.sin(x / 9.0)), int(255 * y / max(1, h - 1)),
                        int(127 + 120 * math.cos((x + y) / 13.0)))
    d = ImageDraw.Draw(im)
    d.ellipse([w // 5, h // 4, w // 2, h * 3 // 4], fill=(240, 60, 30))
    d.rectangle([w // 2, h // 6, w * 4 // 5, h // 2], fill=(20, 200, 90))
    return im.filter(ImageFilter.GaussianBlur(1))


FILES = [("s444.jpg", 64, 48, ["-sample", "1x1"]), ("s422.jpg", 72, 40, ["-sample", "2x1"]),
         ("s420.jpg", 77, 53, ["-sample", "2x2"]), ("grey.jpg", 50, 37, ["-grayscale"]),
         ("rst.jpg", 64, 64, ["-sample", "2x2", "-restart", "1"]), ("q95.jpg", 40, 40, ["-quality", "95"])]

PROGRAM = """
import jpegio, displayio, simscreen
d = jpegio.JpegDecoder()
for name in %(names)r:
    for scale in range(4):
        w, h = d.open(name)
        b = displayio.Bitmap((w + (1 << scale) - 1) >> scale, (h + (1 << scale) - 1) >> scale, 65536)
        d.decode(b, scale=scale)
        simscreen.save_png("%%s_%%d.png" %% (name, scale), b, depth=24)
    print(name, w, h)
def e(f):
    try:
        f()
        print("no error")
    except Exception as x:
        print(type(x).__name__, x)
e(lambda: d.open("prog.jpg"))
e(lambda: d.decode(displayio.Bitmap(4, 4, 65536)))
e(lambda: d.open(3))
with open("s444.jpg", "rb") as f:
    data = f.read()
print(d.open(data))
b = displayio.Bitmap(70, 50, 65536)
b.fill(7)
d.decode(b, x=10, y=5, x1=12, y1=6, x2=40, y2=30)
print(b[0, 0] == 7, b[12, 6] != 7, b[40, 30] == 7, b[39, 29] != 7)
d.open(data)
b2 = displayio.Bitmap(64, 48, 65536)
d.decode(b2)
first = b2[5, 5]
b2.fill(1)
b2[6, 5] = 2
d.open(data)
d.decode(b2, skip_source_index=first, skip_dest_index=2)
print(b2[5, 5], b2[6, 5], b2[30, 30] != 1)
e(lambda: d.open(data[:300]) and d.decode(b2))
e(lambda: d.open(data[:2] + b"\\xff\\xc0\\x00\\x11\\x0c" + data[7:]))
e(lambda: d.open(b"\\xff\\xd8\\xff\\xd9"))
e(lambda: d.open(b"GIF89a"))
"""

EXPECTED_TAIL = """RuntimeError Unsupported JPEG (may be progressive)
RuntimeError decode() without open()
TypeError data must be of type str, BufferedReader, or ReadableBuffer, not int
(64, 48)
True True True True
1 2 True
RuntimeError Device error or wrong termination of input stream
RuntimeError Right format but not supported
RuntimeError Data format error (may be broken data)
RuntimeError Data format error (may be broken data)
"""


def run(s, checks):
    for name, w, h, opts in FILES + [("prog.jpg", 48, 32, ["-progressive"])]:
        ppm = s.path(name + ".ppm")
        im = picture(w, h)
        im = im.convert("L") if "-grayscale" in opts else im
        im.save(ppm)
        base = [] if "-progressive" in opts else ["-baseline"]
        subprocess.run(["cjpeg"] + base + opts + ["-outfile", s.path(name), ppm], check=True)
    out = s.run_ok(PROGRAM % dict(names=[f[0] for f in FILES]), heap=400000)
    lines = out.splitlines()
    for name, w, h, opts in FILES:
        scores = []
        for scale in range(4):
            ref_path = s.path("%s_%d.ppm" % (name, scale))
            subprocess.run(["djpeg", "-dct", "int", "-nosmooth", "-scale", "1/%d" % (1 << scale), "-ppm",
                            "-outfile", ref_path, s.path(name)], check=True)
            with Image.open(ref_path) as ref:
                scores.append(gfxlib.psnr(s.png("%s_%d.png" % (name, scale)), ref.convert("RGB")))
        checks.check("JPEG %s (%s) at scales 1/1..1/8 against djpeg: PSNR %s dB (>= 30)" % (name, " ".join(opts), "/".join("%.0f" % p for p in scores)),
                     all(p >= 30 for p in scores) and "%s %d %d" % (name, w, h) in lines,
                     "PSNR %s" % ", ".join("%.1f" % p for p in scores))
    tail = "\n".join(lines[len(FILES):]) + "\n"
    checks.check("JpegDecoder refuses progressive files, checks its arguments, clips and skips", tail == EXPECTED_TAIL,
                 "\n" + tail)
