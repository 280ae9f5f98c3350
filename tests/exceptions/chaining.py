# __cause__, __context__ and __suppress_context__, and how chains print.
import traceback


def text(e):
    # limit=0: no frames, only the chain and the final lines
    return "".join(traceback.format_exception(e, limit=0))


try:
    try:
        raise ValueError("inner")
    except ValueError:
        raise RuntimeError("outer")
except RuntimeError as e:
    print(type(e.__context__).__name__, e.__cause__, e.__suppress_context__)
    print(text(e))

try:
    try:
        raise ValueError("inner")
    except ValueError as v:
        raise RuntimeError("outer") from v
except RuntimeError as e:
    print(type(e.__cause__).__name__, e.__suppress_context__)
    print(text(e))

try:
    try:
        raise ValueError("inner")
    except ValueError:
        raise RuntimeError("outer") from None
except RuntimeError as e:
    print(e.__cause__, e.__suppress_context__)
    print(text(e))

# setting __cause__ sets __suppress_context__
a = ValueError("a")
b = TypeError("b")
a.__cause__ = b
print(a.__suppress_context__, type(a.__cause__).__name__)
a.__cause__ = None
print(a.__cause__)
a.__suppress_context__ = False
print(a.__suppress_context__)
for bad in (1, "x"):
    try:
        a.__context__ = bad
    except TypeError:
        print("TypeError for", type(bad).__name__)

# chain=False hides both
c = RuntimeError("c")
c.__context__ = ValueError("ctx")
print("".join(traceback.format_exception(c, limit=0, chain=False)), end="")

# cycles print each exception once
x = ValueError("x")
y = TypeError("y")
x.__context__ = y
y.__context__ = x
print(text(x))
z = RuntimeError("z")
z.__context__ = z
print(text(z))
