#!/usr/bin/env python3
"""Runs the behaviour tests: every tests/<topic>/*.py (tests/native excluded,
files starting with "_" are helpers, not tests) with the host program, and
compares its standard output with CPython's for the same script, or with
<script>.py.exp where this system differs on purpose.  Without a recorded
output the exit statuses must agree too; a reset into safe mode always fails.

Prints one line per failing script with the first differing line, then
"N passed, M failed".  Exit status 1 when anything failed.
Only the Python standard library is used.
"""
import argparse
import concurrent.futures
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
# native: GoogleTest sources; reference: checks run by the system Python
# against reference libraries (registered with ctest separately).
# drive: the host computer's side, run by tests/drive/run_drive_tests.py;
# repl: console sessions with the board, run by tests/repl/test_repl.py;
# fat: programs on a flash image's drive, run by tests/fat/run_fat_tests.py.
# graphics: picture checks run by tests/graphics/graphics_check.py.
# hw: boards with parts attached, run by tests/hw/run_hw.py.
# board: boots of the simulated board, run by tests/board/run_board_tests.py.
SKIP_DIRS = {"native", "reference", "drive", "repl", "graphics", "hw", "fat", "board", "__pycache__"}
# The host program's status when the firmware resets into safe mode.
SAFE_MODE_STATUS = 3


def find_scripts(paths, pattern):
    found = []
    roots = paths or [HERE]
    for root in roots:
        root = os.path.abspath(root)
        if os.path.isfile(root):
            found.append(root)
            continue
        for dirpath, dirnames, filenames in os.walk(root):
            dirnames[:] = sorted(d for d in dirnames if d not in SKIP_DIRS and not d.startswith("_"))
            if os.path.abspath(dirpath) == HERE:
                continue  # the harness itself lives here, tests are one level down
            for name in sorted(filenames):
                if name.endswith(".py") and not name.startswith("_"):
                    found.append(os.path.join(dirpath, name))
    if pattern:
        rx = re.compile(pattern)
        found = [f for f in found if rx.search(os.path.relpath(f, ROOT))]
    return found


def run(cmd, cwd, timeout):
    """Returns (stdout bytes, return code or None on timeout)."""
    try:
        p = subprocess.run(cmd, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=timeout)
        return p.stdout, p.returncode, p.stderr
    except subprocess.TimeoutExpired as e:
        return e.stdout or b"", None, e.stderr or b""


def first_difference(expected, got):
    exp_lines = expected.decode("utf-8", "replace").splitlines()
    got_lines = got.decode("utf-8", "replace").splitlines()
    for i in range(max(len(exp_lines), len(got_lines))):
        e = exp_lines[i] if i < len(exp_lines) else "<end of output>"
        g = got_lines[i] if i < len(got_lines) else "<end of output>"
        if e != g:
            return "line %d: expected %r, got %r" % (i + 1, e, g)
    return "output differs in line endings or trailing bytes"


def check(script, args):
    rel = os.path.relpath(script, ROOT)
    cwd = os.path.dirname(script)
    name = os.path.basename(script)
    exp_file = script + ".exp"
    expected_rc = None  # unknown with recorded output
    if os.path.exists(exp_file):
        with open(exp_file, "rb") as fh:
            expected = fh.read()
    else:
        expected, expected_rc, err = run([args.python, name], cwd, args.timeout)
        if expected_rc is None:
            return rel, "CPython timed out (add %s.exp)" % name
    got, rc, err = run([args.binary, "run", name], cwd, args.timeout)
    if rc is None:
        return rel, "timed out after %ss" % args.timeout
    if rc < 0:
        return rel, "crashed with signal %d; %s" % (-rc, first_difference(expected, got) if got != expected else "output matched so far")
    status_problem = rc == SAFE_MODE_STATUS or (expected_rc is not None and rc != expected_rc)
    tail = err.decode("utf-8", "replace").strip().splitlines()
    if got.replace(b"\r\n", b"\n") != expected.replace(b"\r\n", b"\n"):
        detail = first_difference(expected, got)
        if status_problem:
            detail += " (exit status %d)" % rc
        if tail:
            detail += " [stderr: %s]" % tail[-1]
        return rel, detail
    if status_problem:
        # Same output but a different ending, e.g. a reset into safe mode
        # after the last line.
        return rel, "exit status %d, expected %s%s" % (
            rc, expected_rc if expected_rc is not None else "no safe-mode reset",
            " [stderr: %s]" % tail[-1] if tail else "")
    return rel, None


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("paths", nargs="*", help="scripts or directories (default: all of tests/)")
    ap.add_argument("--binary", default=os.path.join(ROOT, "build", "zorvant"), help="the host program")
    ap.add_argument("--python", default="python3", help="reference interpreter")
    ap.add_argument("--filter", "-k", default=None, help="regular expression on the script path")
    ap.add_argument("--timeout", type=float, default=20, help="seconds per script")
    ap.add_argument("--jobs", "-j", type=int, default=os.cpu_count() or 2)
    ap.add_argument("--verbose", "-v", action="store_true", help="also list passing scripts")
    args = ap.parse_args()
    args.binary = os.path.abspath(args.binary)
    if not os.access(args.binary, os.X_OK):
        print("no host program at %s (build it first)" % args.binary)
        return 2
    scripts = find_scripts(args.paths, args.filter)
    passed = failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for rel, problem in pool.map(lambda s: check(s, args), scripts):
            if problem is None:
                passed += 1
                if args.verbose:
                    print("pass %s" % rel)
            else:
                failed += 1
                print("FAIL %s: %s" % (rel, problem))
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
