# Classes and method calls.
class Vec:
    def __init__(self, x, y):
        self.x = x
        self.y = y

    def add(self, other):
        return Vec(self.x + other.x, self.y + other.y)

    def dot(self, other):
        return self.x * other.x + self.y * other.y


class Counter:
    def __init__(self):
        self.n = 0

    def bump(self, k):
        self.n += k
        return self


v = Vec(0, 0)
c = Counter()
for i in range(30000):
    v = v.add(Vec(i % 7, i % 11))
    c.bump(v.dot(Vec(1, -1)) % 5)
print(v.x, v.y, c.n)
