# math: single-precision functions, integer results of any size, domain errors.
import math
print(math.floor(2.7), math.ceil(2.1), math.trunc(-2.7), math.floor(-0.5), type(math.floor(1.5)).__name__)
print(math.floor(1e20) > 10**19, math.ceil(-3.0))
print(math.sqrt(16.0), math.fabs(-3.5), math.copysign(3.0, -0.0), math.copysign(-2.0, 1.0))
print(math.isnan(float("nan")), math.isinf(float("inf")), math.isfinite(1.0), math.isfinite(float("inf")))
print(math.frexp(8.0), math.ldexp(0.5, 4), math.modf(2.5), math.modf(-2.5))
print(math.fmod(7.0, 3.0), math.atan2(0.0, 1.0), math.radians(180.0), math.degrees(math.pi))
print(math.log(1.0), math.exp(0.0), math.log(8.0, 2.0), math.pow(2.0, 10.0))
for f, args in ((math.sqrt, (-1.0,)), (math.log, (0.0,)), (math.log, (-1.0,)), (math.log, (8.0, 1.0)), (math.log, (8.0, -2.0))):
    try:
        f(*args)
        print("no error")
    except ValueError as e:
        print("ValueError", e)
for bad in (float("nan"), float("inf")):
    try:
        math.floor(bad)
    except (ValueError, OverflowError) as e:
        print(type(e).__name__)
print(round(math.sin(math.pi / 6), 4), round(math.cos(0.0), 4), round(math.tan(0.0), 4))
print(round(math.e, 5), round(math.pi, 5))
