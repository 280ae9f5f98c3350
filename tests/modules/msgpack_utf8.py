# msgpack str values must be UTF-8 text as Python allows it: overlong
# forms, encoded surrogate halves and values above U+10FFFF are refused.
import msgpack
from io import BytesIO

for data in (b"\xc0\x80", b"\xe0\x80\xaf", b"\xed\xa0\x80", b"\xf4\x90\x80\x80", b"\xff",
             b"ok", b"\xc3\xa9", b"\xf0\x9f\x98\x80", b"\xf4\x8f\xbf\xbf"):
    packed = bytes([0xa0 | len(data)]) + data
    try:
        v = msgpack.unpack(BytesIO(packed))
        print(data, "->", [hex(ord(c)) for c in v])
    except UnicodeError:
        print(data, "UnicodeError")
