# Text made at run time is data, not names: bin() and json.dump's writes
# build plain str objects, so their results of any length work and 10 000
# calls leave the heap as it was once collected.
import gc
import json


class Sink:
    def __init__(self):
        self.n = 0

    def write(self, s):
        self.n += len(s)


print(len(bin(2 ** 300)), bin(2 ** 300)[:6])
sink = Sink()
json.dump("x" * 300, sink)
json.dump({"k" * 400: [1.5, "v" * 260]}, sink)
print(sink.n)
print(json.loads("[12345678901234567890, 1.25e3]"))


def used():
    gc.collect()
    return gc.mem_alloc()


def bins(n):
    for i in range(n):
        bin(i * 7919 + 10 ** 6)


def dumps(n):
    s = Sink()
    for i in range(n):
        json.dump({"a": i, "b": [i, "t%d" % i]}, s)


def loads(n):
    for i in range(n):
        json.loads("[%d, %d.5]" % (i + 10 ** 6, i))


for name, work in (("bin", bins), ("json.dump", dumps), ("json.loads", loads)):
    work(100)  # anything made once (a cached method, a grown table)
    before = used()
    work(10000)
    after = used()
    print(name, "grew" if after - before > 512 else "stable")
