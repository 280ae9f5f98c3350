# Subscripted classes in expressions (type hints outside annotations): an
# alias that prints as Python prints it and makes instances when called.
import collections
class Node:
    pass
class Box:
    def __class_getitem__(cls, item):
        return ("Box of", item)
T = float
for a in (list[int], dict[str, list[int]], tuple[int, ...], type[T], set[float], frozenset[str],
          tuple[()], dict[str, "Node"], collections.deque[int], collections.OrderedDict[str, int]):
    print(a, repr(a))
print(list[int]("ab"), dict[str, int](a=1), tuple[int, ...]([1, 2]), set[int]())
print(list[int] == list[int], list[int] == list[str], list[int] == list, hash(list[int]) == hash(list[int]))
print(list[int].__origin__, dict[str, int].__args__, list[int].__args__)
print(Box[int], list[Node] == list[Node], list[Node].__args__[0] is Node)
class IntList(list[int]):
    pass
il = IntList([3, 1, 2])
il.sort()
print(il, isinstance(il, list), IntList.__bases__)
one = 1
for bad in (lambda: int[str], lambda: str[int], lambda: one[0]):
    try:
        bad()
    except TypeError:
        print("TypeError")
def f(x: list[int]) -> dict[str, int]:
    return {str(v): v for v in x}
print(f([1, 2]))
