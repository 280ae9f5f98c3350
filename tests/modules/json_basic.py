# json: output through the JSON printers, input through the parser.
import json
from collections import OrderedDict
print(json.dumps([1, "a", None, True, False, 2.5, [], {}]))
print(json.dumps(OrderedDict([("b", 1), ("a", [1, 2])])))
print(json.dumps(OrderedDict([("x", 1), ("y", 2)]), separators=(",", ":")))
print(json.dumps("quote\" back\\ nl\n tab\t cr\r \x01 é"))
print(json.dumps((1, 2)), json.dumps(-7), json.dumps(10**20))
print(json.dumps({"k": [True, None]}))
try:
    json.dumps({1, 2})
except TypeError:
    print("TypeError")
print(json.loads('[1, 2.5e3, "a\\u00e9", {"k": null}, true, false]'))
print(json.loads(' {"a": {"b": [1, -2, 3.25]}} '))
print(json.loads('"\\ud83d\\ude00"') == "\U0001F600", json.loads('"\\n\\t\\/\\\\"'))
print(json.loads(b'[1, 2]'), json.loads(bytearray(b'"x"')), json.loads("12345678901234567890"))
for bad in ('', '1 2', '[1, ', '{"a": tru}', '"abc', ']', '"\\ud800"', '"\\u12g4"', '[1]x'):
    try:
        json.loads(bad)
        print(repr(bad), "accepted")
    except ValueError:
        print(repr(bad), "ValueError")
import io
s = io.StringIO('1 2')
print(json.load(s))
out = io.StringIO()
json.dump({"z": [1, 2]}, out)
print(out.getvalue())
a = []
a.append(a)
try:
    json.dumps(a)
except (RuntimeError, ValueError):
    print("self-containing list refused")


class Reader:
    def __init__(self, data, lie=False):
        self.data = data
        self.lie = lie

    def readinto(self, buf):
        if self.lie:
            return 10**6
        n = min(len(buf), len(self.data))
        buf[:n] = self.data[:n]
        self.data = self.data[n:]
        return n


print(json.load(Reader(b'{"long": "' + b"x" * 100 + b'"}'))["long"][:5])
try:
    json.load(Reader(b'[1]', lie=True))
except (ValueError, OSError):
    print("bad readinto count refused")
print(json.load(io.StringIO('["\u00e9", 1]')), json.load(io.BytesIO('{"k": "\u00fc"}'.encode())))


class CharReader:
    def __init__(self, text):
        self.chars = list(text)

    def read(self, n):
        return self.chars.pop(0) if self.chars else ""


print(json.load(CharReader('["\u00e9x", 2]')))
