# complex numbers: printing, operators and errors, over exact values.

def show(label, f):
    try:
        print(label, repr(f()))
    except Exception as e:
        print(label, type(e).__name__)

a = complex(1, 2)
b = complex(3, -4)
cases = [
    ("repr", lambda: a),
    ("repr imag only", lambda: 1j),
    ("repr neg", lambda: complex(-1, 0)),
    ("repr frac", lambda: complex(0.5, -1.5)),
    ("str", lambda: str(2j)),
    ("real", lambda: a.real),
    ("imag", lambda: a.imag),
    ("add", lambda: a + b),
    ("sub", lambda: a - b),
    ("mul", lambda: a * b),
    ("div", lambda: (a * b) / b),
    ("div real", lambda: a / 2),
    ("div imag", lambda: a / 2j),
    ("div zero", lambda: a / 0),
    ("div czero", lambda: a / complex(0, 0)),
    ("floordiv", lambda: a // b),
    ("mod", lambda: a % b),
    ("eq", lambda: a == complex(1, 2)),
    ("eq float", lambda: complex(2, 0) == 2.0),
    ("eq int", lambda: 2 == complex(2, 0)),
    ("ne", lambda: a != b),
    ("lt", lambda: a < b),
    ("neg", lambda: -a),
    ("pos", lambda: +a),
    ("abs", lambda: abs(b)),
    ("bool", lambda: bool(0j)),
    ("bool imag", lambda: bool(1j)),
    ("int + complex", lambda: 1 + a),
    ("float * complex", lambda: 2.0 * a),
    ("pow zero", lambda: 0j ** 0),
    ("pow zero pos", lambda: 0j ** 2),
    ("pow zero neg", lambda: 0j ** -1),
    ("pow zero complex", lambda: 0j ** 1j),
    ("pow", lambda: abs((1j ** 2) - (-1)) < 1e-6),
    ("hash", lambda: hash(complex(2, 0)) == hash(2)),
    ("attr store", lambda: setattr(a, "real", 1)),
]
for label, f in cases:
    show(label, f)
