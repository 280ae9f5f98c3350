# Method lookup through several bases is depth first, left to right: a name
# defined in a shared base is found there before a later base is searched.
# (This system does not linearise bases, so the expected output differs
# from a C3 method resolution order.)

class A:
    who = "A"
    def g(self):
        return "A.g"
class B(A):
    pass
class C(A):
    who = "C"
    def g(self):
        return "C.g"
    def only_c(self):
        return "C.only_c"
class D(B, C):
    pass

d = D()
print(d.g(), d.who, D.who, d.only_c())
