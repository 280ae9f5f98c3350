# Keys whose __eq__ changes the dict or set being searched: the lookup
# starts again and finishes once the changes stop.
class K:
    changes = 0
    box = None  # the container every comparison changes

    def __hash__(self):
        return 7

    def __eq__(self, other):
        c = K.box
        if c is not None and K.changes > 0:
            K.changes -= 1
            # empty the container and put a fresh colliding key back
            c.clear()
            if isinstance(c, dict):
                c[K()] = 1
            else:
                c.add(K())
        return False


for make in (set, dict):
    for rounds in (1, 5, 50):
        c = make()
        if make is dict:
            c[K()] = 1
        else:
            c.add(K())
        K.changes = rounds
        K.box = c
        probe = K()
        print(make.__name__, rounds, probe in c, len(c), K.changes)

# removal and insertion through a changing comparison
d = {K(): 1}
K.changes = 3
K.box = d
probe = K()
d[probe] = 2
print(len(d), d[probe], K.changes)
s = {K()}
K.changes = 3
K.box = s
probe = K()
s.discard(probe)
print(len(s), K.changes)
