# OrderedDict({...}) fills the new mapping directly, keeping the display's
# order; when the name is rebound to something that is not a mapping the
# direct store is refused with TypeError instead of writing into it.
from collections import OrderedDict
d = OrderedDict({"b": 1, "a": 2, "c": 3})
print(list(d.keys()), list(d.values()))
print(len(OrderedDict({})), list(OrderedDict({"z": 0}).items()))
print(list(OrderedDict({"x": 1, "y": 2}).keys())[::-1])
print(list(OrderedDict([("q", 1)]).keys()))
OrderedDict = list
try:
    OrderedDict({1: 2})
    print("no error")
except TypeError:
    print("TypeError")
