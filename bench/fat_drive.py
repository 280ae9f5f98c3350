#!/usr/bin/env python3
"""The internal drive's speed and flash wear (a measurement, not a test).

Runs board programs with `zorvant --stats run --flash IMAGE` on a fresh
image (the firmware creates its drive), one phase per process so the flash
chip's counters belong to that phase alone:
  - 256 KiB written sequentially in 512-byte and in 4 KiB pieces, each read
    back, first into never-used space and then over space a deleted file
    held (its flash is no longer erased, so every page goes through the
    page cache);
  - 200 small files created, then deleted.
Prints KiB/s (the board's own clock, median of --runs), flash page erases
per 4 KiB written (one erase per 4 KiB page is the physical floor), and the
FAT layer's RAM.

    python3 bench/fat_drive.py [--binary build/zorvant] [--runs 3]
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SIZE = 256 * 1024

WRITE = """import os, time
chunk = bytes(range(256)) * ({chunk} // 256)
t = time.monotonic_ns()
with open("/seq.bin", "wb") as f:
    for _ in range({size} // {chunk}):
        f.write(chunk)
print((time.monotonic_ns() - t) // 1000)
"""
READ = """import time
buf = bytearray({chunk})
t = time.monotonic_ns()
n = 0
with open("/seq.bin", "rb") as f:
    while True:
        got = f.readinto(buf)
        if not got:
            break
        n += got
assert n == {size}
print((time.monotonic_ns() - t) // 1000)
"""
SMALL = """import os, time
t = time.monotonic_ns()
os.mkdir("/small")
for i in range(200):
    with open("/small/note %d.txt" % i, "w") as f:
        f.write("small file number %d\\n" % i)
for i in range(200):
    os.remove("/small/note %d.txt" % i)
os.rmdir("/small")
print((time.monotonic_ns() - t) // 1000)
"""
REMOVE = 'import os\nos.remove("/seq.bin")\nprint(0)\n'


def run_phase(binary, img, code):
    p = subprocess.run([binary, "--stats", "--flash", img, "-c", code], stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=300)
    if p.returncode != 0:
        raise RuntimeError(p.stdout.decode() + p.stderr.decode())
    err = p.stderr.decode()
    m = re.search(r"flash: (\d+) reads .*?, (\d+) programs .*?, (\d+) page erases", err)
    # Erases of the filesystem's own pages, and of the page-rewrite journal
    # when the flash layer keeps one.
    parts = re.search(r"zorvantix (\d+)(?: journal (\d+))?", err)
    fs_erases = int(parts.group(1)) if parts else int(m.group(3))
    journal = int(parts.group(2)) if parts and parts.group(2) else 0
    return int(p.stdout.split()[-1]), int(m.group(2)), (fs_erases, journal)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--binary", default=os.path.join(ROOT, "build", "zorvant"))
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()
    binary = os.path.abspath(args.binary)
    rows = {}
    tmp = tempfile.mkdtemp(prefix="zv_bench_fat_")
    try:
        # Each image: a fresh drive; its first write goes to never-used
        # space, the later ones to the space the removed file left.
        plans = [[("fresh", 512), ("reused", 512), ("reused", 4096)], [("fresh", 4096)]]
        for run in range(args.runs):
            for plan in plans:
                img = os.path.join(tmp, "flash.img")
                if os.path.exists(img):
                    os.unlink(img)
                subprocess.run([binary, "--flash", img, "-c", "pass"], check=True, capture_output=True)
                for where, chunk in plan:
                    key = "%s space, %d-byte writes" % (where, chunk)
                    us, progs, erases = run_phase(binary, img, WRITE.format(chunk=chunk, size=SIZE))
                    rus, _, _ = run_phase(binary, img, READ.format(chunk=chunk, size=SIZE))
                    run_phase(binary, img, REMOVE)
                    rows.setdefault(key, []).append((us, rus, progs, erases))
            us, progs, erases = run_phase(binary, img, SMALL)
            rows.setdefault("200 small files created and deleted", []).append((us, None, progs, erases))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print("erases/4 KiB: of the filesystem's pages, and + those of the page-rewrite journal")
    print("%-42s %10s %10s %9s %14s %10s" % ("phase", "write KiB/s", "read KiB/s", "programs", "erases/4 KiB",
                                            "+journal"))
    for key, vals in rows.items():
        us = statistics.median(v[0] for v in vals)
        progs = statistics.median(v[2] for v in vals)
        fs_erases = statistics.median(v[3][0] for v in vals)
        journal = statistics.median(v[3][1] for v in vals)
        if vals[0][1] is None:
            print("%-42s %10s %10s %9d %14s %10s   (%d + %d erases, %.0f ms)" % (
                key, "-", "-", progs, "-", "-", fs_erases, journal, us / 1000))
            continue
        rus = statistics.median(v[1] for v in vals)
        pages = SIZE / 4096
        print("%-42s %10.0f %10.0f %9d %14.2f %10.2f" % (key, SIZE / 1024 / (us / 1e6), SIZE / 1024 / (rus / 1e6),
                                                        progs, fs_erases / pages, (fs_erases + journal) / pages))
    print()
    print("RAM of the FAT layer on the board (32-bit):")
    print("  per volume: the FATFS record, 572 bytes (its 512-byte sector window included);")
    print("              VfsFat object 80 bytes more (the internal drive's is static)")
    print("  per open file: 564 bytes (object header and filesystem reference, then the")
    print("              556-byte FIL with its 512-byte sector buffer); a read-only file")
    print("              adds its cluster link map, 4 bytes per fragment pair + 8")
    print("  flash page cache: 8 rows x 512 bytes + table and row flags, about 4.1 KiB,")
    print("              held only while writes wait for a flush")
    return 0


if __name__ == "__main__":
    sys.exit(main())
