#!/usr/bin/env python3
"""Power cuts on the internal drive.

A board program creates, appends, truncates, renames and deletes files and
directories, printing "SYNC k" once step k has been written through to
flash.  Each cut runs that program in a fresh process on a copy of the image
with ZV_FLASH_POWER_CUT_AT=N (the process ends at the Nth flash operation,
the image holding exactly what was programmed before it), then powers the
board up once (the flash layer completes a page rewrite the cut
interrupted).  After each cut:
  - fsck.fat -a repairs the drive, and fsck.fat -n then finds it clean;
  - the firmware mounts the repaired drive and reads every file as it was
    after the last synced step, except the files the interrupted step was
    changing (those may be old or new).
The test command runs a seeded sample (--cuts, default 50); --all runs every
operation of the program (about 2400) as the full campaign.
"""
import argparse
import hashlib
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

PART_OFFSET = 0x181000
PART_SECTORS = 1008
IMAGE_SIZE = 2 * 1024 * 1024
POWER_CUT_EXIT = 75


def content(k, n):
    return "".join(chr(ord("a") + (i * 7 + k * 3 + i // 97) % 26) for i in range(n))


# (operation, paths it changes, the board's code for it)
STEPS = [
    ("mkdir", ["/logs"], 'os.mkdir("/logs")'),
    ("write", ["/logs/first log.txt"], 'w("/logs/first log.txt", content(1, 3000))'),
    ("write", ["/keep.bin"], 'w("/keep.bin", content(2, 9000))'),
    ("append", ["/logs/first log.txt"], 'w("/logs/first log.txt", content(3, 1500), "a")'),
    ("write", ["/victim.txt"], 'w("/victim.txt", content(4, 700))'),
    ("rename", ["/victim.txt", "/renamed victim.txt"], 'os.rename("/victim.txt", "/renamed victim.txt")'),
    ("truncate", ["/keep.bin"], 'w("/keep.bin", content(5, 100))'),
    ("remove", ["/renamed victim.txt"], 'os.remove("/renamed victim.txt")'),
    ("mkdir", ["/logs/nested"], 'os.mkdir("/logs/nested")'),
    ("write", ["/logs/nested/deep.dat"], 'w("/logs/nested/deep.dat", content(6, 20000))'),
    ("rename", ["/logs/nested", "/moved dir"], 'os.rename("/logs/nested", "/moved dir")'),
    ("write", ["/code.py"], 'w("/code.py", "print(\'replaced\')\\n")'),
    ("append", ["/keep.bin"], 'w("/keep.bin", content(7, 5000), "a")'),
    ("remove", ["/moved dir/deep.dat"], 'os.remove("/moved dir/deep.dat")'),
    ("rmdir", ["/moved dir"], 'os.rmdir("/moved dir")'),
    ("mkdir", ["/small"], 'os.mkdir("/small")'),
] + [("write", ["/small/file %d.txt" % i], 'w("/small/file %d.txt", content(%d, %d))' % (i, 10 + i, 40 * i + 1))
     for i in range(8)] + [
    ("rename", ["/small/file 3.txt", "/logs/promoted.txt"], 'os.rename("/small/file 3.txt", "/logs/promoted.txt")'),
    ("write", ["/logs/first log.txt"], 'w("/logs/first log.txt", content(30, 2500))'),
]

PROGRAM_HEAD = '''import os
def content(k, n):
    return "".join(chr(ord("a") + (i * 7 + k * 3 + i // 97) % 26) for i in range(n))
def w(path, data, mode="w"):
    with open(path, mode) as f:
        for i in range(0, len(data), 700):
            f.write(data[i:i + 700])
'''

DEFAULT_FILES = {
    "/code.py": 'print("Hello World!")\n',
    "/settings.toml": "",
    "/sd/placeholder.txt": "SD cards mounted at /sd will hide this file from Python.\n",
}


def program():
    lines = [PROGRAM_HEAD]
    for k, (_, _, code) in enumerate(STEPS, 1):
        lines.append("%s\nprint('SYNC %d')\n" % (code, k))
    return "".join(lines)


def states():
    """The files after each step (index 0: the fresh drive)."""
    files = dict(DEFAULT_FILES)
    out = [dict(files)]
    k = 0
    for op, paths, code in STEPS:
        k += 1
        m = re.search(r"content\((\d+), (\d+)\)", code)
        data = content(int(m.group(1)), int(m.group(2))) if m else None
        if op == "write":
            files[paths[0]] = data if data is not None else "print('replaced')\n"
        elif op == "append":
            files[paths[0]] += data
        elif op == "truncate":
            files[paths[0]] = data
        elif op == "rename":
            old, new = paths
            for p in list(files):
                if p == old or p.startswith(old + "/"):
                    files[new + p[len(old):]] = files.pop(p)
        elif op == "remove":
            del files[paths[0]]
        out.append(dict(files))
    return out


def touched(k, path):
    """Whether step k (1-based) changes path."""
    if k > len(STEPS):
        return False
    return any(path == p or path.startswith(p + "/") for p in STEPS[k - 1][1])


CHECK = '''import hashlib
want = %r
bad = []
for path, digest in want.items():
    try:
        with open(path, "rb") as f:
            got = "".join("%%02x" %% b for b in hashlib.new("sha256", f.read()).digest())
    except OSError as e:
        got = "error %%d" %% e.errno
    if got != digest:
        bad.append((path, got))
print("intact" if not bad else bad)
'''


def run(args, timeout, env=None):
    return subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout, env=env)


def partition(img):
    with open(img, "rb") as f:
        f.seek(PART_OFFSET)
        return f.read(PART_SECTORS * 512)


def put_partition(img, data):
    with open(img, "r+b") as f:
        f.seek(PART_OFFSET)
        f.write(data)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--binary", required=True)
    ap.add_argument("--cuts", type=int, default=50)
    ap.add_argument("--seed", type=int, default=20261220)
    ap.add_argument("--all", action="store_true", help="cut at every flash operation of the program")
    ap.add_argument("--timeout", type=float, default=60)
    ap.add_argument("--keep", help="keep the images of failing cuts in this directory")
    args = ap.parse_args()
    binary = os.path.abspath(args.binary)
    tmp = tempfile.mkdtemp(prefix="zv_cut_")
    try:
        base = os.path.join(tmp, "base.img")
        with open(base, "wb") as f:
            f.write(b"\xff" * IMAGE_SIZE)
        # The firmware makes its drive; the program goes onto it.
        p = run([binary, "--flash", base, "-c", "pass"], args.timeout)
        assert p.returncode == 0, p.stderr
        prog = os.path.join(tmp, "work.py")
        with open(prog, "w") as f:
            f.write(program())
        env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
        p = subprocess.run(["mcopy", "-i", "%s@@%d" % (base, PART_OFFSET), prog, "::/work.py"], env=env,
                           capture_output=True)
        assert p.returncode == 0, p.stderr
        # A clean run: the whole program and how many flash operations it takes.
        clean = os.path.join(tmp, "clean.img")
        shutil.copy(base, clean)
        p = run([binary, "--stats", "run", "--flash", clean, "/work.py"], args.timeout)
        assert p.returncode == 0 and p.stdout.decode().count("SYNC") == len(STEPS), (p.stdout, p.stderr)
        m = re.search(r"flash: (\d+) reads .*?, (\d+) programs .*?, (\d+) page erases", p.stderr.decode())
        total = int(m.group(1)) + int(m.group(2)) + int(m.group(3))
        expected = states()
        digests = [{path: hashlib.sha256(data.encode()).hexdigest() for path, data in s.items()} for s in expected]
        # The checker itself: the uninterrupted run leaves every file whole.
        check = run([binary, "--flash", clean, "-c", CHECK % digests[len(STEPS)]], args.timeout)
        assert check.stdout.decode().strip() == "intact", check.stdout
        if args.all:
            cuts = list(range(1, total + 1))
        else:
            rng = random.Random(args.seed)
            cuts = sorted(rng.sample(range(1, total + 1), min(args.cuts, total)))
        print("program: %d steps, %d flash operations; %d cuts" % (len(STEPS), total, len(cuts)))
        failures = 0
        img = os.path.join(tmp, "cut.img")
        part = os.path.join(tmp, "part.img")
        for n in cuts:
            shutil.copy(base, img)
            p = run([binary, "run", "--flash", img, "/work.py"], args.timeout,
                    env=dict(os.environ, ZV_FLASH_POWER_CUT_AT=str(n)))
            done = p.stdout.decode().count("SYNC")
            problems = []
            if p.returncode not in (POWER_CUT_EXIT, 0):
                problems.append("exit status %s: %s" % (p.returncode, p.stderr.decode()[-300:]))
            # Power comes back: the board starts once (the flash layer
            # finishes a page rewrite the cut interrupted) before the host
            # looks at the drive.
            up = run([binary, "--flash", img, "-c", "pass"], args.timeout)
            if up.returncode != 0:
                problems.append("power-up failed: " + up.stderr.decode()[-300:])
            with open(part, "wb") as f:
                f.write(partition(img))
            raw = partition(img)
            # A repair may uncover more to repair: a second pass finishes it.
            for _ in range(2):
                fix = run(["fsck.fat", "-a", "-w", part], args.timeout)
                if fix.returncode not in (0, 1):
                    problems.append("fsck.fat -a failed: " + fix.stdout.decode()[-500:])
                    break
                if fix.returncode == 0:
                    break
            verify = run(["fsck.fat", "-n", part], args.timeout)
            if verify.returncode != 0:
                problems.append("not clean after repair: " + verify.stdout.decode()[-500:])
            with open(part, "rb") as f:
                put_partition(img, f.read())
            want = {path: d for path, d in digests[done].items() if not touched(done + 1, path)}
            check = run([binary, "--flash", img, "-c", CHECK % want], args.timeout)
            if check.stdout.decode().strip() != "intact":
                problems.append("after %d synced steps: %s %s" % (done, check.stdout.decode().strip()[:300],
                                                                  check.stderr.decode()[-300:]))
            if problems:
                failures += 1
                print("cut at operation %d (after step %d): %s" % (n, done, "; ".join(problems)))
                if args.keep:
                    os.makedirs(args.keep, exist_ok=True)
                    shutil.copy(img, os.path.join(args.keep, "cut-%d.img" % n))
                    with open(os.path.join(args.keep, "cut-%d.raw.img" % n), "wb") as f:
                        f.write(raw)
        print("%d cuts, %d lost synced data or left the drive unrepairable" % (len(cuts), failures))
        return 1 if failures else 0
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
