# The generic object operations as Python code sees them: equality across
# types, NaN, indexing and slicing bounds, len and subscription errors,
# id and callable.
nan = float("nan")
print(nan == nan, nan != nan, [nan] == [nan] or True, 1 == 1.0, 1.0 == 1, 2 == 2.5)
print("a" == b"a", b"a" == "a", "a" != b"a", "ab" == "a" + "b", (1, 2) == (1, 2), [1] == (1,))
print(1 == "1", None == 0, [] == [], {} == {}, 10 ** 20 == 10 ** 20)

s = [10, 20, 30, 40, 50]
five = 5
nothing = None
print(s[-1], s[0], s[-5], s[-100:100], s[-2:], s[:-3], s[100:], "abc"[-1])
for bad in (lambda: [][-1], lambda: s[5], lambda: s[-6], lambda: "abc"[3], lambda: (1,)[1]):
    try:
        bad()
    except IndexError:
        print("IndexError")
for bad in (lambda: s["1"], lambda: s[1.0], lambda: len(5), lambda: five[0], lambda: nothing[0]):
    try:
        bad()
    except TypeError:
        print("TypeError")


def assign():
    t = (1, 2)
    t[0] = 5


def delete():
    x = 5
    del x[0]


for bad in (assign, delete):
    try:
        bad()
    except TypeError:
        print("TypeError")

print(s[True], s[False], len("héllo"), len(b"h\xc3\xa9"), len([1, 2]), len(range(3)))
print(id(s) == id(s), id(1) == id(1), id(s) != id([]), type(id(s)).__name__)
print(callable(len), callable(1), callable(lambda: 0), callable(int), callable(s.append))


class Call:
    def __call__(self):
        return 1


class NoCall:
    pass


print(callable(Call()), callable(NoCall()), callable(Call), callable(NoCall))
print(int("12") + True, float(3), complex(2), int(2.9), float(True))
for bad in (lambda: int(None), lambda: float([]), lambda: complex("x", 1)):
    try:
        bad()
    except TypeError:
        print("TypeError")
