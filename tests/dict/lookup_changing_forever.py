# A key whose __eq__ empties and refills the dict or set on every call
# would make a lookup start again for ever: after many restarts it stops
# with RuntimeError instead.
class K:
    calls = 0

    box = None  # the container every comparison changes

    def __hash__(self):
        return 7

    def __eq__(self, other):
        K.calls += 1
        c = K.box
        if c is not None:
            c.clear()
            if isinstance(c, dict):
                c[K()] = 1
            else:
                c.add(K())
        return False


for make in (set, dict):
    c = make()
    if make is dict:
        c[K()] = 1
    else:
        c.add(K())
    K.calls = 0
    K.box = c
    try:
        print(K() in c)
    except RuntimeError as e:
        print(make.__name__, "RuntimeError:", e, K.calls > 100)
    # the container is still usable
    K.box = None
    print(len(c), K() in c)
