# Size limits of strings and formatting: results too large are refused
# with a clean error, and long precisions behave like short ones.

def t(f):
    try:
        r = f()
        print(repr(r) if len(repr(r)) < 60 else len(r))
    except Exception as e:
        print(type(e).__name__)

# precision beyond what a float holds is filled with zeros
print("%.99f" % 1.5 == ("%.98f" % 1.5) + "0", len("%.99f" % 1.5), len("%.120f" % 0.5))
print("%.99e" % 1.5 == ("%.98e" % 1.5).replace("e", "0e"), "{:.99f}".format(0.25) == "{:.98f}".format(0.25) + "0")
print("%.99g" % 1.5, "%.100g" % 0.25)
print("%.30f" % 2.0)

# absurd field sizes in the template itself
t(lambda: "{:99999999999}".format(1))
t(lambda: "%99999999999d" % 1)
t(lambda: "{:.99999999999}".format("x"))

# repeats whose byte count does not fit
t(lambda: "abc" * (2 ** 30))
t(lambda: b"ab" * (2 ** 30))
t(lambda: "x" * (2 ** 40))

# running out of heap is a clean MemoryError; what was built stays usable
t(lambda: "ab" * (10 ** 8))
import io
s = io.StringIO()
chunk = "y" * 1000
n = 0
try:
    while True:
        s.write(chunk)
        n += 1
except MemoryError:
    print("MemoryError")
v = s.getvalue()
print(len(v) == n * 1000, v[-3:], n > 10)
