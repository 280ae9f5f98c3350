# random: reproducible after seed, values inside their ranges.
import random
random.seed(1)
a = (random.getrandbits(32), random.getrandbits(32))
random.seed(1)
b = (random.getrandbits(32), random.getrandbits(32))
print(a == b, a[0] != a[1])
print(random.getrandbits(0), 0 <= random.getrandbits(5) < 32)
for bad in (-1, 33):
    try:
        random.getrandbits(bad)
    except ValueError:
        print("ValueError", bad)
ok = True
for _ in range(200):
    ok = ok and random.randrange(10, 0, -3) in (10, 7, 4, 1)
    ok = ok and 0 <= random.randrange(5) < 5
    ok = ok and 3 <= random.randint(3, 4) <= 4
    ok = ok and random.choice("abc") in "abc"
    r = random.random()
    ok = ok and 0.0 <= r < 1.0
    u = random.uniform(2.0, 3.0)
    ok = ok and 2.0 <= u <= 3.0
print(ok)
wide = random.randrange(-2**31, 2**31 - 1)
print(-2**31 <= wide < 2**31 - 1)
try:
    random.randrange(0, 2**40)  # arguments are machine ints on the board
except OverflowError:
    print("OverflowError")
errors = [
    lambda: random.randrange(0),
    lambda: random.randrange(5, 5),
    lambda: random.randrange(0, 10, 0),
    lambda: random.randrange(0, 10, -1),
    lambda: random.randint(5, 4),
]
for f in errors:
    try:
        f()
    except ValueError as e:
        print("ValueError", e)
try:
    random.choice([])
except IndexError as e:
    print("IndexError", e)
