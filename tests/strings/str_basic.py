# str: creation, length and indexing by characters, slicing, iteration,
# operators and repr quoting.

def t(f):
    try:
        print(repr(f()))
    except Exception as e:
        print("UnicodeError" if isinstance(e, UnicodeError) else type(e).__name__)

# a text built at run time that equals a built-in name is the same object
s = "app" + "end"
print(s is "append", s == "append", hash(s) == hash("append"))

# length and indexing count characters, not bytes
u = "\u20ac\u00e9x"          # three-byte, two-byte, one-byte characters
print(len(u), len(u.encode()), u[0], u[1], u[2], u[-1], u[-3])
t(lambda: u[3])
t(lambda: u[-4])
t(lambda: u["0"])
t(lambda: "\u20ac\u20ac"[-3])
print(len("\u20ac\u20ac"), "\u20ac\u20ac"[0] == "\u20ac")

# slices
w = "h\u00e9llo w\u00f6rld"
for a, b in [(0, 3), (-10, 10), (2, None), (None, -2), (5, 2), (-100, 100), (3, 3)]:
    print(a, b, repr(w[a:b]))
print(repr("abcde"[-100:100]), repr(""[0:5]))

# iteration yields one-character strings
print(list("a\u00e9\u20ac\U0001f600"))
print([c for c in ""])

# operators
print("ab" + "cd", "ab" * 3, 3 * "ab", "ab" * 0, "ab" * -2, "" * 5)
print("a" < "b", "ab" < "abc", "abc" < "ab", "b" > "abc", "x" <= "x", "y" >= "z")
print("bc" in "abcd", "" in "abc", "e" in "abcd", "\u00e9" in "caf\u00e9")
print("a" == b"a", "a" != b"a")
t(lambda: "a" + b"b")
t(lambda: "a" + 1)
t(lambda: 1 in "abc")
t(lambda: "ab" * "c")
print(bool(""), bool("x"), str(), str(12), str("same"), str([1, "a"]))

# repr quoting
for x in ["plain", "it's", 'say "hi"', "both ' and \"", "tab\there\nnl\r",
          "back\\slash", "\x00\x1f\x7f", "caf\u00e9", "\u00a0\u00ad", "\u2028\u2029",
          "\u200b", "\u20ac", ""]:
    print(repr(x))
print(str("it's"), "%r" % "x'y")
