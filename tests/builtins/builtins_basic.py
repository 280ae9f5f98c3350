# Built-in functions: arithmetic helpers, conversions, iteration helpers.
print(abs(-5), abs(3), abs(-2**40))
print(all([1, 2, 3]), all([1, 0]), all([]), any([0, 0, 1]), any([]))
print(bin(5), bin(-5), bin(0), hex(255), hex(-255), oct(8), oct(-8))
print(bin(2**40), hex(2**70))
print(chr(65), chr(233), chr(0x1F600) == "\U0001F600", ord("A"), ord("é"), ord(b"z"))
for bad in (-1, 0x110000):
    try:
        chr(bad)
    except ValueError:
        print("chr", bad, "ValueError")
try:
    ord("ab")
except TypeError:
    print("ord TypeError")
print(divmod(17, 5), divmod(-17, 5), divmod(17, -5))
print(pow(2, 10), pow(2, -1), pow(-2, 3))
print(min(3, 1, 2), max(3, 1, 2), min([4, 5, 1]), max("abc"))
print(max([1, 1.0]), type(max([1, 1.0])).__name__, min([1.0, 1]))
print(max([], default=5), min([3, -4, 2], key=abs), max(["a", "bbb", "cc"], key=len))
try:
    max([])
except ValueError:
    print("max empty ValueError")
print(sorted([3, 1, 2]), sorted([3, 1, 2], reverse=True), sorted("cab"), sorted([-3, 1, 2], key=abs))
try:
    sorted([1], None)
except TypeError:
    print("sorted TypeError")
print(sum([1, 2, 3]), sum([1, 2], 10), sum([[1], [2]], []))
print(round(2.5), round(3.5), round(-2.5), round(25, -1), round(35, -1), round(7), round(1234, -2))
print(round(0.5), round(1.5), type(round(2.5)).__name__)
print(callable(len), callable(1), callable(lambda: 0))
print(repr("a'b"), repr([1, "x"]), repr(None))
print(isinstance(1, int), isinstance(True, int), isinstance("x", (int, str)), issubclass(bool, int))
it = iter([1, 2])
print(next(it), next(it))
try:
    next(it)
except StopIteration:
    print("StopIteration")
try:
    next(iter([]))
except StopIteration:
    print("StopIteration empty")
print(list(enumerate("ab", start=5)), list(zip([1, 2], [3])), list(zip()))
print(list(map(lambda a, b: a + b, [1, 2], [10])), list(filter(None, [0, 1, 2])), list(reversed([1, 2, 3])))
print(list(filter(lambda x: x > 1, range(4))), list(map(str, range(3))))


class C:
    pass


c = C()
setattr(c, "x", 5)
print(getattr(c, "x"), getattr(c, "y", None), hasattr(c, "x"), hasattr(c, "y"))
delattr(c, "x")
print(hasattr(c, "x"), getattr(1, "x", None))
try:
    getattr(c, "nope")
except AttributeError:
    print("getattr AttributeError")


class R:
    def __reversed__(self):
        return iter("zyx")


print(list(reversed(R())))
print(hash(1) == hash(1), hash("a") == hash("a"), hash((1, 2)) == hash((1, 2)))
print(len("héllo"), len([1, 2]), len({1: 2}), len(range(10)))
print(id(5) == id(5), type(id(None)).__name__)
print(eval("1 + 2"), eval("x * 2", {"x": 21}))
g = {}
exec("y = 3\ndef f(a):\n    return a + y", g)
print(g["y"], g["f"](4))
code = compile("1 + 1", "f", "eval")
print(eval(code))
try:
    compile("1", "f", "bad")
except ValueError:
    print("compile ValueError")
print(globals()["C"] is C, "c" in locals())
import io
buf = io.StringIO()
print("x" * 300, "é", file=buf, sep="-")
print(len(buf.getvalue()), buf.getvalue()[-4:])


class Writer:
    def __init__(self):
        self.parts = []

    def write(self, text):
        self.parts.append(text)


w = Writer()
print(1, 2, "y" * 300, file=w, end="!\n")
print(w.parts[:2], len(w.parts), w.parts[-1])
print(format(3.5, "08.3f"), format(255, "x"), format("ab", ">4"), format(7))
print(16777217 > 16777216.0, 16777216.0 < 16777217, 2**70 > 1e21, 2**80 == 2.0**80)
x = 1
del x
try:
    del x
except NameError:
    print("NameError on del")
