# Traceback text: frames outermost first, limits, the traceback module.
import traceback
import io


def f1():
    raise ValueError("deep")


def f2():
    f1()


def f3():
    f2()


def f4():
    f3()


try:
    f4()
except ValueError as e:
    err = e

for limit in (None, 2, -2, 0, 10):
    print("limit", limit)
    print(traceback.format_exception(err, limit=limit)[0], end="")

print(len(traceback.format_exception(err)))
out = io.StringIO()
print(traceback.print_exception(err, file=out))
print(out.getvalue() == traceback.format_exception(err)[0])
# tb=None prints no frames, and the exception keeps its own traceback
print(traceback.format_exception(err, None, None)[0], end="")
print(err.__traceback__ is not None)
print(traceback.format_exception(None, err, err.__traceback__, limit=1)[0], end="")

for bad in (lambda: traceback.format_exception(err, file=out),
            lambda: traceback.format_exception(42),
            lambda: traceback.print_exception(err, None, 5)):
    try:
        bad()
    except TypeError:
        print("TypeError")

# a bare raise of a class shows the name and a colon
try:
    raise KeyError
except KeyError as k:
    print(repr(traceback.format_exception(k, limit=0)[0]))
