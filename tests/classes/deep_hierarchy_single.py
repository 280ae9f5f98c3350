# Long single-inheritance chains made at run time, and exceptions raised
# through one.  Each chain fills most of the board's RAM, so each test file
# builds one kind (the mixin chain lives in deep_hierarchy.py).
class M:
    tag = "mixin"


class Root:
    x = 1

    def hello(self):
        return "hello"


def single_chain():
    B = Root
    for i in range(1500):
        B = type("B", (B,), {})
    b = B()
    b.y = 2
    print(b.x, b.y, b.hello(), isinstance(b, Root), issubclass(B, Root), issubclass(Root, B))


single_chain()
