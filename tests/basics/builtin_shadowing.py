# Built-in names read in a loop stay right when a global of the same name
# appears, goes again, or the built-in itself is replaced.
import builtins


def lengths():
    return [len("abc") for _ in range(3)]


print(lengths())
len = lambda s: -1
print(lengths())
del len
print(lengths())
original = builtins.len
builtins.len = lambda s: 99
print(lengths())
builtins.len = lambda s: 98
print(lengths())
builtins.len = original
print(lengths())
g = globals()
g["len"] = lambda s: 7
print(lengths())
g.pop("len")
print(lengths())
g["len"] = lambda s: 6
g.popitem() if list(g)[-1] == "len" else g.pop("len")
print(lengths())


def missing():
    return undefined_name


for _ in range(2):
    try:
        missing()
    except NameError:
        print("NameError")
undefined_name = 5
print(missing())
