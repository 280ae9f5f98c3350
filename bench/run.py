#!/usr/bin/env python3
"""Benchmarks: Zorvant side by side with CPython, in one run.

For every bench/bm_*.py and bench/scale_*.py (bench/micro/ too with
--micro): times `zorvant run` (the board's build, build-pgo/, made by
tools/pgo.sh; build/ when there is none, or --zorvant) and `python3` alternately (several
repetitions, medians), compares the printed checksums, and reports Zorvant's
peak collected-heap use beside CPython's peak traced memory (tracemalloc),
each measured in a separate run so timing runs have nothing attached.  Prints
per-benchmark ratios, the geometric mean, and each interpreter's start-up time
(an empty program) so a reader sees what the ratios include.

The bm_* programs take a size factor as their first argument (default 1,
sized so CPython needs 0.5-2 s) and their work grows linearly with it:
  --growth        runs each at 1x, 2x and 4x and flags any program whose time
                  grows more than 2.5x per doubling;
  --instructions  prints callgrind instruction counts (the repeatable figure
                  on a noisy machine) at a small size (--scale, default 0.05).
This is a measurement, not a test: it never fails on speed.
"""
import argparse
import glob
import math
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

# Benchmarks get more simulated RAM and Python stack than the board has, so
# the measurement is of speed rather than of out-of-memory errors.
ZV_OPTS = ["--ram", "64M", "--heap", "1M", "--pystack", "64K"]

TRACE = (
    "import sys, tracemalloc, runpy\n"
    "tracemalloc.start()\n"
    "sys.argv = sys.argv[1:]\n"
    "runpy.run_path(sys.argv[0], run_name='__main__')\n"
    "sys.stdout.flush()\n"
    "print('peak-heap:', tracemalloc.get_traced_memory()[1], file=sys.stderr)\n"
)


def run(cmd, timeout):
    t0 = time.perf_counter()
    try:
        p = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return timeout, None, "", "timed out after %gs" % timeout
    t = time.perf_counter() - t0
    return t, p.returncode, p.stdout, p.stderr


def peak_from(stderr):
    for line in stderr.splitlines():
        if line.startswith("peak-heap:"):
            return int(line.split()[1])
    return None


def geomean(xs):
    return math.exp(sum(math.log(x) for x in xs) / len(xs)) if xs else float("nan")


class Bench:
    def __init__(self, args):
        self.args = args

    def zv(self, f, extra):
        return [self.args.zorvant] + ZV_OPTS + ["run", f] + extra

    def py(self, f, extra):
        return [self.args.python, f] + extra

    def timed_pair(self, f, extra):
        """Medians of alternating runs; (zv, py, zv_out, py_out) or an error text."""
        zt, pt = [], []
        zo = po = None
        for _ in range(self.args.reps):
            t, rc, out, err = run(self.zv(f, extra), self.args.timeout)
            if rc != 0:
                return ((err or out).strip().splitlines()[-1:] or ["exit %s" % rc])[0]
            zt.append(t)
            zo = out
            t, rc, out, err = run(self.py(f, extra), self.args.timeout)
            if rc != 0:
                return "cpython: " + ((err or out).strip().splitlines()[-1:] or ["exit %s" % rc])[0]
            pt.append(t)
            po = out
        return statistics.median(zt), statistics.median(pt), zo, po


def startup(b):
    with tempfile.TemporaryDirectory() as d:
        empty = os.path.join(d, "empty.py")
        open(empty, "w").close()
        r = b.timed_pair(empty, [])
    if isinstance(r, str):
        print("start-up: FAILED:", r)
    else:
        print("start-up (empty program): zorvant %.3fs, cpython %.3fs (included in every time below)" % (r[0], r[1]))


def callgrind(cmd, timeout):
    vg = ["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"]
    _, rc, _, err = run(vg + cmd, timeout)
    m = re.findall(r"Collected : (\d+)", err)
    return int(m[-1]) if rc == 0 and m else None


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    pgo = os.path.join(ROOT, "build-pgo", "zorvant")
    ap.add_argument("--zorvant", default=pgo if os.access(pgo, os.X_OK) else os.path.join(ROOT, "build", "zorvant"))
    ap.add_argument("--python", default="python3")
    ap.add_argument("--reps", type=int, default=5)
    ap.add_argument("--timeout", type=float, default=300)
    ap.add_argument("--scale", type=float, default=None, help="size factor for the bm_* programs")
    ap.add_argument("--micro", action="store_true", help="also the small programs in bench/micro/")
    ap.add_argument("--growth", action="store_true", help="time each bm_* program at 1x, 2x and 4x")
    ap.add_argument("--instructions", action="store_true", help="callgrind instruction counts instead of times")
    ap.add_argument("filter", nargs="*", help="substrings of benchmark names to run")
    args = ap.parse_args()
    print("zorvant: %s" % os.path.relpath(args.zorvant, ROOT))

    files = sorted(glob.glob(os.path.join(HERE, "bm_*.py")) + glob.glob(os.path.join(HERE, "scale_*.py")))
    if args.micro:
        files += sorted(glob.glob(os.path.join(HERE, "micro", "*.py")))
    if args.filter:
        files = [f for f in files if any(s in os.path.basename(f) for s in args.filter)]
    b = Bench(args)

    def extra_for(f, scale):
        sized = os.path.basename(f).startswith("bm_") and os.path.dirname(f) == HERE
        return [repr(scale)] if sized and scale is not None else []

    if args.instructions:
        scale = args.scale if args.scale is not None else 0.05
        print("%-22s %15s %15s %7s" % ("benchmark", "zorvant Ir", "cpython Ir", "ratio"))
        ratios = []
        for f in files:
            name = os.path.basename(f)[:-3]
            extra = extra_for(f, scale)
            zi = callgrind(b.zv(f, extra), args.timeout)
            pi = callgrind(b.py(f, extra), args.timeout)
            if zi is None or pi is None:
                print("%-22s FAILED" % name)
                continue
            ratios.append(zi / pi)
            print("%-22s %15d %15d %6.2fx" % (name, zi, pi, zi / pi))
        if ratios:
            print("geometric mean of instruction ratios: %.2fx over %d programs (size %g)" % (geomean(ratios), len(ratios), scale))
        return

    if args.growth:
        # A program whose data outgrows the board's largest RAM at 4x (the
        # JSON records, the megabyte strings) is measured from a smaller base.
        print("%-22s %9s %9s %9s %8s" % ("benchmark", "1x", "2x", "4x", "growth"))
        for f in files:
            if not os.path.basename(f).startswith("bm_"):
                continue
            name = os.path.basename(f)[:-3]
            for base in (1, 0.5, 0.25):
                times = []
                for s in (base, 2 * base, 4 * base):
                    ts = []
                    for _ in range(max(1, args.reps // 2)):
                        t, rc, out, err = run(b.zv(f, [repr(float(s))]), args.timeout)
                        if rc != 0:
                            ts = None
                            break
                        ts.append(t)
                    if ts is None:
                        break
                    times.append(statistics.median(ts))
                if len(times) == 3:
                    break
            if len(times) < 3:
                print("%-22s FAILED" % name)
                continue
            if base != 1:
                name += " (from %gx)" % base
            worst = max(times[1] / times[0], times[2] / times[1])
            flag = "  TOO STEEP" if worst > 2.5 else ""
            print("%-22s %8.3fs %8.3fs %8.3fs %7.2fx%s" % (name, times[0], times[1], times[2], worst, flag))
        return

    startup(b)
    print("%-22s %9s %9s %7s %10s %10s %6s  %s" % ("benchmark", "zorvant", "cpython", "ratio", "zv-heap", "cpy-heap", "heap%", "checksum"))
    ratios = []
    for f in files:
        name = os.path.basename(f)[:-3]
        extra = extra_for(f, args.scale)
        r = b.timed_pair(f, extra)
        if isinstance(r, str):
            print("%-22s FAILED: %s" % (name, r))
            continue
        zt, pt, zo, po = r
        _, _, _, zerr = run([args.zorvant, "--stats"] + ZV_OPTS + ["run", f] + extra, args.timeout)
        _, _, _, perr = run([args.python, "-c", TRACE, f] + extra, args.timeout)
        zpeak, ppeak = peak_from(zerr), peak_from(perr)
        ratio = zt / pt if pt > 0 else float("inf")
        ratios.append(ratio)
        same = "same" if zo == po else "DIFFERS"
        heap_pct = "%5.0f%%" % (100.0 * zpeak / ppeak) if zpeak and ppeak else "    -"
        print("%-22s %8.3fs %8.3fs %6.2fx %10s %10s %6s  %s" % (
            name, zt, pt, ratio, zpeak if zpeak is not None else "-", ppeak if ppeak is not None else "-", heap_pct, same))
    if ratios:
        print("geometric mean of time ratios: %.2fx over %d benchmarks (worst %.2fx)" % (geomean(ratios), len(ratios), max(ratios)))


if __name__ == "__main__":
    main()
