# An exception class whose __new__ returns something that is not an
# exception: raising the class, or throwing it into a generator, is a
# TypeError, never a crash in the traceback machinery.
class E(Exception):
    def __new__(cls, *args):
        return 5


class F(Exception):
    def __new__(cls, *args):
        return "not an exception"


def gen():
    yield 1
    yield 2


def attempt(label, action):
    try:
        action()
    except TypeError:
        print(label, "TypeError")
    except BaseException as e:
        print(label, "other", type(e).__name__)
    else:
        print(label, "no error")


def raise_class(c):
    raise c


def raise_instance(c):
    raise c()


def raise_from(c):
    raise ValueError from c


def throw(c):
    g = gen()
    next(g)
    g.throw(c)


for cls in (E, F):
    for action in (raise_class, raise_instance, throw):
        attempt(cls.__name__ + " " + action.__name__, lambda: action(cls))

# a sound class still raises as itself afterwards
try:
    raise KeyError
except KeyError as e:
    print("KeyError", repr(e))
