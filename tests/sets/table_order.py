# The order a set iterates in is its table order: the same keys added the
# same way always land in the same slots, however the table is grown or
# the set is built (displays, set(), comprehensions, add, update, unions).
def gen(n, f):
    return (f(i) for i in range(n))


cases = [
    ("ints", lambda: set(gen(8, lambda i: (i * 5) % 8 + i))),
    ("ints mod", lambda: set(gen(20, lambda i: (i * 7) % 23 - i))),
    ("range", lambda: set(range(30, 0, -3))),
    ("display", lambda: {9, 3, 17, 2, 40, 11}),
    ("comprehension", lambda: {i * 13 % 31 for i in range(25)}),
    ("strings", lambda: set(gen(12, lambda i: "k" + str(i)))),
    ("names", lambda: set(["alpha", "beta", "gamma", "delta", "eta", "theta", "iota"])),
    ("mixed", lambda: set([3, "x", 4.5, 12, 7, "y" + "z", 2.0, -2])),
    ("frozen", lambda: frozenset(gen(15, lambda i: i * i % 17))),
    ("big", lambda: set(gen(300, lambda i: (i * 37) % 1009))),
]
for name, make in cases:
    s = make()
    print(name, len(s), list(s))

s = set()
for i in range(40):
    s.add((i * 11) % 29)
    if i % 3 == 0:
        s.discard((i * 5) % 29)
print("add/discard", list(s))
s = {1, 2}
s.update(range(10, 0, -1), ["a", "b"])
print("update", list(s))
print("union", list({5, 1} | set(range(8, 20, 2))), list({4, 8, 15} & {8, 15, 16, 23, 42, 4}))
stones = {24}
for p in (25, 17, 31, 23, 18, 30, 16, 32, 10, 38):
    if p not in stones:
        stones.add(p)
print("grown one by one", list(stones))
