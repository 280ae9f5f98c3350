# __context__ and __cause__ set by raise, raise from, and errors inside
# except clauses.

def ctx_of(fn):
    try:
        fn()
    except Exception as e:
        c = e.__context__
        k = e.__cause__
        return (type(e).__name__,
                None if c is None else type(c).__name__,
                None if k is None else type(k).__name__,
                e.__suppress_context__)

def raise_in_except():
    try:
        raise KeyError(1)
    except KeyError:
        raise ValueError(2)

def raise_from():
    try:
        raise KeyError(1)
    except KeyError as e:
        raise ValueError(2) from e

def raise_from_none():
    try:
        raise KeyError(1)
    except KeyError:
        raise ValueError(2) from None

def call_in_except():
    try:
        [][1]
    except IndexError:
        int("x")

def helper_sets_context():
    try:
        raise OSError
    except OSError:
        raise TypeError("from helper")

def kept_context():
    # the context set inside the callee's except clause is kept while the
    # error passes through this frame's except clause
    try:
        raise KeyError
    except KeyError:
        helper_sets_context()

def no_context():
    raise ValueError

for fn in (raise_in_except, raise_from, raise_from_none, call_in_except, kept_context, no_context):
    print(fn.__name__, ctx_of(fn))

# raise with a class, an instance, and something that is not an exception
for thing in (ValueError, ValueError("v"), 5):
    try:
        raise thing
    except Exception as e:
        print("raise", type(e).__name__)

# a user exception class keeps cause and context in its native part
class MyErr(Exception):
    pass
try:
    try:
        raise KeyError("k")
    except KeyError as e:
        raise MyErr("m") from e
except MyErr as m:
    print("user class", type(m.__cause__).__name__, type(m.__context__).__name__, m.__suppress_context__, m.args)
