# str and repr of exceptions, the errno form of OSError, attributes and the
# class hierarchy.
cases = [
    ValueError(),
    ValueError("x"),
    ValueError(1, 2),
    TypeError("a", "b", "c"),
    OSError(2),
    OSError(2, "x"),
    OSError(99),
    OSError("text"),
    TimeoutError(2),
    StopIteration(5),
]
for e in cases:
    print(type(e).__name__, "str:", str(e), "| repr:", repr(e), "| args:", e.args)

e = OSError(2, "gone", "f.txt")
print(e.errno, e.strerror, e.filename, e.filename2)
print(OSError(13).strerror, OSError(5).errno, OSError().errno)
print(StopIteration(7).value, StopIteration().value)

hierarchy = [
    (BrokenPipeError, ConnectionError), (BrokenPipeError, OSError), (TimeoutError, OSError),
    (OverflowError, ArithmeticError), (ZeroDivisionError, ArithmeticError),
    (IndexError, LookupError), (KeyError, LookupError), (NotImplementedError, RuntimeError),
    (IndentationError, SyntaxError), (UnicodeError, ValueError), (FutureWarning, Warning),
    (KeyboardInterrupt, Exception), (SystemExit, Exception), (GeneratorExit, Exception),
    (StopIteration, Exception), (Exception, BaseException), (ValueError, LookupError),
]
for sub, base in hierarchy:
    print(sub.__name__, base.__name__, issubclass(sub, base))

# catching by a base class
for exc in (IndexError, KeyError, ZeroDivisionError, BrokenPipeError):
    try:
        raise exc("m")
    except (LookupError, ArithmeticError) as caught:
        print("caught", type(caught).__name__, caught)
    except OSError as caught:
        print("os", type(caught).__name__, caught)

try:
    ValueError(x=1)
except TypeError:
    print("keywords refused")
