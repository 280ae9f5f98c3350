# property, descriptors with __get__/__set__, __set_name__, and the
# special-accessor rules.

class Temp:
    def __init__(self):
        self._c = 0
    @property
    def c(self):
        return self._c
    @c.setter
    def c(self, v):
        self._c = v
    @c.deleter
    def c(self):
        self._c = "deleted"
    @property
    def ro(self):
        return "read only"

t = Temp()
t.c = 25
print(t.c)
del t.c
print(t.c)
print(t.ro)
try:
    t.ro = 1
except AttributeError:
    print("read-only property AttributeError")

class Desc:
    def __set_name__(self, owner, name):
        self.name = name
        print("set_name", owner.__name__, name)
    def __get__(self, obj, objtype=None):
        if obj is None:
            return self
        return "get " + self.name
    def __set__(self, obj, value):
        obj.__dict__  # reading is allowed
        print("set", self.name, value)

class User:
    field = Desc()

u = User()
print(u.field)
u.field = 3

# an instance attribute hides a plain class attribute
class Shadow:
    x = "class"
s = Shadow()
s.x = "instance"
print(s.x, Shadow.x)

# adding a property to a class before any subclass exists works
class Late:
    pass
Late.p = property(lambda self: "late property")
print(Late().p)
class Sub(Late):
    pass
print(Sub().p)
