# str methods: searching, splitting, stripping, replacing, case and classes.

def t(f):
    try:
        print(repr(f()))
    except Exception as e:
        print("UnicodeError" if isinstance(e, UnicodeError) else type(e).__name__)

s = "hello world, hello"
for args in [("hello",), ("hello", 1), ("hello", 1, 10), ("xyz",), ("",), ("o", -5), ("o", None, 5), ("l", 5, 2), ("", 3), ("", 18)]:
    print(args, s.find(*args), s.rfind(*args), s.count(*args))
t(lambda: s.index("xyz"))
t(lambda: s.rindex("xyz"))
print(s.index("world"), s.rindex("hello"), s.index("l", 4))
t(lambda: s.find(1))
t(lambda: s.find(b"h"))

# character indices for non-ASCII text
u = "\u20ac\u00e9a\u20acb"
print(u.find("a"), u.rfind("\u20ac"), u.index("b"), u.count("\u20ac"), u.find("a", 1), u.find("\u20ac", 1, 4))
print("abc".count(""), "\u00e9\u00e9\u00e9".count(""), "aaaa".count("aa"), "".count(""))

# split
for x in ["a,b,,c", ",a,", "", "abc", ",,"]:
    print(repr(x), x.split(","), x.split(",", 1), x.rsplit(",", 1), x.split(",", 0))
for x in ["  a b  ", "a", "", "   ", " a\tb\nc\r\x0bd\x0c e ", "  a b  c  "]:
    print(repr(x), x.split(), x.split(None, 1), x.split(maxsplit=1), x.rsplit())
print("a--b--c".split("--"), "a--b--c".rsplit("--", 1), "a--b--c".rsplit("--", 5), "a--b--c".rsplit("--", 0))
print("x\u20acy\u20acz".split("\u20ac"), "1 2 3".split(sep=" "))
t(lambda: "abc".split(""))
t(lambda: "abc".rsplit("", 1))
t(lambda: "abc".split(1))

# splitlines
for x in ["a\nb\r\nc\rd", "a\n", "a\n\nb", "", "\n", "no end", "\r\n\r\n"]:
    print(repr(x), x.splitlines(), x.splitlines(True), x.splitlines(keepends=True))

# startswith / endswith
print("hello".startswith("he"), "hello".startswith("lo"), "hello".endswith("lo"), "hello".endswith(("x", "lo")))
print("hello".startswith("l", 2), "hello".startswith("l", 2, 2), "hello".endswith("l", 0, 4), "hello".startswith(""))
print("hello".endswith("hello", 1), "hello".startswith(("a", "b")), "\u20acx".startswith("\u20ac"), "a\u20acx".endswith("x", 1, 2))
t(lambda: "a".startswith(1))

# strip
print(repr("  a b \t\n".strip()), repr("  a ".lstrip()), repr("  a ".rstrip()), repr("xxaxx".strip("x")))
print(repr("abcba".strip("ab")), repr("   ".strip()), repr("".strip()), repr("aaa".strip("a")), repr("ab".strip("")))
s2 = "nospace"
print(s2.strip() is s2, s2.lstrip() is s2, s2.rstrip("q") is s2)
t(lambda: "a".strip(1))

# replace
for args in [("l", "L"), ("l", "L", 1), ("l", "L", 0), ("l", "L", -1), ("xyz", "!"), ("hello", ""), ("", "-"), ("", "-", 2), ("hello world", "x")]:
    print(args, repr("hello".replace(*args)))
print("aaa".replace("a", "bb"), "abab".replace("ab", "ab"), "".replace("", "x"), "\u20ac\u20ac".replace("\u20ac", "e"))
t(lambda: "a".replace(1, "b"))

# partition
for sep in [",", "xyz", "a,"]:
    print(sep, "a,b,c".partition(sep), "a,b,c".rpartition(sep))
t(lambda: "a".partition(""))
t(lambda: "a".rpartition(""))

# center, case, classes
print(repr("ab".center(8)), repr("abc".center(4)), repr("abc".center(6)), repr("abc".center(2)), repr("".center(3)))
print("Hello World 1".lower(), "Hello World 1".upper())
for x in ["", " \t\n", "abc", "ABC", "aBc", "123", "a1", "A1", " ", "a b"]:
    print(repr(x), x.isspace(), x.isalpha(), x.isdigit(), x.isupper(), x.islower())

# join
print(",".join(["a", "b", "c"]), "".join([]), "-".join(("x",)), "+".join("abc"), "\u20ac".join(["1", "2"]))
print(", ".join(str(i) for i in range(4)), "".join(["a", "", "b"]))
t(lambda: ",".join(["a", 1]))
t(lambda: ",".join([b"a"]))
t(lambda: ",".join(5))

# encode / decode
e = "caf\u00e9".encode()
print(e, e.decode(), "abc".encode("utf-8"), type("".encode()).__name__, b"x".decode("utf-8", "strict"))
