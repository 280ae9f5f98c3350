#!/usr/bin/python3
"""Picture checks of the display modules against Pillow (and djpeg): scenes
composed by the simulator's screenshot module, colour conversion, image
files.  Usage: graphics_check.py ZORVANT_BINARY [AREA ...]"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gfxlib  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
AREAS = sorted(f[6:-3] for f in os.listdir(HERE) if f.startswith("check_") and f.endswith(".py"))


def main():
    binary = os.path.abspath(sys.argv[1])
    areas = sys.argv[2:] or AREAS
    checks = gfxlib.Checks()
    for area in areas:
        mod = __import__("check_" + area)
        with gfxlib.Scratch(binary) as s:
            try:
                mod.run(s, checks)
            except Exception as e:  # a crashed area is one failure, the rest still run
                import traceback
                traceback.print_exc()
                checks.check(area + " (crashed)", False, repr(e))
    print("%d checks, %d failed" % (checks.count, len(checks.failed)))
    return 1 if checks.failed else 0


if __name__ == "__main__":
    sys.exit(main())
