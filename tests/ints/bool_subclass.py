# A subclass of bool (Python refuses one; here it is a class like any
# other): int's methods reached through it read the value as 0 or 1.
class C(bool):
    pass


for v in (0, 1):
    c = C(v)
    print(c.bit_length(), c.to_bytes(2, "little"), c.to_bytes(1, "big", signed=True), c + 1, int(c))
