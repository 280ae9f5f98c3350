# A class that defines __setattr__ / __delattr__ sees every store and delete,
# and finishes them through super() or object.
class W:
    def __setattr__(self, k, v):
        print("setattr", k, v)
        super().__setattr__(k, v * 2)
    def __delattr__(self, k):
        print("delattr", k)
        object.__delattr__(self, k)
w = W()
w.a = 1
print(w.a)
del w.a
print(hasattr(w, "a"))
class V(W):
    pass
v = V()
v.b = 3
print(v.b)
