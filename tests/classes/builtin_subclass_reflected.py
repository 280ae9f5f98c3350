# Arithmetic with an instance of a built-in subclass on the right: the left
# operand's built-in operation takes the subclass instance's built-in part,
# unless the subclass defines the reflected method.


class MyInt(int):
    pass


class MyFloat(float):
    pass


class MyList(list):
    pass


class MyStr(str):
    pass


class RInt(int):
    def __radd__(self, other):
        return "radd %r" % (other,)


class NotImpl(int):
    def __radd__(self, other):
        return NotImplemented


cases = [
    lambda: 1 + MyInt(3),
    lambda: 2 * MyInt(3),
    lambda: 10 - MyInt(3),
    lambda: 7 // MyInt(2),
    lambda: 7 % MyInt(4),
    lambda: 2 ** MyInt(5),
    lambda: 6 & MyInt(3),
    lambda: 1 << MyInt(4),
    lambda: 2 ** 70 + MyInt(1),
    lambda: 1.5 + MyFloat(2.0),
    lambda: 1 + MyFloat(2.0),
    lambda: [1] + MyList([2, 3]),
    lambda: "a" + MyStr("b"),
    lambda: MyInt(3) + 1,
    lambda: 1 + RInt(3),
    lambda: 1 + NotImpl(3),
    lambda: "a" + MyInt(3),
    lambda: [1] + MyInt(3),
    lambda: None + MyList([]),
]
for i, f in enumerate(cases):
    try:
        r = f()
        print(i, type(r).__name__, r)
    except TypeError:
        print(i, "TypeError")
