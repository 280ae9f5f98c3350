# Sets under many additions and removals of small ints, interned and built
# strings and floats equal to ints: membership and contents stay right
# through deleted slots and growth.
seed = 12345


def rnd(n):
    global seed
    seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
    return seed % n


keys = list(range(-5, 40)) + ["a", "b", "name", "".join(["na", "me"]), "x" + str(7)] + [1.0, 2.5, 3.0]
for trial in range(4):
    s = set()
    for step in range(600):
        k = keys[rnd(len(keys))]
        if rnd(3) == 0:
            s.discard(k)
        else:
            s.add(k)
        probe = keys[rnd(len(keys))]
        if (probe in s) != any(probe == e for e in s):
            print("membership differs", trial, step, probe)
    print(trial, len(s), sorted(str(e) for e in s))
