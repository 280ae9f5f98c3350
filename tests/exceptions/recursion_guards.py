# Printing and comparing structures deeper than the native stack allows
# raise RuntimeError (the stack check), and the system stays usable.
deep = []
for i in range(2000):
    deep = [deep]
try:
    repr(deep)
except RuntimeError:
    print("RuntimeError from repr")
del deep

a = []
a.append(a)
b = []
b.append(b)
try:
    print(a == b)
except RuntimeError:
    print("RuntimeError from ==")
try:
    print(a != b)
except RuntimeError:
    print("RuntimeError from !=")
print(a is a, a == a)  # identity answers without recursing

t1 = (1,)
t2 = (1,)
for i in range(2000):
    t1 = (t1,)
    t2 = (t2,)
try:
    print(t1 == t2)
except RuntimeError:
    print("RuntimeError from tuple ==")
print("still running", [1, [2]] == [1, [2]])
