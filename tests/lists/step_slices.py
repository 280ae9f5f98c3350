# Where this system deliberately does less than the reference Python: slices with a
# step other than 1 on tuples and in list assignment, signed from_bytes,
# and key functions that run at every comparison instead of once per item.

def attempt(text, fn):
    try:
        print(text, "->", fn())
    except Exception as e:
        print(text, "->", type(e).__name__)


def assign_step():
    a = [1, 2, 3, 4]
    a[::2] = [0, 0]
    return a


def del_step():
    a = [1, 2, 3, 4]
    del a[::2]
    return a


attempt("tuple step slice", lambda: (1, 2, 3)[::2])
attempt("tuple reverse slice", lambda: (1, 2, 3)[::-1])
attempt("tuple step-1 slice", lambda: (1, 2, 3)[0:2:1])
attempt("list step assignment", assign_step)
attempt("list step deletion", del_step)
attempt("list step load", lambda: [1, 2, 3, 4][::2])
attempt("signed from_bytes", lambda: int.from_bytes(b"\xff", "big", signed=True))
calls = []


def key(x):
    calls.append(x)
    return x


a = [5, 3, 1, 4, 2]
a.sort(key=key)
print("sorted with key ->", a)
print("key ran more than once per item ->", len(calls) > len(a))
