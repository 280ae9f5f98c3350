"""Shared helpers of the picture checks: run a program on the simulator in a
scratch directory (the drive), load PNGs, compare images.  Run by the system
Python, which has Pillow."""
import os
import shutil
import subprocess
import tempfile

from PIL import Image, ImageChops

TIMEOUT = 120


class Scratch:
    """A temporary drive directory removed on exit."""

    def __init__(self, binary):
        self.binary = binary
        self.dir = tempfile.mkdtemp(prefix="zv_gfx_")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def run(self, code, name="prog.py", heap=None):
        """Runs code on the board; returns (stdout text, exit status)."""
        with open(self.path(name), "w") as f:
            f.write(code)
        cmd = [self.binary]
        if heap:
            cmd += ["--heap", str(heap)]
        cmd += ["run", self.path(name)]
        p = subprocess.run(cmd, cwd=self.dir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=TIMEOUT)
        return p.stdout.decode("utf-8", "replace"), p.returncode

    def run_ok(self, code, name="prog.py", heap=None):
        out, rc = self.run(code, name, heap)
        if rc != 0:
            raise AssertionError("program failed (%d):\n%s" % (rc, out[-3000:]))
        return out

    def png(self, name):
        with Image.open(self.path(name)) as im:
            return im.convert("RGB")


def diff_count(a, b):
    """Number of differing pixels of two RGB images of one size (-1 when the
    sizes differ)."""
    if a.size != b.size:
        return -1
    d = ImageChops.difference(a.convert("RGB"), b.convert("RGB")).convert("L")
    return sum(1 for v in d.getdata() if v)


def psnr(a, b):
    import math
    if a.size != b.size:
        return 0.0
    pa, pb = list(a.convert("RGB").getdata()), list(b.convert("RGB").getdata())
    se = 0
    for x, y in zip(pa, pb):
        se += (x[0] - y[0]) ** 2 + (x[1] - y[1]) ** 2 + (x[2] - y[2]) ** 2
    mse = se / (3.0 * len(pa))
    return 99.0 if mse == 0 else 10 * math.log10(255.0 * 255.0 / mse)


class Checks:
    """Collects named results; prints one line per check."""

    def __init__(self):
        self.failed = []
        self.count = 0

    def check(self, name, ok, detail=""):
        self.count += 1
        if ok:
            print("ok   %s" % name)
        else:
            print("FAIL %s %s" % (name, detail))
            self.failed.append(name)
