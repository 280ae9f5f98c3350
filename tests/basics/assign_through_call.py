# Assignment targets reached through calls (a.f().x = v, a.f()[i] += v):
# the call is made once, with its arguments, before the store.
class V:
    def __init__(self): self.x = 0; self.items = [0, 0]
class C:
    def __init__(self): self.v = V()
    def out(self, k=1): return self.v
    def get(self, *a, **kw): return self.v.items
c = C()
c.out().x = 5
c.out(k=2).x += 3
c.get(1, 2, z=3)[0] = 7
c.get()[1] += 2
c.out().v2 = c.out().x
print(c.v.x, c.v.items, c.v.v2)
