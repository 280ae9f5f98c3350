# Self-documenting f-string fields: the expression's text with its spacing,
# then the value (repr unless a conversion or a format is given).
x = 3.14159
a, b = 2, 5
name = "Zo"
print(f'{x = }')
print(f'{a+b=}')
print(f'{x = :.2f}')
print(f'{name=!s}')
print(f'{name=}')
print(f'{name = !r:>6}')
print(f'{a=} and {b=}')
print(f'{a == b}')
print(f'{a != b=}')
print(f'{[a, b]=}')
print(f'{ a = }')
print(f'{a=:5}|')
print(f'{x=:{a}.{b}}')
d = {"k": [1, 2]}
print(f'{d["k"]=}', f"{d['k'][0] = }", f'{len(d)=:03d}')
print(f'{"{}"=}', f'{ {"a": 1}["a"] =}')
class P:
    def __repr__(self):
        return "P()"
    def __str__(self):
        return "a P"
p = P()
print(f'{p=}', f'{p=!s}', f'{p=!r}', f'{p = !s:>6}')
for src in ("f'{x=!z}'", "f'{=}'", "f'{x=:}'", "f'{}'", "f'{ }'"):
    try:
        print(src, eval(src))
    except SyntaxError:
        print(src, "SyntaxError")
    except (ValueError, TypeError) as e:
        print(src, type(e).__name__)
