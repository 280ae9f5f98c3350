# Dict- and attribute-heavy code: records counted by key, objects with many
# attributes updated through methods inherited two levels up.
import sys

# The work grows linearly with SCALE (the first argument; fractions for
# instruction counts).
SCALE = float(sys.argv[1]) if len(sys.argv) > 1 else 1.0


def scaled(n):
    return max(1, round(n * SCALE))


class Base:
    def touch(self, k):
        self.hits += 1
        self.last = k
        return self.hits


class Middle(Base):
    pass


class Record(Middle):
    def __init__(self, name):
        self.name = name
        self.hits = 0
        self.last = None
        self.total = 0


def work(n):
    counts = {}
    records = {}
    words = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"]
    for i in range(n):
        w = words[i % 8] + str(i % 50)
        counts[w] = counts.get(w, 0) + 1
        r = records.get(w)
        if r is None:
            r = records[w] = Record(w)
        r.touch(i)
        r.total += i & 7
    return len(counts) + sum(r.hits + r.total for r in records.values())


total = 0
for _ in range(scaled(30)):
    total += work(40000)
print("dictattr", total)
