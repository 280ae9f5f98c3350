# Long single-inheritance chains made at run time, and exceptions raised
# through one.  Each chain fills most of the board's RAM, so each test file
# builds one kind (the mixin chain lives in deep_hierarchy.py).
class M:
    tag = "mixin"


class Root:
    x = 1

    def hello(self):
        return "hello"


def exception_chain():
    # raised and caught through a deep chain
    E = ValueError
    for i in range(1500):
        E = type("E", (E, M), {})
    try:
        raise E("deep")
    except ValueError as e:
        print("caught", e, e.tag, isinstance(e, M))


exception_chain()
