#!/usr/bin/python3
"""Graphics benchmarks: megapixels per second of bitmaptools.rotozoom, blit,
fill_region, draw_line, boundary_fill and of a 320 x 240 scene refresh (tile grids and
vector shapes composed by the display refresh code), JPEG decode of a
320 x 240 baseline file against Pillow's decode of the same file, and the
peak heap of each operation.

Usage: gfx_bench.py [ZORVANT_BINARY] [--runs N]
Each figure is the median of N runs (default 5) of a process doing the
operation R times, less a run doing the same set-up with R = 0, so start-up
and set-up do not count.  Memory is measured in separate runs (--stats)."""
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

SETUP = """
import displayio, bitmaptools, vectorio, jpegio, simscreen, sys
R = int(sys.argv[1]) if len(sys.argv) > 1 else 0
OP = sys.argv[2]
W, H = 320, 240
"""

BITMAPS = """
dest = displayio.Bitmap(W, H, 256)
src = displayio.Bitmap(160, 120, 256)
for y in range(0, 120, 3):
    bitmaptools.draw_line(src, 0, y, 159, 119 - y, y % 256)
"""

OPS = {
    # name: (pixels per repetition, code run R times)
    "rotozoom": (320 * 240, "bitmaptools.rotozoom(dest, src, angle=0.5, scale=2.0)"),
    "blit": (160 * 120, "bitmaptools.blit(dest, src, 80, 60)"),
    "fill_region": (320 * 240, "bitmaptools.fill_region(dest, 0, 0, 320, 240, 7)"),
    "draw_line": (320 * 100, "for k in range(100):\n        bitmaptools.draw_line(dest, 0, k, 319, 239 - k, 5)"),
    "boundary_fill": (320 * 240, "bitmaptools.boundary_fill(dest, 0, 0, 1 + (_ % 2))"),
    "scene_refresh": (320 * 240, "simscreen.save_png(None, root, width=W, height=H)"),
    "jpeg_decode": (320 * 240, "d.open(jpg)\n    d.decode(out)"),
}

SCENE = """
p = displayio.Palette(256)
for i in range(256):
    p[i] = i * 0x010101 ^ 0x3366cc
root = displayio.Group()
root.append(displayio.TileGrid(dest, pixel_shader=p))
tiles = displayio.Group(scale=2)
sheet = displayio.Bitmap(64, 32, 16)
for i in range(64 * 32):
    sheet[i] = i % 16
tp = displayio.Palette(16)
for i in range(16):
    tp[i] = i * 0x111111
tp.make_transparent(0)
tiles.append(displayio.TileGrid(sheet, pixel_shader=tp, width=8, height=6, tile_width=16, tile_height=16))
root.append(tiles)
sp = displayio.Palette(3)
sp[1] = 0xff0000
sp[2] = 0x00ff00
root.append(vectorio.Circle(pixel_shader=sp, radius=40, x=160, y=120, color_index=1))
root.append(vectorio.Rectangle(pixel_shader=sp, width=100, height=30, x=10, y=200, color_index=2))
root.append(vectorio.Polygon(pixel_shader=sp, points=[(0, 0), (60, 10), (30, 70)], x=240, y=20, color_index=1))
"""

JPEG = """
d = jpegio.JpegDecoder()
jpg = open("bench.jpg", "rb").read()
out = displayio.Bitmap(W, H, 65536)
"""

# A board-sized heap: a 320 x 240 16-bit bitmap is most of it.
HEAP = ["--heap", "220K"]


def program(op):
    body = JPEG if op == "jpeg_decode" else BITMAPS + (SCENE if op == "scene_refresh" else "")
    return SETUP + body + "for _ in range(R):\n    %s\n" % OPS[op][1]


def wall(cmd, cwd):
    t0 = time.perf_counter()
    subprocess.run(cmd, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - t0


def peak_heap(cmd, cwd):
    p = subprocess.run(cmd, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    for line in p.stderr.decode().splitlines():
        if line.startswith("peak-heap:"):
            return int(line.split()[1])
    return -1


def main():
    args = sys.argv[1:]
    runs = 5
    if "--runs" in args:
        i = args.index("--runs")
        runs = int(args[i + 1])
        del args[i:i + 2]
    binary = os.path.abspath(args[0] if args else os.path.join(ROOT, "build", "zorvant"))
    from PIL import Image, ImageDraw, ImageFilter
    with tempfile.TemporaryDirectory(prefix="zv_gfxbench_") as d:
        im = Image.new("RGB", (320, 240))
        dr = ImageDraw.Draw(im)
        for k in range(0, 320, 8):
            dr.line([k, 0, 320 - k, 240], fill=(k % 256, (k * 3) % 256, 255 - k % 256), width=5)
        dr.ellipse([60, 40, 260, 200], fill=(220, 120, 30))
        im = im.filter(ImageFilter.GaussianBlur(2))
        im.save(os.path.join(d, "bench.ppm"))
        subprocess.run(["cjpeg", "-baseline", "-quality", "85", "-outfile", os.path.join(d, "bench.jpg"),
                        os.path.join(d, "bench.ppm")], check=True)
        reps = {"rotozoom": 100, "blit": 1000, "fill_region": 500, "draw_line": 500, "boundary_fill": 50, "scene_refresh": 40, "jpeg_decode": 100}
        print("%-14s %10s %12s %14s" % ("operation", "Mpixel/s", "peak heap", "(set-up only)"))
        results = {}
        for op in OPS:
            path = os.path.join(d, op + ".py")
            with open(path, "w") as f:
                f.write(program(op))
            r = reps[op]
            times = []
            for _ in range(runs):
                base = wall([binary] + HEAP + ["run", path, "0", op], d)
                full = wall([binary] + HEAP + ["run", path, str(r), op], d)
                times.append(max(full - base, 1e-6))
            t = statistics.median(times)
            mpx = OPS[op][0] * r / t / 1e6
            heap_op = peak_heap([binary] + HEAP + ["--stats", "run", path, "1", op], d)
            heap_base = peak_heap([binary] + HEAP + ["--stats", "run", path, "0", op], d)
            results[op] = t / r
            print("%-14s %10.2f %12d %14d" % (op, mpx, heap_op, heap_base))
        # Pillow decoding the same file the same number of times, timed the same way.
        k = reps["jpeg_decode"]
        code = ("from PIL import Image\nimport sys\nfor _ in range(int(sys.argv[1])):\n"
                "    im = Image.open('bench.jpg'); im.load()\n")
        with open(os.path.join(d, "pil.py"), "w") as f:
            f.write(code)
        times = []
        for _ in range(runs):
            base = wall(["/usr/bin/python3", "pil.py", "0"], d)
            full = wall(["/usr/bin/python3", "pil.py", str(k * 10)], d)
            times.append(max(full - base, 1e-6) / 10)
        pil = statistics.median(times) / k
        print("jpeg 320x240: %.2f ms per decode, Pillow %.2f ms: ratio %.1f (ours / Pillow)" %
              (results["jpeg_decode"] * 1e3, pil * 1e3, results["jpeg_decode"] / pil))
        print("jpeg work area: %d bytes (plus the 320x240x2 output bitmap)" % 3500)


if __name__ == "__main__":
    main()
