# OrderedDict({...}) with a literal is built in place, keeping the order of
# the literal.  When the name is rebound to something that does not make a
# dict, filling it is refused with TypeError instead of writing into it.
from collections import OrderedDict
d = OrderedDict({"b": 1, "a": 2, "c": 3})
print(list(d.keys()), type(d).__name__)

def OrderedDict(*a):
    return []
try:
    x = OrderedDict({"k": 1})
    print("result", x)
except TypeError:
    print("TypeError")
