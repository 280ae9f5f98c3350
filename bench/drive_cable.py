#!/usr/bin/env python3
"""Speed of the board's USB drive through the simulated cable.

  python3 bench/drive_cable.py [--binary build/zorvant] [--runs 7]

Boots a board on a scratch image and reports medians over several runs of:
- raw SCSI WRITE(10)/READ(10) of 128 KiB (256 blocks in two commands) plus
  the cache sync, from a Python host on the socket: KiB/s;
- `zorvant drive put` / `zorvant drive get` of a 128 KiB file (process start,
  enumeration, FAT work, changed blocks only, sync): KiB/s;
- auto-reload latency: from the host's SYNCHRONIZE CACHE after saving
  code.py to the first line the restarted program prints, in board time
  (the old program prints the board clock every 5 ms; the new one prints it
  first thing) and in wall time.
Nothing here is a test: it never fails on speed.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "drive"))
import _harness  # noqa: E402
from _board import Board  # noqa: E402
from _cable import Cable, Shadow, wait_for_socket  # noqa: E402


class _Host:
    """Just enough of a test case for Board."""

    def __init__(self):
        self.procs = []

    def spawn(self, args, **kw):
        p = subprocess.Popen(args, **kw)
        self.procs.append(p)
        return p


TICKER = """import time
while True:
    print("old", time.monotonic_ns() // 1000000)
    time.sleep(0.005)
"""
FIRST = 'import time\nprint("new", time.monotonic_ns() // 1000000)\n'


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", default=os.path.join(here, "..", "build", "zorvant"))
    ap.add_argument("--runs", type=int, default=7)
    args = ap.parse_args()
    _harness.BINARY = os.path.abspath(args.binary)
    import _board
    _board.BINARY = _harness.BINARY
    tmp = tempfile.mkdtemp(prefix="zvbench")
    host = _Host()
    board = None
    try:
        image = os.path.join(tmp, "flash.img")
        board = Board(host, image)
        board.wait_for("Hello World!", timeout=30)
        wait_for_socket(board.cable_path)
        payload = os.urandom(128 * 1024)
        raw_w, raw_r = [], []
        with Cable(board.cable_path) as c:
            lba = 600  # a free stretch of the data area, rewritten each run
            original = c.read(lba, 256).data
            for _ in range(args.runs):
                t = time.perf_counter()
                c.write(lba, payload[:65536])
                c.write(lba + 128, payload[65536:])
                c.sync()
                raw_w.append(128 / (time.perf_counter() - t))
                t = time.perf_counter()
                got = c.read(lba, 128).data + c.read(lba + 128, 128).data
                raw_r.append(128 / (time.perf_counter() - t))
                assert got == payload
            c.write(lba, original[:65536])
            c.write(lba + 128, original[65536:])
            c.sync()
        src = os.path.join(tmp, "blob.bin")
        dest = os.path.join(tmp, "back.bin")
        put, get = [], []
        for i in range(args.runs):
            with open(src, "wb") as f:
                f.write(os.urandom(128 * 1024))
            t = time.perf_counter()
            subprocess.run([_harness.BINARY, "drive", "--flash", image, "put", src, "/blob.bin"], check=True)
            put.append(128 / (time.perf_counter() - t))
            t = time.perf_counter()
            subprocess.run([_harness.BINARY, "drive", "--flash", image, "get", "/blob.bin", dest], check=True)
            get.append(128 / (time.perf_counter() - t))
            assert open(dest, "rb").read() == open(src, "rb").read()
        time.sleep(1)
        board_lat, wall_lat = [], []
        for i in range(args.runs):
            with open(os.path.join(tmp, "code.py"), "w") as f:
                f.write(TICKER)
            mark = board.mark()
            subprocess.run([_harness.BINARY, "drive", "--flash", image, "put", os.path.join(tmp, "code.py")],
                           check=True)
            board.wait_for("old ", mark)
            time.sleep(0.3)
            with Cable(board.cable_path) as c:
                shadow = Shadow(c, os.path.join(tmp, "shadow.img"))
                with open(os.path.join(tmp, "new.py"), "w") as f:
                    f.write(FIRST)
                shadow.mtools("mcopy", "-o", os.path.join(tmp, "new.py"), "::/code.py")
                shadow.write_back(sync=False)
                mark = board.mark()
                t = time.perf_counter()
                c.sync()
            end = board.wait_for("\nnew ", mark)
            wall_lat.append((time.perf_counter() - t) * 1000)
            board.wait_for("\n", end)
            text = board.text()
            new_ms = int(text[end:].split()[0])
            olds = [int(l.split()[1]) for l in text[:end].splitlines() if l.startswith("old ") and len(l.split()) == 2]
            board_lat.append(new_ms - olds[-1])
        print("128 KiB through the cable (medians of %d runs)" % args.runs)
        print("  raw SCSI write + sync   %8.0f KiB/s" % statistics.median(raw_w))
        print("  raw SCSI read           %8.0f KiB/s" % statistics.median(raw_r))
        print("  zorvant drive put       %8.0f KiB/s" % statistics.median(put))
        print("  zorvant drive get       %8.0f KiB/s" % statistics.median(get))
        print("auto-reload latency, host sync to first output of the new program")
        print("  board time              %8.0f ms (runs: %s)" % (statistics.median(board_lat), board_lat))
        print("  wall time               %8.0f ms" % statistics.median(wall_lat))
    finally:
        if board is not None:
            board.stop()
        for p in host.procs:
            if p.poll() is None:
                p.kill()
                p.wait()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
