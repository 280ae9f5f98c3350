# Bytes that are not valid UTF-8 text never become a str: overlong forms,
# encoded surrogate halves, values above U+10FFFF and broken sequences are
# refused wherever outside data is decoded.
import json
import os

BAD = [
    b"\xc0\x80",              # overlong NUL
    b"\xc1\xbf",              # overlong 0x7f
    b"\xe0\x80\xaf",          # overlong '/'
    b"\xe0\x9f\xbf",          # overlong 0x7ff
    b"\xf0\x8f\xbf\xbf",      # overlong 0xffff
    b"\xed\xa0\x80",          # high surrogate
    b"\xed\xbf\xbf",          # low surrogate
    b"\xed\xa0\xbd\xed\xb8\x80",  # an encoded surrogate pair
    b"\xf4\x90\x80\x80",      # above U+10FFFF
    b"\xf7\xbf\xbf\xbf",
    b"\xf8\x88\x80\x80\x80",  # five-byte form
    b"\x80",                  # lone continuation
    b"\xe2\x82",              # cut short
    b"a\xffb",
]
GOOD = [b"", b"plain", b"\xc2\x80", b"\xdf\xbf", b"\xe0\xa0\x80", b"\xed\x9f\xbf", b"\xee\x80\x80",
        b"\xef\xbf\xbf", b"\xf0\x90\x80\x80", b"\xf4\x8f\xbf\xbf", b"caf\xc3\xa9 \xe2\x82\xac"]


def attempt(f):
    try:
        r = f()
    except UnicodeError:
        return "UnicodeError"
    if isinstance(r, list):
        r = r[0]
    return " ".join("%x" % ord(c) for c in r)


def read_text(data):
    with open("_utf8_probe.txt", "wb") as fh:
        fh.write(b"x" + data + b"\n")
    try:
        with open("_utf8_probe.txt") as fh:
            return fh.read()
    finally:
        os.remove("_utf8_probe.txt")


def read_line(data):
    with open("_utf8_probe.txt", "wb") as fh:
        fh.write(data + b"\nnext\n")
    try:
        with open("_utf8_probe.txt") as fh:
            return fh.readline()
    finally:
        os.remove("_utf8_probe.txt")


for data in BAD + GOOD:
    print(data,
          attempt(lambda: data.decode()),
          attempt(lambda: str(data, "utf-8")),
          attempt(lambda: bytearray(data).decode()),
          attempt(lambda: read_text(data)),
          attempt(lambda: read_line(data)))
    # json takes bytes too (surrogate halves aside, which its decoder lets
    # through where the others do not)
    if not data.startswith(b"\xed\xa0") and not data.startswith(b"\xed\xbf"):
        print("json", attempt(lambda: json.loads(b'["' + data + b'"]')))

# a surrogate half made by chr() stays usable in the runtime's own text
s = chr(0xD800)
for t in (s + "a", "%s|" % s, "{}|".format(s), f"<{s}>", str(s), "-".join([s, s])):
    print(len(t), [hex(ord(c)) for c in t])
