#!/usr/bin/env python3
"""Benchmarks: Zorvant side by side with CPython, in one run.

For every bench/*.py: times `build/zorvant run` and `python3` alternately
(several repetitions, medians), compares the printed checksums, and reports
Zorvant's peak collected-heap use beside CPython's peak traced memory
(tracemalloc).  Prints per-benchmark ratios and the geometric mean.  This is
a measurement, not a test: it never fails on speed.
"""
import argparse
import glob
import math
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

# Benchmarks get more simulated RAM and Python stack than the board has, so
# the measurement is of speed rather than of out-of-memory errors.
ZV_OPTS = ["--ram", "64M", "--heap", "1M", "--pystack", "64K"]

TRACE = (
    "import sys, tracemalloc, runpy\n"
    "tracemalloc.start()\n"
    "runpy.run_path(sys.argv[1], run_name='__main__')\n"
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


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--zorvant", default=os.path.join(ROOT, "build", "zorvant"))
    ap.add_argument("--python", default="python3")
    ap.add_argument("--reps", type=int, default=5)
    ap.add_argument("--timeout", type=float, default=120)
    ap.add_argument("filter", nargs="*", help="substrings of benchmark names to run")
    args = ap.parse_args()

    files = sorted(glob.glob(os.path.join(HERE, "bm_*.py")) + glob.glob(os.path.join(HERE, "scale_*.py")))
    if args.filter:
        files = [f for f in files if any(s in os.path.basename(f) for s in args.filter)]

    print("%-22s %9s %9s %7s %10s %10s %6s  %s" % ("benchmark", "zorvant", "cpython", "ratio", "zv-heap", "cpy-heap", "heap%", "checksum"))
    ratios = []
    for f in files:
        name = os.path.basename(f)[:-3]
        zv_times, py_times = [], []
        zv_out = py_out = None
        zv_err = ""
        ok = True
        for _ in range(args.reps):
            t, rc, out, err = run([args.zorvant] + ZV_OPTS + ["run", f], args.timeout)
            if rc != 0:
                ok = False
                zv_err = (err or out).strip().splitlines()[-1:] or ["exit %s" % rc]
                break
            zv_times.append(t)
            zv_out = out
            t, rc, out, err = run([args.python, f], args.timeout)
            py_times.append(t)
            py_out = out
        if not ok:
            print("%-22s FAILED: %s" % (name, zv_err[0]))
            continue
        _, _, _, zerr = run([args.zorvant, "--stats"] + ZV_OPTS + ["run", f], args.timeout)
        _, _, _, perr = run([args.python, "-c", TRACE, f], args.timeout)
        zpeak, ppeak = peak_from(zerr), peak_from(perr)
        zt, pt = statistics.median(zv_times), statistics.median(py_times)
        ratio = zt / pt if pt > 0 else float("inf")
        ratios.append(ratio)
        same = "same" if zv_out == py_out else "DIFFERS"
        heap_pct = "%5.0f%%" % (100.0 * zpeak / ppeak) if zpeak and ppeak else "    -"
        print("%-22s %8.3fs %8.3fs %6.2fx %10s %10s %6s  %s" % (
            name, zt, pt, ratio, zpeak if zpeak is not None else "-", ppeak if ppeak is not None else "-", heap_pct, same))
    if ratios:
        geo = math.exp(sum(math.log(r) for r in ratios) / len(ratios))
        print("geometric mean of time ratios: %.2fx over %d benchmarks (worst %.2fx)" % (geo, len(ratios), max(ratios)))


if __name__ == "__main__":
    main()
