# The messages of unpacking errors: the count found when there are too few,
# the count expected when there are too many, for every kind of sequence.


class Seq(list):
    pass


def unpack(seq, n):
    try:
        if n == 2:
            a, b = seq
            return a, b
        a, b, c = seq
        return a, b, c
    except Exception as e:
        return "%s: %s" % (type(e).__name__, e)


for seq in [(1, 2), [1, 2], (1,), [1, 2, 3], (), [], "ab", "abcd", range(2), Seq([1, 2, 3, 4]), (1, 2, 3, 4, 5)]:
    print(repr(seq), unpack(seq, 2), unpack(seq, 3))
print("iterator", unpack(iter([1]), 2), unpack(iter([1, 2, 3, 4]), 3))
print("not iterable", unpack(5, 2))
