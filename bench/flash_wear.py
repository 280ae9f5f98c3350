#!/usr/bin/env python3
"""Flash wear of the internal drive seen from Python: erases per 4 KiB for
sequential writes of 256 KiB in 512-byte and 4 KiB chunks, and the erases
for 200 small files created and deleted.  Each workload runs once in a fresh
flash image (`zorvant --flash IMAGE --stats`); the erases of creating the
drive are measured separately and taken off.  The physical limit is one
erase per 4 KiB page written.

    python3 bench/flash_wear.py [path/to/zorvant]
"""
import os
import re
import subprocess
import sys
import tempfile

BIN = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "build", "zorvant")

SEQUENTIAL = """
chunk = bytes(range(256)) * ({chunk} // 256)
with open('seq.bin', 'wb') as f:
    for i in range(262144 // {chunk}):
        f.write(chunk)
with open('seq.bin', 'rb') as f:
    n = 0
    while True:
        b = f.read({chunk})
        if not b:
            break
        assert b == chunk
        n += len(b)
print(n)
"""

SMALL_FILES = """
import os
for i in range(200):
    with open('f%03d.txt' % i, 'w') as f:
        f.write('z' * 100)
for i in range(200):
    os.remove('f%03d.txt' % i)
print(len(os.listdir('/')))
"""

STATS = re.compile(r"flash: (\d+) reads .*?, (\d+) programs .*?, (\d+) page erases .*?zorvantix (\d+) journal (\d+)")


def run(code):
    with tempfile.TemporaryDirectory() as tmp:
        image = os.path.join(tmp, "flash.img")
        p = subprocess.run([BIN, "--flash", image, "--stats", "-c", code], capture_output=True, timeout=300)
        m = STATS.search(p.stderr.decode())
        if p.returncode != 0 or m is None:
            sys.exit("zorvant failed: %r %r" % (p.stdout[-200:], p.stderr[-400:]))
        return p.stdout.decode().strip(), int(m.group(2)), int(m.group(3)), int(m.group(5))


def main():
    _, base_programs, base_erases, base_journal = run("pass")
    print("creating the drive: %d erases, %d programs (taken off below)" % (base_erases, base_programs))
    for chunk in (512, 4096):
        out, programs, erases, journal = run(SEQUENTIAL.format(chunk=chunk))
        e = erases - base_erases
        print("sequential 256 KiB in %4d-byte chunks (read back: %s bytes): %d erases (%d of them staging in the"
              " journal), %.3f per 4 KiB, %d programs"
              % (chunk, out, e, journal - base_journal, e / 64.0, programs - base_programs))
    out, programs, erases, journal = run(SMALL_FILES)
    print("200 files of 100 bytes created and deleted: %d erases (%d of them staging in the journal), %d programs"
          % (erases - base_erases, journal - base_journal, programs - base_programs))


if __name__ == "__main__":
    main()
