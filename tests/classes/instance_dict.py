# Assigning a dict to an instance's __dict__ makes it the instance's
# attribute table: the shared-state pattern works, and nothing is split
# between the dict and a shadow table.
class Borg:
    _shared = {}

    def __init__(self):
        self.__dict__ = self._shared


a = Borg()
b = Borg()
a.x = 1
print(b.x, a.__dict__ is b.__dict__, a.__dict__ is Borg._shared, sorted(Borg._shared))
b.y = "why"
print(a.y, sorted(a.__dict__.items()))
Borg._shared["z"] = 3
print(a.z, b.z, hasattr(a, "w"))
del a.x
print(hasattr(b, "x"), sorted(Borg._shared))


class Greeter:
    def greet(self):
        return "class method"


g = Greeter()
g.old = 1
d = {"greet": lambda: "from the dict", "v": 5}
g.__dict__ = d
print(g.greet(), g.v, hasattr(g, "old"), g.__dict__ is d)
g.v += 1
print(d["v"])
try:
    g.__dict__ = [1, 2]
except TypeError:
    print("TypeError")
del g.__dict__
print(hasattr(g, "v"), g.greet(), d["v"])
g.w = 7
print(g.w, "w" in d)


class Hooked:
    def __setattr__(self, name, value):
        object.__setattr__(self, name, value)


h = Hooked()
state = {"k": "v"}
h.__dict__ = state
h.n = 2
print(h.k, state["n"], getattr(h, "n"), h.__dict__ is state)
