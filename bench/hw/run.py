#!/usr/bin/env python3
"""Hardware benchmarks on the simulated board (build first):

  SD card: 256 KiB written and read back through VfsFat at several SPI
  clocks: the board-time rate against the bus's own limit (clock / 8), and
  the wall time of each phase.
  Pins: a loop toggling a digital pin against the same loop writing a plain
  attribute (toggles per second, wall time), with CPython running the
  plain-attribute loop beside it.

    python3 bench/hw/run.py [--binary build/zorvant] [--reps 3]

Medians of alternating runs.  Not a test: nothing here fails.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "hw"))
from zvctl import Board  # noqa: E402


def mkfs(path):
    tool = shutil.which("mkfs.fat") or shutil.which("mkfs.fat", path="/usr/sbin:/sbin")
    subprocess.run([tool, "-F", "32", "-C", path, "65536"], check=True, capture_output=True)


def sd_run(binary, freq):
    with open(os.path.join(HERE, "sd_throughput.py")) as f:
        program = f.read()
    with tempfile.TemporaryDirectory() as d:
        mkfs(os.path.join(d, "card.img"))
        os.mkdir(os.path.join(d, "sd"))
        devices = '[[sdcard]]\nname = "sd"\ncs = "GP17"\nimage = "card.img"\n'
        with Board(binary, devices, program.replace("int(sys.argv[1]) if len(sys.argv) > 1 else 8000000",
                                                    str(freq)), workdir=d, timeout=120) as b:
            b.expect("go")
            t0 = time.monotonic()
            b.expect("written")
            t1 = time.monotonic()
            line = b.expect("limit_kib_s")
            t2 = time.monotonic()
            b.expect("\n")
            b.wait()
        m = re.search(r"write_kib_s ([\d.]+) read_kib_s ([\d.]+) limit_kib_s ([\d.]+)", b.output)
        return float(m.group(1)), float(m.group(2)), float(m.group(3)), t1 - t0, t2 - t1


def toggle_run(cmd):
    t0 = time.monotonic()
    subprocess.run(cmd, check=True, capture_output=True, timeout=300)
    return time.monotonic() - t0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", default=os.path.join(ROOT, "build", "zorvant"))
    ap.add_argument("--reps", type=int, default=3)
    ap.add_argument("--toggles", type=int, default=2000000, help="pin loop iterations")
    ap.add_argument("--writes", type=int, default=10000000, help="plain attribute loop iterations")
    args = ap.parse_args()

    print("SD card, 256 KiB through VfsFat (board time; wall seconds per phase)")
    print("%10s %12s %12s %12s %9s %9s" % ("clock", "write KiB/s", "read KiB/s", "limit KiB/s", "wall wr", "wall rd"))
    for freq in (1000000, 8000000, 24000000):
        runs = [sd_run(args.binary, freq) for _ in range(args.reps)]
        med = [statistics.median(r[i] for r in runs) for i in range(5)]
        print("%10d %12.1f %12.1f %12.1f %9.2f %9.2f" % (freq, med[0], med[1], med[2], med[3], med[4]))

    pin = os.path.join(HERE, "pin_toggle.py")
    n = str(args.toggles)
    m = str(args.writes)
    empty = os.path.join(HERE, "empty.py")
    results = {"zorvant pin": [], "zorvant attr": [], "python3 attr": [], "zorvant start": [], "python3 start": []}
    for _ in range(args.reps):
        results["zorvant start"].append(toggle_run([args.binary, "run", empty]))
        results["zorvant pin"].append(toggle_run([args.binary, "run", pin, "pin", n]))
        results["zorvant attr"].append(toggle_run([args.binary, "run", pin, "attr", m]))
        results["python3 start"].append(toggle_run([sys.executable, empty]))
        results["python3 attr"].append(toggle_run([sys.executable, pin, "attr", m]))
    zs = statistics.median(results["zorvant start"])
    ps = statistics.median(results["python3 start"])
    print("\nToggles per second (wall time less start-up)")
    for key, start, count in (("zorvant pin", zs, args.toggles), ("zorvant attr", zs, args.writes),
                              ("python3 attr", ps, args.writes)):
        t = statistics.median(results[key]) - start
        print("%14s %12.0f /s  (%d in %.3f s)" % (key, count / t, count, t))


if __name__ == "__main__":
    main()
