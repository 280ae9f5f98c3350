# dir() lists attributes; help() prints namespaces.
class P:
    a = 1

    def m(self):
        pass


d = dir(P())
print("a" in d, "m" in d)
print("append" in dir([]), "keys" in dir({}))
import sys
print("exit" in dir(sys))
