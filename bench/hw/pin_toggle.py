# Toggling a digital pin from Python against writing a plain attribute, the
# same loop otherwise.  argv[1]: "pin" or "attr"; argv[2]: iterations.
import sys
import time

mode = sys.argv[1] if len(sys.argv) > 1 else "pin"
n = int(sys.argv[2]) if len(sys.argv) > 2 else 200000


class Plain:
    value = False


if mode == "pin":
    import board
    import digitalio
    target = digitalio.DigitalInOut(board.GP14)
    target.switch_to_output()
else:
    target = Plain()

t0 = time.monotonic_ns()
v = False
for _ in range(n):
    v = not v
    target.value = v
t1 = time.monotonic_ns()
print("%s %d toggles in %.3f s board time" % (mode, n, (t1 - t0) / 1e9))
