# Names looked up again and again in long insertion-ordered tables (an
# OrderedDict of interned keys, keyword arguments, the builtins) while the
# tables change: entries move, leave and come back, and the same names are
# found in other tables of the same shape.
from collections import OrderedDict

names = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta",
         "iota", "kappa", "lam", "mu", "nu", "xi", "omicron", "pi", "rho",
         "sigma", "tau", "upsilon", "phi", "chi", "psi", "omega"]
od = OrderedDict()
for i, n in enumerate(names):
    od[n] = i
out = []
for round in range(6):
    out.append((od["omega"], od["alpha"], od.get("psi"), "tau" in od, od.get("nope")))
    od.move_to_end("alpha")
    od.move_to_end("omega", last=False)
    od.pop("psi" if round % 2 == 0 else "chi", None)
    if round % 2 == 1:
        od["psi"] = round * 100
        od["chi"] = round * 10
    od.pop(next(iter(od)))
    od["omega"] = round
print("ordered", out)
print("ordered keys", list(od)[:6], len(od))

other = OrderedDict((n, n.upper()) for n in reversed(names))
print("other", other["omega"], other["alpha"], other.get("psi"))


def many(**kw):
    return kw["k19"], kw["k0"], kw.get("k10"), kw.get("k99"), len(kw)


for order in (range(20), reversed(range(20)), list(range(0, 20, 2)) + list(range(1, 20, 2))):
    kw = {"k" + str(i): i * 3 for i in order}
    print("kwargs", many(**kw))
print("kwargs direct", many(k0=1, k1=2, k2=3, k3=4, k4=5, k5=6, k6=7, k7=8, k8=9, k9=10,
                            k10=11, k11=12, k12=13, k13=14, k14=15, k15=16, k16=17, k17=18,
                            k18=19, k19=20))

# builtins found again after a global of the same name comes and goes
def lengths():
    return len("abc"), abs(-3), min(4, 2), max(1, 9)


print("builtins", lengths())
len = lambda x: -1
abs = lambda x: -2
print("shadowed", lengths())
del len
del abs
print("back", lengths(), sum(range(10)), sorted({3, 1, 2}))
