# Sorting, and list methods whose callbacks change the list they work on.

def attempt(text, fn):
    try:
        print(text, "->", fn())
    except Exception as e:
        print(text, "->", type(e).__name__)


def sorted_copy(a, **kw):
    b = list(a)
    b.sort(**kw)
    return b


attempt("sort", lambda: sorted_copy([3, 1, 2]))
attempt("sort reverse", lambda: sorted_copy([3, 1, 2], reverse=True))
attempt("sort key", lambda: sorted_copy(["bb", "a", "ccc"], key=len))
attempt("sort key reverse", lambda: sorted_copy([-3, 1, -2], key=abs, reverse=True))
attempt("sort strings", lambda: sorted_copy(["b", "A", "a", "B"]))
attempt("sort mixed numbers", lambda: sorted_copy([2.5, 1, -3, 2 ** 40, 0.5]))
attempt("sort tuples", lambda: sorted_copy([(2, 'b'), (1, 'z'), (2, 'a')]))
attempt("sort empty and one", lambda: (sorted_copy([]), sorted_copy([7])))
attempt("sort unorderable", lambda: sorted_copy([1, 'a']))
attempt("sort positional", lambda: [1].sort(len))
attempt("sorted builtin", lambda: (sorted([3, 1, 2]), sorted("cab"), sorted([1, 2, 3], reverse=True)))
# stable: items with equal keys keep their order, also reversed
pairs = [(i % 3, i) for i in range(12)]
attempt("stable", lambda: sorted_copy(pairs, key=lambda p: p[0]))
attempt("stable reverse", lambda: sorted_copy(pairs, key=lambda p: p[0], reverse=True))
# as large as the board's heap allows
big = list(range(5000))
big.sort()
print("sorted 5000 ->", big[:3], big[-3:], all(big[i] < big[i + 1] for i in range(len(big) - 1)))
big.sort(reverse=True)
print("reversed 5000 ->", big[:3], big[-3:])
zigzag = [(i * 7919) % 1000 for i in range(3000)]
zigzag.sort()
print("patterned ->", zigzag[:5], zigzag[-5:])

# a comparison that changes the list while it is sorted
victim = [5, 3, 9, 1]


class Grow:
    def __init__(self, v):
        self.v = v

    def __lt__(self, other):
        victim.append(0)
        return self.v < other.v

    def __repr__(self):
        return "G%d" % self.v


victim = [Grow(5), Grow(3), Grow(9), Grow(1)]
try:
    victim.sort()
    print("grown during sort -> no error")
except ValueError:
    print("grown during sort -> ValueError")
print("after ->", victim)


def clearing_key(x):
    victim2.clear()
    return x


victim2 = [4, 2, 3]
try:
    victim2.sort(key=clearing_key)
    print("cleared during sort -> no error")
except ValueError:
    print("cleared during sort -> ValueError")
print("after ->", victim2)


class Shrinker:
    def __init__(self, target):
        self.target = target

    def __eq__(self, other):
        del self.target[:]
        return False


shrunk = [1, 2, 3]
attempt("count while shrinking", lambda: shrunk.count(Shrinker(shrunk)))
shrunk = [1, 2, 3]
attempt("index while shrinking", lambda: shrunk.index(Shrinker(shrunk)))
shrunk = [1, 2, 3]
attempt("remove while shrinking", lambda: shrunk.remove(Shrinker(shrunk)))
shrunk = [1, 2, 3]
attempt("in while shrinking", lambda: Shrinker(shrunk) in shrunk)
left = [1, 2, 3]
attempt("compare while shrinking", lambda: [Shrinker(left), 2] == [1, 2])
attempt("list after", lambda: left)


class Raiser:
    def __lt__(self, other):
        raise KeyError("no order")


r = [3, Raiser(), 1]
attempt("sort that raises", lambda: r.sort())
attempt("items kept", lambda: (len(r), r[0], r[2]))
