"""Console benchmarks of the simulated board (no CPython peer does this work).

upload: raw-paste upload of a 20 KiB program through the flow control
        (128-byte windows), in KiB/s from the paste request to the prompt
        after the run; median of several runs on one booted board.
memory: a REPL exchange of ordinary lines with the default 8 KiB heap and
        2 KiB Python stack; the port heap's peak (from --stats) compared with
        a boot that only runs code.py, and whether every line ran.

usage: python3 bench/repl.py [upload|memory] [--binary build/zorvant] [--runs N]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "repl"))
from board import Board  # noqa: E402
from rawclient import RawRepl  # noqa: E402


def upload_program(size=20 * 1024):
    lines = ["total = 0"]
    i = 0
    while sum(len(x) + 1 for x in lines) < size - 40:
        lines.append("total += %d  # a comment that pads the line to a usual width" % i)
        i += 1
    lines.append("print(total)")
    src = "\n".join(lines) + "\n"
    return src, sum(range(i))


def bench_upload(args):
    src, expected = upload_program()
    rates = []
    with Board(args.binary, console="pipes", timeout=60) as b:
        b.expect(b"Press any key to enter the REPL. Use CTRL-D to reload.", timeout=60)
        raw = RawRepl(b)
        raw.enter()
        for _ in range(args.runs):
            t0 = time.perf_counter()
            out, err = raw.exec_paste(src)
            dt = time.perf_counter() - t0
            if out.strip() != str(expected).encode() or err:
                print("upload failed: %r %r" % (out[-200:], err[-300:]))
                return 1
            rates.append(len(src) / 1024 / dt)
        grants = raw.grants
    print("raw-paste upload of %d bytes: median %.1f KiB/s (runs: %s); %d window grants of %d bytes"
          % (len(src), statistics.median(rates), ", ".join("%.1f" % r for r in rates), grants, raw.window))
    return 0


LINES = [
    "x = [i * i for i in range(20)]",
    "sum(x)",
    "def f(a, b=2):\r    return a * b + 1\r\r\r",
    "f(3)",
    "s = 'hello ' * 5",
    "s.upper()",
    "d = {'a': 1, 'b': 2}",
    "d['c'] = f(4)",
    "sorted(d.items())",
    "class P:\r    def __init__(self, v):\r        self.v = v\r\r\r\r",
    "p = P(7)",
    "p.v + len(s)",
    "import math",
    "math.sqrt(2)",
    "'%d-%s' % (5, 'x')",
    "[str(n) for n in range(10)]",
    "t = tuple(range(30))",
    "max(t), min(t)",
    "for k in range(3):\r    print(k, end=' ')\r\r\r",
    "del x",
]


def board_peak(args, lines):
    with tempfile.TemporaryDirectory(prefix="zv-bench-") as d:
        flash = os.path.join(d, "flash.img")
        # First boot formats the drive; the measured boot starts formatted.
        subprocess.run([args.binary, "board", "--flash", flash], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        feed = b""
        if lines:
            feed = b"\r" + b"".join(l.encode() + b"\r" for l in lines)
        p = subprocess.run([args.binary, "--stats", "board", "--flash", flash], input=feed,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        peak = None
        for line in p.stderr.decode(errors="replace").splitlines():
            if line.startswith("peak-port-heap:"):
                peak = int(line.split()[1])
        return peak, p.stdout


def bench_memory(args):
    base, _ = board_peak(args, [])
    peak, out = board_peak(args, LINES)
    ok = b"MemoryError" not in out and b"Traceback" not in out
    print("port heap peak: %s bytes booting and running code.py, %s bytes with a REPL exchange of %d lines "
          "(default 8 KiB heap, 2 KiB Python stack; a larger peak means the heap grew); all lines ran: %s"
          % (base, peak, len(LINES), ok))
    if not ok:
        print(out.decode(errors="replace")[-800:])
    return 0 if ok else 1


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("what", nargs="*", default=["upload", "memory"])
    ap.add_argument("--binary", default=os.path.join(ROOT, "build", "zorvant"))
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()
    rc = 0
    for w in args.what:
        rc |= {"upload": bench_upload, "memory": bench_memory}[w](args)
    return rc


if __name__ == "__main__":
    sys.exit(main())
