# Containers that contain themselves print their inner occurrence as [...].
a = [1]
a.append(a)
print(a, str(a), repr([a, a]))
b = [a, 2]
a.append(b)
print(a)
t = ([],)
t[0].append(t)
print(t)
d = [[1, [2, [3]]]]
print(d)
class Bad:
    def __repr__(self):
        raise ValueError
c = [1, Bad()]
c.append(c)
try:
    r = repr(c)
except ValueError:
    print("ValueError")
print(c[:1], [c[0]])
e = []
e.append(e)
print(e)
