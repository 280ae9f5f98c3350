# JSON encoding and decoding of nested data: records with lists, strings,
# numbers, booleans and nulls.
import sys
import json

# The work grows linearly with SCALE (the first argument; fractions for
# instruction counts).
SCALE = float(sys.argv[1]) if len(sys.argv) > 1 else 1.0


def scaled(n):
    return max(1, round(n * SCALE))


def make(n):
    return [{"id": i, "name": "user%d" % i, "active": i % 3 == 0, "score": i * 7 % 101,
             "tags": ["t%d" % (i % 5), "group", "x" * (i % 7)], "parent": None if i % 4 else i // 4,
             "address": {"street": "%d Main Street" % i, "city": "Springfield", "zip": "%05d" % i}}
            for i in range(n)]


data = make(scaled(24000))
total = 0
for _ in range(1):
    text = json.dumps(data)
    back = json.loads(text)
    total += len(text) + len(back) + back[-1]["score"]
print("json", total)
