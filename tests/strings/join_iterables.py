# join over every kind of iterable: the parts, separators, wrong items
# (reported after the iterator is used up, with its side effects), and an
# iterator that raises part way.
seen = []


def parts(items):
    for x in items:
        seen.append(x)
        yield x


print("-".join(parts(["a", "b", "c"])), "".join(parts([])), ",".join(parts(["only"])))
print("".join(chr(97 + i % 26) for i in range(3000))[-30:], len("".join(str(i) for i in range(2000))))
print("/".join("xyz"), "".join(iter(["p", "q"])), "+".join(map(str, range(5))), "".join({"k": 1}))
print(sorted("".join({"a", "b", "c"})), "é".join(parts(["ü", "ß", "€"])))
print(b"-".join(x for x in [b"a", bytearray(b"b"), b"c"]), bytearray(b", ").join(iter([b"x", b"y"])))
seen.clear()
try:
    "-".join(parts(["a", 1, "c", 2]))
except TypeError:
    print("TypeError after", seen)
try:
    b"".join(parts([b"a", "s", b"c"]))
except TypeError:
    print("TypeError (bytes) after", seen)


def failing():
    yield "a"
    yield "b"
    raise ValueError("stop here")


try:
    "".join(failing())
except ValueError as e:
    print("ValueError", e)
long_parts = ("%05d" % i for i in range(3000))
joined = ",".join(long_parts)
print(len(joined), joined[:17], joined[-11:])
