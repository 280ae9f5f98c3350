# Truncation and floor of floats around zero, halves and the range where
# every float is integral (values exact in the board's float format).
import math

vals = [0.0, -0.0, 0.25, -0.25, 0.5, -0.5, 1.5, -1.5, 2.75, -2.75, 1000.5, -1000.5,
        2.0 ** 22, -(2.0 ** 22), 2.0 ** 24, -(2.0 ** 24), 2.0 ** 40, -(2.0 ** 40)]
for v in vals:
    print(int(v), math.trunc(v), math.floor(v), math.ceil(v), int(v // 1), int(v // 0.5), v % 1)
for a, b in [(7.5, 2.0), (-7.5, 2.0), (7.5, -2.0), (-7.5, -2.0), (0.0, 5.0), (-0.0, 5.0), (-0.5, 4.0)]:
    print(a // b, a % b, divmod(a, b))
print(5.0 // float("inf"), -5.0 // float("inf"), math.copysign(1.0, -0.25 // 1), math.copysign(1.0, 0.25 // -1))
print(hash(2.5) == hash(2.5), hash(-3.0) == hash(-3), hash(4194304.0) == hash(4194304))
for bad in (float("inf"), float("-inf"), float("nan")):
    try:
        int(bad)
    except (OverflowError, ValueError) as e:
        print(type(e).__name__)
