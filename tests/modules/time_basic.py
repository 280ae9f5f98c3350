# time: the tick-based clock, sleeping, struct_time and the 2000 epoch limit.
import time
t0 = time.monotonic()
n0 = time.monotonic_ns()
time.sleep(0.05)
t1 = time.monotonic()
n1 = time.monotonic_ns()
print(t1 >= t0, n1 - n0 >= 40000000, type(n0).__name__)
time.sleep(0)
try:
    time.sleep(-1)
except ValueError:
    print("ValueError")
try:
    time.localtime(946684799)
except OverflowError as e:
    print("OverflowError", e)
t = time.localtime(946684800)
print(t)
print(t.tm_year, t.tm_mon, t.tm_mday, t.tm_wday, t.tm_yday, t[0])
print(time.localtime(1700000000))
print(time.mktime(t), time.mktime((2024, 2, 29, 12, 0, 0, 0, 0, -1)))
print(time.mktime(time.localtime(1234567890)))
try:
    time.mktime((1999, 1, 1, 0, 0, 0, 0, 0, 0))
except OverflowError as e:
    print("OverflowError", e)
try:
    time.struct_time((1, 2, 3))
except TypeError as e:
    print("TypeError", e)
st = time.struct_time((2001, 2, 3, 4, 5, 6, 5, 34, -1))
print(st.tm_hour, st)
# the board has no real-time clock (the host program fits one with --rtc host)
for f in (time.time, time.localtime, lambda: time.localtime(None)):
    try:
        f()
    except RuntimeError as e:
        print("RuntimeError", e)
