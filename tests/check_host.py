#!/usr/bin/env python3
"""Checks the host program itself: exit statuses, options, Ctrl-C, input,
and that the drive cannot reach outside the program's directory.
Usage: check_host.py PATH_TO_ZORVANT"""
import os
import signal
import subprocess
import sys
import tempfile
import time

BIN = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else "build/zorvant"

# (arguments, standard input, expected status, text the output must contain)
CASES = [
    (["-c", "print(1+1)"], None, 0, "2\n"),
    (["-c", "raise ValueError('x')"], None, 1, "ValueError: x"),
    (["-c", "import sys\nsys.exit(3)"], None, 3, ""),
    (["-c", "import sys\nsys.exit(256 + 5)"], None, 5, ""),
    (["-c", "import sys\nsys.exit(-1)"], None, 255, ""),
    (["-c", "import sys\nsys.exit('bye')"], None, 1, "bye\n"),
    (["-c", "import sys\nsys.exit(None)"], None, 0, ""),
    (["-c", "raise KeyboardInterrupt"], None, 130, "KeyboardInterrupt"),
    (["-c", "def f():\n    f()\nf()"], None, 1, "RuntimeError"),
    (["-c", "import sys\nprint(sys.argv)", "a", "b"], None, 0, "['-c', 'a', 'b']"),
    (["-c", "import sys\nprint(sys.path)"], None, 0, "['', '/', '/lib']"),
    # input() reads through the line editor, which echoes what it reads
    (["-c", "print(input('? '))"], b"typed line\n", 0, "? typed line\r\ntyped line\n"),
    (["-c", "print(input('? '))"], b"ab\x7fc\x1b[D\x1b[Dx\r", 0, "xac\n"),
    (["-c", "print(input())"], b"", 1, "EOFError"),
    (["-c", "import sys\nprint(repr(sys.stdin.read(3)))"], b"ab\r", 0, "'ab\\n'"),
    (["-c", "x = [0] * 10000\nprint(len(x))"], None, 0, "10000"),  # grows the heap past its first area
    (["-c", "x = [0] * 100000"], None, 1, "MemoryError"),  # 400 KB: more than the board has
    (["--heap", "1", "--pystack", "2", "-c", "print('small sizes fall back')"], None, 0, "small sizes fall back"),
    (["--heap", "64K", "--ram", "512K", "-c", "print(len(bytearray(40000)))"], None, 0, "40000"),
    (["-c", "x = bytearray(200000)"], None, 1, "MemoryError"),  # beyond the board's free RAM
    (["--ram", "4M", "--heap", "1M", "-c", "print(len(bytearray(900000)))"], None, 0, "900000"),
    (["-c", "import time\ntime.time()"], None, 1, "RuntimeError: RTC is not supported on this board"),
    (["--rtc", "host", "-c", "import time\nprint(time.time() > 1.7e9, time.localtime().tm_year > 2023)"],
     None, 0, "True True"),
    (["--rtc", "none", "-c", "import time\ntime.localtime()"], None, 1, "RTC is not supported"),
    (["--rtc", "sundial", "-c", "pass"], None, 2, ""),
    # structures that once cost time out of proportion, on a larger board:
    # chains far deeper than the mark stack, a wide padded field, deep
    # nesting refused, a long class chain
    (["--ram", "16M", "--heap", "16M", "-c",
      "import gc\nt = None\nfor i in range(80000):\n    t = (frozenset(), t)\ngc.collect()\nprint('tuples')"],
     None, 0, "tuples"),
    (["--ram", "16M", "--heap", "16M", "-c",
      "import gc\ng = iter([1])\nfor i in range(100000):\n    g = (x for x in g)\ngc.collect()\nprint('generators')"],
     None, 0, "generators"),
    (["--ram", "8M", "--heap", "8M", "-c", "print(len('%*d' % (1600000, -1)), 5 in range(10, 10**8))"],
     None, 0, "1600000 False"),
    (["--ram", "8M", "--heap", "8M", "-c",
      "try:\n    exec('x = ' + '(' * 50000 + '1' + ')' * 50000)\nexcept (MemoryError, SyntaxError, RuntimeError):\n"
      "    print('refused')"], None, 0, "refused"),
    (["--ram", "1M", "--heap", "512K", "-c",
      "class M: pass\nA = object\nfor i in range(2000):\n    A = type('A', (A, M), {})\n"
      "print(isinstance(A(), M), issubclass(A, M), A().__class__ is A)"], None, 0, "True True True"),
    (["--heap"], None, 2, ""),
    (["bogus"], None, 2, ""),
    (["run", "/nonexistent/file.py"], None, 2, ""),
    (["-c", "open('../escape.txt', 'w')"], None, 1, "OSError"),
    (["-c", "open('/../../etc/passwd')"], None, 1, "OSError"),
    (["-c", "for m in ('rw', 'rbb', 'r++', 'q', ''):\n    try:\n        open('f', m)\n    except ValueError:\n        print('bad', m)"],
     None, 0, "bad rw\nbad rbb\nbad r++\nbad q\nbad \n"),
]


def main():
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        drive = os.path.join(tmp, "drive")
        os.mkdir(drive)
        with open(os.path.join(tmp, "secret.txt"), "w") as fh:
            fh.write("outside")
        os.symlink(os.path.join(tmp, "secret.txt"), os.path.join(drive, "link.txt"))
        with open(os.path.join(drive, "prog.py"), "w") as fh:
            fh.write("import sys\nprint(sys.argv[1:])\nprint(open('data.txt').read())\n"
                     "try:\n    open('link.txt')\nexcept OSError:\n    print('link refused')\n")
        with open(os.path.join(drive, "data.txt"), "w") as fh:
            fh.write("inside")
        cases = CASES + [(["run", os.path.join(drive, "prog.py"), "x"], None, 0, "['x']\ninside\nlink refused\n")]
        for args, stdin, status, text in cases:
            try:
                p = subprocess.run([BIN] + args, cwd=drive, input=stdin if stdin is not None else b"",
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
            except subprocess.TimeoutExpired:
                print("FAIL %r: timed out" % (args,))
                failures += 1
                continue
            out = p.stdout.decode("utf-8", "replace")
            if p.returncode != status or text not in out:
                print("FAIL %r: status %d (expected %d), output %r (expected to contain %r)"
                      % (args, p.returncode, status, out[-300:], text))
                failures += 1
        if os.path.exists(os.path.join(tmp, "escape.txt")):
            print("FAIL: a file was created outside the drive")
            failures += 1
        # A failed allocation while the VM itself starts (the first few)
        # is a MemoryError and an error status, never a reset into safe
        # mode (status 3).
        for n in range(6):
            env = dict(os.environ, ZV_GC_FAIL_AT=str(n))
            p = subprocess.run([BIN, "-c", "print('ran')"], cwd=drive, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
            if p.returncode != 1 or b"MemoryError" not in p.stdout:
                print("FAIL allocation %d failing at start-up: status %d, output %r"
                      % (n, p.returncode, (p.stdout + p.stderr)[-200:]))
                failures += 1
        extra_checks = 6
        # Lines of input are plain str objects: 10 000 of them leave the
        # heap as it was once collected, and a line longer than a name may
        # be is read whole.
        prog = ("import gc\ndef used():\n    gc.collect()\n    return gc.mem_alloc()\n"
                "for i in range(100):\n    input()\nb = used()\nfor i in range(10000):\n    input()\n"
                "a = used()\nx = input()\nprint('RESULT', len(x), 'stable' if a - b <= 512 else 'grew %d' % (a - b))\n")
        lines = b"".join(b"line %d\n" % i for i in range(10100)) + b"y" * 300 + b"\n"
        p = subprocess.run([BIN, "-c", prog], cwd=drive, input=lines, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=60)
        if p.returncode != 0 or b"RESULT 300 stable" not in p.stdout:
            print("FAIL 10 000 input() lines: status %d, output %r" % (p.returncode, (p.stdout + p.stderr)[-200:]))
            failures += 1
        extra_checks += 1
        # Ctrl-C from the terminal interrupts a running loop.
        p = subprocess.Popen([BIN, "-c", "print('start', flush=True)\nwhile True:\n    pass"], cwd=drive,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        p.stdout.readline()
        time.sleep(0.3)
        p.send_signal(signal.SIGINT)
        try:
            out, _ = p.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            p.kill()
            out, _ = p.communicate()
        if p.returncode != 130 or b"KeyboardInterrupt" not in out:
            print("FAIL Ctrl-C: status %r, output %r" % (p.returncode, out[-200:]))
            failures += 1
        # Ctrl-C while the program waits for a line of input.
        p = subprocess.Popen([BIN, "-c", "print('asking', flush=True)\ninput()"], cwd=drive,
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        p.stdout.readline()
        time.sleep(0.3)
        p.send_signal(signal.SIGINT)
        try:
            out, _ = p.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            p.kill()
            out, _ = p.communicate()
        if p.returncode != 130 or b"KeyboardInterrupt" not in out:
            print("FAIL Ctrl-C in input(): status %r, output %r" % (p.returncode, out[-200:]))
            failures += 1
    print("%d passed, %d failed" % (len(CASES) + 3 + extra_checks - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
