# Thousands of distinct attribute names made at run time: stored, read back,
# tested, deleted, and reached again through differently built strings.
class C:
    pass

o = C()
N = 1500
for i in range(N):
    setattr(o, "attr_%d" % i, i)
print(sum(getattr(o, "attr_" + str(i)) for i in range(N)))
print(hasattr(o, "attr_1499"), hasattr(o, "attr_1500"), hasattr(o, "attr_"), hasattr(o, "attr_14990"))
print(o.attr_0, o.attr_777, o.attr_1499)
for i in range(0, N, 2):
    delattr(o, "attr_%d" % i)
print(sum(1 for i in range(N) if hasattr(o, "attr_%d" % i)))
try:
    o.attr_2
except AttributeError:
    print("AttributeError")
# names on a class are shared by its instances
for i in range(300):
    setattr(C, "cls_%d" % i, -i)
p = C()
print(p.cls_299, getattr(p, "cls_" + "150"), hasattr(p, "attr_1"), hasattr(o, "cls_3"))
print(len([n for n in dir(o) if n.startswith("attr_")]))
