"""Start-up benchmarks of the simulated board (no CPython peer does this work).

first-byte: board time (real clock) from power-on to the first statement of
            code.py, less the one-second safe-mode window; code.py reports
            time.monotonic_ns() (the board's uptime) as its first output.
pipe:       wall time of `echo 'print(1)' | zorvant board` on an image whose
            drive already exists, from the start of the process to its end
            (one-second window included: it is part of every boot).
Medians of several runs, alternating the two.  The port heap's peak of a
boot is measured by bench/repl.py memory.

usage: python3 bench/boot.py [--binary build/zorvant] [--runs N]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "board"))
from harness import drive_write  # noqa: E402

WINDOW_MS = 1000


def first_byte_ms(binary, image):
    r = subprocess.run([binary, "board", "--flash", image], stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=60)
    out = r.stdout
    i = out.index(b"ns ")
    ns = int(out[i + 3:out.index(b"\r\n", i)])
    return ns / 1e6 - WINDOW_MS


def pipe_wall_s(binary, image):
    start = time.perf_counter()
    r = subprocess.run([binary, "board", "--flash", image], input=b"print(1)\n", capture_output=True,
                       timeout=60)
    elapsed = time.perf_counter() - start
    if r.returncode != 0 or b"Code done running." not in r.stdout:
        raise SystemExit("the board did not finish: %r" % r.stdout[-200:])
    return elapsed


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", default=os.path.join(ROOT, "build", "zorvant"))
    ap.add_argument("--runs", type=int, default=7)
    args = ap.parse_args()
    binary = os.path.abspath(args.binary)
    with tempfile.TemporaryDirectory(prefix="zv-bench-boot-") as tmp:
        first = os.path.join(tmp, "first.img")
        plain = os.path.join(tmp, "plain.img")
        for image in (first, plain):
            subprocess.run([binary, "--clock", "auto", "board", "--flash", image], stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=60, check=True)
        drive_write(first, "/code.py", b"import time\nprint('ns', time.monotonic_ns())\n")
        firsts, walls = [], []
        for _ in range(args.runs):
            firsts.append(first_byte_ms(binary, first))
            walls.append(pipe_wall_s(binary, plain))
    print("power-on to first code.py byte, less the 1 s window: median %.2f ms (board time; runs %s)"
          % (statistics.median(firsts), ", ".join("%.2f" % f for f in firsts)))
    print("echo 'print(1)' | zorvant board on a formatted image: median %.3f s wall (min %.3f, max %.3f)"
          % (statistics.median(walls), min(walls), max(walls)))


if __name__ == "__main__":
    main()
