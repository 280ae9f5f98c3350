#!/usr/bin/env python3
"""Runs the drive tests (tests/drive/test_*.py): Python plays the host
computer on the board's USB cable and on its flash image.

  run_drive_tests.py --binary build/zorvant [PATTERN]
"""
import argparse
import os
import sys
import unittest

here = os.path.dirname(os.path.abspath(__file__))
ap = argparse.ArgumentParser()
ap.add_argument("--binary", required=True)
ap.add_argument("pattern", nargs="?", default="test_*.py")
args = ap.parse_args()
os.environ["ZV_BINARY"] = os.path.abspath(args.binary)
sys.path.insert(0, here)
suite = unittest.defaultTestLoader.discover(here, pattern=args.pattern, top_level_dir=here)
result = unittest.TextTestRunner(verbosity=2).run(suite)
# a test with failing subtests counts once
failed = len({id(t) if not hasattr(t, "test_case") else id(t.test_case) for t, _ in result.failures + result.errors})
print("%d passed, %d failed, %d skipped" % (result.testsRun - failed - len(result.skipped), failed,
                                           len(result.skipped)))
sys.exit(1 if failed else 0)
