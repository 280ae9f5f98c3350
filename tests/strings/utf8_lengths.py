# Character counts and UTF-8 checks over ASCII runs of every length around
# a word, with multi-byte characters before, inside and after them.
samples = ["", "a", "abcd", "abcde", "héllo wörld", "日本語テキスト", "x" * 17 + "é" + "y" * 9, "🙂🙃ab🙂", "aé" * 50]
for t in samples:
    b = t.encode()
    print(len(t), len(b), b.decode() == t, len(t[1:]), len(t + "ü" + t))
for bad in (b"\xff", b"abc\x80", b"abcdefg\xc3", b"abcd\xe6\x97", b"\xed\xa0\x80"):
    try:
        bad.decode()
        print("decoded")
    except UnicodeError:
        print("UnicodeError")
