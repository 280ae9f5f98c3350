# Literals as the lexer reads them: joined strings, escapes, raw and bytes
# literals, f-strings rewritten into format calls, numbers with prefixes
# and underscores, line joining and the layout rule.

print("a" 'b', "x" "y" 'z')
print(len("a\
b"), "tab\there", "nl\\n", repr("\x41\101\u00e9\U0001F600"))
print(repr('\q'), repr(r'\''), repr(r'\n'), repr(b'\u1234'), len(b'\u1234'))
print(repr(b'\x00\xff\377'), repr(rb'\x00'), repr(br'\\'))
print(repr('''a
b'''), repr("""x"y"z"""), repr('it''s'))
x, y, d = 5, "s", {":": 7, "k": 1}
print(f"{x}", f"a{x}b{y!r:>4}c", f'{x=}', f"{x:03d}", f"{{x}}")
print(f"{d[':']}", f"{x + 1}" "plain", "plain" f"{x}", f"{x!s}", f"{3 != 4}")
print(f"""{x
+ 1}""", f"{'nested' if x else 'no'}")
print(1_000_000, 0x_ff, 0XfF, 0o17, 0B101, 00, 0.5e1, .25, 1e-2, 1_0.5)
print(type(1j).__name__ if True else 0, 10 // 3, 2 ** -1, 1 << 40)
print(__debug__, ..., None, True, False)
total = (1 +
         2
         + 3)
items = [
    1,
    2,
]
print(total, items, sorted({1: 2,
                            3: 4}.items()))
if x:
    if y:
        print("nested")
	# a comment with a tab
    print("back")
print("end"); print("same line")
w = 8
pi = 3.14159
print(f"[{pi:{w}.2f}]", f"{pi!r:>{w}}", f"{'q':^5}", f"{w}{w}", f"{w}" f"{w}")
