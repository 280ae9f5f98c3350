#!/usr/bin/env python3
"""Every behaviour script, precompiled: `zorvant compile` output imports and
runs exactly like the source.

For each tests/<topic>/*.py the script's directory is copied to a temporary
drive, the script is compiled to a .pxb (its .py removed so the import finds
the precompiled file) and imported by a one-line main program.  Its output
must equal the output of running the source.  Only the Python standard
library is used.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from run_tests import find_scripts  # noqa: E402

# Scripts whose behaviour depends on being the main module, on how much
# heap the loading itself takes, or on a feature the loader refuses
# (async with: its finally code is only safe for entries the verifier
# cannot tell apart, so such modules are rejected as incompatible).
SKIP = {"exit_status.py", "heap_exhaustion.py", "async_for_with.py", "async_forms.py"}


def run(cmd, cwd, timeout):
    try:
        p = subprocess.run(cmd, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
        return p.returncode, p.stdout
    except subprocess.TimeoutExpired:
        return None, b""


def before_traceback(out):
    i = out.find(b"Traceback (most recent call last):")
    return out if i < 0 else out[:i]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", default=os.path.join(os.path.dirname(HERE), "build", "zorvant"))
    ap.add_argument("--timeout", type=float, default=60)
    ap.add_argument("paths", nargs="*")
    args = ap.parse_args()
    zv = os.path.abspath(args.binary)
    passed = failed = 0
    for script in find_scripts(args.paths, None):
        name = os.path.basename(script)
        if name in SKIP or "reference" in script:
            continue
        src_dir = os.path.dirname(script)
        with tempfile.TemporaryDirectory() as tmp:
            drive = os.path.join(tmp, "drive")
            shutil.copytree(src_dir, drive, ignore=shutil.ignore_patterns("*.exp", "__pycache__"))
            rc_src, out_src = run([zv, "run", name], drive, args.timeout)
            stem = name[:-3]
            mod = "_pxb_" + stem
            # compiled under its own name, so tracebacks name the same file
            rc, out = run([zv, "compile", name, "-o", mod + ".pxb"], drive, args.timeout)
            if rc != 0:
                failed += 1
                print("FAIL %s: compile failed: %s" % (os.path.relpath(script), out.decode(errors="replace")[-300:]))
                continue
            os.remove(os.path.join(drive, name))
            with open(os.path.join(drive, "main.py"), "w") as f:
                f.write("import %s\n" % mod)
            rc_pxb, out_pxb = run([zv, "run", "main.py"], drive, args.timeout)
            if rc_src == 0:
                same = rc_pxb == 0 and out_pxb == out_src
            else:
                same = rc_pxb == rc_src and before_traceback(out_pxb) == before_traceback(out_src)
            if same:
                passed += 1
            else:
                failed += 1
                a = out_src.decode(errors="replace").splitlines()
                b = out_pxb.decode(errors="replace").splitlines()
                diff = next((i for i in range(max(len(a), len(b))) if (a[i:i + 1] != b[i:i + 1])), 0)
                print("FAIL %s: line %d: source %r, precompiled %r (exit %s/%s)" % (
                    os.path.relpath(script), diff + 1, a[diff] if diff < len(a) else "<end>",
                    b[diff] if diff < len(b) else "<end>", rc_src, rc_pxb))
    print("%d passed, %d failed" % (passed, failed))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
