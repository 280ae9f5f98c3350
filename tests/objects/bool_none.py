# bool, None, Ellipsis and NotImplemented: printing, arithmetic, truth,
# hashing and their types.
print(isinstance(False, int), issubclass(bool, int), type(True).__name__, type(None).__name__)
print(True + True, True * 3, -True, ~False, True & 1, True | False, True ^ True, False ^ True)
print(type(True & False).__name__, type(True & 1).__name__, type(True + False).__name__)
print(hash(True), hash(False), int(True), float(True), abs(True), True / 2, 7 // True, 2 ** True)
print(True == 1, False == 0, True != 1, True is True, True < 2, False > -1, 1.0 == True)
print(bool(), bool([]), bool([0]), bool(0.0), bool(""), bool("0"), bool(None), bool(Ellipsis))
print({True: "a", 1: "b"}, {None: 1}[None], hash(None) == hash(None))
print(None, repr(None), str(None), Ellipsis, ..., NotImplemented, ... is Ellipsis)
print(None == None, None != 0, None is None, Ellipsis == Ellipsis)
print(type(None)() is None, bool(1), bool(-1), bool(2 ** 40))
for bad in (lambda: type(None)(1), lambda: bool(1, 2), lambda: None < 1, lambda: len(None)):
    try:
        bad()
    except TypeError:
        print("TypeError")


class Empty:
    pass


class Sized:
    def __len__(self):
        return 0


print(bool(Empty()), bool(Sized()), not Sized(), not Empty())
