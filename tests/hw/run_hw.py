#!/usr/bin/env python3
"""Runs the hardware tests: every test_* function of every tests/hw/test_*.py,
each driving programs on a simulated board with parts attached (see
zvctl.py).  A test takes the host program's path and raises on failure.

    run_hw.py --binary build/zorvant [-k PATTERN] [-j JOBS]

Prints one line per failing test and "N passed, M failed"; exit status 1
when anything failed.  Only the Python standard library is used.
"""
import argparse
import concurrent.futures
import importlib.util
import os
import re
import sys
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)


def discover(pattern):
    tests = []
    for name in sorted(os.listdir(HERE)):
        if not (name.startswith("test_") and name.endswith(".py")):
            continue
        found = importlib.util.spec_from_file_location(name[:-3], os.path.join(HERE, name))
        mod = importlib.util.module_from_spec(found)
        found.loader.exec_module(mod)
        for attr in sorted(dir(mod)):
            fn = getattr(mod, attr)
            if attr.startswith("test_") and callable(fn):
                full = "%s::%s" % (name[:-3], attr)
                if pattern is None or re.search(pattern, full):
                    tests.append((full, fn))
    return tests


def run_one(full, fn, binary):
    start = time.monotonic()
    try:
        fn(binary)
        return full, None, time.monotonic() - start
    except Exception:
        return full, traceback.format_exc(), time.monotonic() - start


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", required=True)
    ap.add_argument("-k", dest="pattern")
    ap.add_argument("-j", dest="jobs", type=int, default=min(8, (os.cpu_count() or 2)))
    ap.add_argument("-v", dest="verbose", action="store_true")
    args = ap.parse_args()
    binary = os.path.abspath(args.binary)
    tests = discover(args.pattern)
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        futures = [pool.submit(run_one, full, fn, binary) for full, fn in tests]
        for fut in futures:
            full, err, secs = fut.result()
            if err is not None:
                failed += 1
                print("FAIL %s (%.1fs)\n%s" % (full, secs, err))
            elif args.verbose:
                print("pass %s (%.1fs)" % (full, secs))
    print("%d passed, %d failed" % (len(tests) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
