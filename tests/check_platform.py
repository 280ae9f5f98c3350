#!/usr/bin/env python3
"""Checks the platform options of the host program: the virtual clock
(--clock auto: long sleeps cost no real time and last exactly as long on the
board's clock), the kernel log (--log FILE), and the flash stand-in's
switches on a program running on a flash image (strict NOR rules, counters
with --stats, a failing partition, a power cut).
Usage: check_platform.py PATH_TO_ZORVANT"""
import os
import subprocess
import sys
import tempfile
import time

BIN = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else "build/zorvant"

SLEEPS = """
import time
for s in (0, 0.25, 3600):
    t = time.monotonic_ns()
    time.sleep(s)
    print(s, (time.monotonic_ns() - t) // 1000000)
"""


BUSY_WAIT = """
import time
t = time.monotonic()
while time.monotonic() - t < 2:
    pass
print('waited')
"""

BUSY = """
import os
os.mkdir('/d')
for i in range(30):
    with open('/d/f%d.txt' % i, 'w') as f:
        f.write('%04d' % i * (i + 1))
    with open('/d/f%d.txt' % i, 'a') as f:
        f.write('y' * 4000)
    if i % 3 == 0:
        os.rename('/d/f%d.txt' % i, '/d/g%d.txt' % i)
        os.remove('/d/g%d.txt' % i)
        with open('/d/f%d.txt' % i, 'w') as f:
            f.write('%04d' % i * (i + 1) + 'y' * 4000)
print('done', len(os.listdir('/d')))
"""


def run(args, timeout=20, env=None):
    full_env = dict(os.environ)
    full_env.update(env or {})
    start = time.monotonic()
    p = subprocess.run([BIN] + args, capture_output=True, timeout=timeout, env=full_env)
    return p, time.monotonic() - start


def main():
    failures = []

    def check(ok, what):
        print(("ok   " if ok else "FAIL ") + what)
        if not ok:
            failures.append(what)

    # The auto clock: an hour's sleep ends at once, and every sleep lasts
    # what it asked for (within the last millisecond tick) on the board's clock.
    for how in (["--clock", "auto"], None):
        env = {"ZV_VCLOCK": "auto"} if how is None else None
        p, took = run((how or []) + ["-c", SLEEPS], env=env)
        lines = p.stdout.decode().split("\n")
        got = {}
        for line in lines:
            if line:
                s, ms = line.split()
                got[s] = int(ms)
        label = " ".join(how) if how else "ZV_VCLOCK=auto"
        check(p.returncode == 0 and took < 10, label + ": an hour's sleep takes no real time")
        check(got.get("0") == 0 and 250 <= got.get("0.25", -1) <= 251 and 3600000 <= got.get("3600", -1) <= 3600001,
              label + ": sleeps last exactly on the board's clock " + repr(got))

    # a loop that polls the clock until time has passed ends on the auto clock too
    p, took = run(["--clock", "auto", "-c", BUSY_WAIT])
    check(p.returncode == 0 and p.stdout == b"waited\n" and took < 10, "--clock auto: a busy wait on the clock ends")

    p, _ = run(["--clock", "sundial", "-c", "print(1)"])
    check(p.returncode == 2, "an unknown clock is refused")

    with tempfile.TemporaryDirectory() as tmp:
        log = os.path.join(tmp, "kernel.log")
        p, _ = run(["--log", log, "-c", "print('hello')"])
        check(p.returncode == 0 and p.stdout == b"hello\n" and p.stderr == b"" and os.path.exists(log),
              "--log: the log file is made, the console untouched")
        p, _ = run(["--log", os.path.join(tmp, "no", "such", "dir", "k.log"), "-c", "print(1)"])
        check(p.returncode == 2 and b"log" in p.stderr, "--log to an unwritable place is an error")

        # Busy filesystem work on the internal drive under strict NOR rules:
        # the block device never programs a bit back to 1 nor a byte twice.
        image = os.path.join(tmp, "flash.img")
        p, _ = run(["--flash", image, "--stats", "-c", BUSY], env={"ZV_FLASH_STRICT": "1"})
        err = p.stderr.decode()
        check(p.returncode == 0 and p.stdout == b"done 30\n", "strict flash: the program runs " + repr(p.stdout))
        check("flash: 0 programs that would set a bit, 0 programs over programmed bytes, 0 failures" in err,
              "strict flash: no bit set, no byte programmed twice " + repr(err[-300:]))
        check(os.path.getsize(image) == 2 * 1024 * 1024, "the image is the board's 2 MiB")

        p, _ = run(["--flash", image, "-c", "print(len(open('/d/f29.txt').read()))"])
        check(p.stdout == b"4120\n", "the image keeps the files " + repr(p.stdout))

        p, _ = run(["--flash", os.path.join(tmp, "cut.img"), "-c", BUSY], env={"ZV_FLASH_POWER_CUT_AT": "400"})
        check(p.returncode == 75 and b"done" not in p.stdout, "a power cut ends the program at once")

        p, _ = run(["--log", log, "--flash", image, "-c", "print(1)"], env={"ZV_FLASH_FAIL_OPEN": "1"})
        with open(log) as fh:
            logged = fh.read()
        check(p.returncode != 0 and "Unable to open ZORVANTIX flash area" in logged
              and b"Unable to open" not in p.stderr, "a failing partition is reported in the kernel log only")

    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
