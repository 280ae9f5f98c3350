# Tuples, ranges and slice objects.

def attempt(text, fn):
    try:
        print(text, "->", fn())
    except Exception as e:
        print(text, "->", type(e).__name__)


t = (1, 2, 3)
attempt("repr", lambda: (repr((1,)), repr(()), repr((1, (2,), [3])), str(('a', None))))
attempt("index and slices", lambda: (t[0], t[-1], t[1:], t[:-1], t[-100:100], t[2:1]))
attempt("index error", lambda: t[3])
def store_item():
    t[0] = 1


attempt("store", store_item)
attempt("operators", lambda: (t + (4,), t * 2, 2 * t, (1,) * 0, t * -1, () + ()))
attempt("add list", lambda: t + [4])
attempt("comparisons", lambda: (t < (1, 2, 4), t == (1, 2, 3), t != (1, 2), (1, 2) < t, t >= t, (2,) > t))
attempt("compare with list", lambda: t < [1, 2, 3])
attempt("equal to list", lambda: t == [1, 2, 3])
attempt("count and index", lambda: ((1, 2, 1).count(1), (1, 2, 1).index(1, 1), (1, 2, 1).index(2, -2)))
attempt("index absent", lambda: t.index(9))
attempt("tuple()", lambda: (tuple(), tuple([1, 2]), tuple(range(3)), tuple("ab"), tuple(t) is t))
attempt("hash equal tuples", lambda: hash((1, 2, (3, 'a'))) == hash((1, 2, (3, 'a'))))
attempt("hash with a list", lambda: hash((1, [2])))
attempt("tuples as keys", lambda: {(1, 2): 'x', (1, (2,)): 'y'}[(1, (2,))])
attempt("unpack", lambda: [a + b for a, b in ((1, 2), (3, 4))])
attempt("len and truth", lambda: (len(t), bool(()), bool((0,))))

attempt("range repr", lambda: (repr(range(5)), repr(range(0, 5, 2)), repr(range(5, 0, -1))))
attempt("range lengths", lambda: (len(range(10, 0, -3)), len(range(5, 0)), len(range(0, 10, 3)), len(range(-5, 5, 4))))
attempt("range items", lambda: (list(range(10, 0, -3)), list(range(-3)), list(range(1, 7, 2))))
attempt("range index", lambda: (range(0, 10, 3)[1], range(0, 10, 3)[-1], range(10, 0, -3)[2]))
attempt("range index error", lambda: range(3)[3])
attempt("range slices", lambda: (range(0, 10, 3)[1:3], range(10)[::-1], range(10)[2:8:2], range(5)[10:]))
attempt("range attributes", lambda: (range(1, 9, 2).start, range(1, 9, 2).stop, range(1, 9, 2).step))
attempt("range step 0", lambda: range(1, 2, 0))
attempt("range of float", lambda: range(1.5))
attempt("range truth", lambda: (bool(range(0)), bool(range(-1, 0))))
attempt("range membership", lambda: (3 in range(5), 5 in range(5), 4 in range(0, 10, 2)))
attempt("range keyword", lambda: range(stop=3))

attempt("slice repr", lambda: (repr(slice(5)), repr(slice(1, 5)), repr(slice(None, None, -1))))
attempt("slice attributes", lambda: (slice(1, 5, 2).start, slice(1, 5, 2).stop, slice(1, 5, 2).step, slice(3).start))
attempt("indices", lambda: (slice(None, None, -1).indices(5), slice(1, 100).indices(3), slice(-2, None).indices(5),
                            slice(10, -10, -3).indices(7), slice(None).indices(0)))
attempt("indices step 0", lambda: slice(None, None, 0).indices(3))
attempt("slice objects as indices", lambda: ([1, 2, 3, 4][slice(1, 3)], (1, 2, 3)[slice(None, 2)], range(9)[slice(2, None, 3)]))
