# float() and complex() of number texts, and the literal forms.

def show(label, f):
    try:
        print(label, repr(f()))
    except Exception as e:
        print(label, type(e).__name__)

texts = [
    "1.5", " -2.25 ", "+.5", "5.", "1_000.5", "1e3", "1E-2", "2.5e+2",
    "inf", "-Infinity", " +INF ", "nan", "-nan", "infx", "in",
    "", " ", "-", "1e", "1e+", "1ex", "1e5x", "1.2.3", ".", "e5",
    "1__0", "_1", "1_", "1_.5", "1._5", "0x10", "1 2", "1.5j",
    "0000.25", "1" + "0" * 30, "0." + "0" * 4 + "1",
]
for t in texts:
    show("float(%r)" % t, lambda: float(t))

show("float()", lambda: float())
show("float(bytes)", lambda: float(b"1.5"))
show("float(bytearray)", lambda: float(bytearray(b"-0.5")))
show("float(int)", lambda: float(3))
show("float(bool)", lambda: float(True))
show("float(float)", lambda: float(2.5))
show("float(list)", lambda: float([1]))
show("float(2 args)", lambda: float("1", "2"))

ctexts = ["1+2j", "1 + 2j", "-1.5-2J", "j", "-j", "2j", " 3 ", "1+2", "1+j", "j+1",
          "", "1j+2j", "1+2jx", "inf+nanj", "1e1+1e1j"]
for t in ctexts:
    show("complex(%r)" % t, lambda: complex(t))
show("complex()", lambda: complex())
show("complex(1, 2)", lambda: complex(1, 2))
show("complex(1, 2j)", lambda: complex(1, 2j))
show("complex(1j, 1j)", lambda: complex(1j, 1j))
show("complex(2.5)", lambda: complex(2.5))
show("complex(bytes)", lambda: complex(b"1"))
show("complex(3 args)", lambda: complex(1, 2, 3))

print(1_000.5, 1e3, .25, 5., 1.5j, 0x10, 0o17, 0b101, 1_000)
