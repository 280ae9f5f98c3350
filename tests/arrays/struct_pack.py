# struct: sizes, byte orders, every element code, errors.
import struct

def show(label, f):
    try:
        print(label, repr(f()))
    except Exception as e:
        print(label, type(e).__name__)

cases = [
    ("calcsize @bi", lambda: struct.calcsize('@bi')),
    ("calcsize <bi", lambda: struct.calcsize('<bi')),
    ("calcsize bi", lambda: struct.calcsize('bi')),
    ("calcsize @bq", lambda: struct.calcsize('@bhq')),
    ("calcsize 3s2x", lambda: struct.calcsize('3s2xH')),
    ("calcsize bad", lambda: struct.calcsize('z')),
    (">H", lambda: struct.pack('>H', 1)),
    ("<H", lambda: struct.pack('<H', 1)),
    ("!I", lambda: struct.pack('!I', 0x01020304)),
    ("<i neg", lambda: struct.pack('<i', -2)),
    ("<q", lambda: struct.pack('<q', -(2 ** 40))),
    (">Q", lambda: struct.pack('>Q', 2 ** 64 - 1)),
    ("<f", lambda: struct.pack('<f', 1.5)),
    (">d", lambda: struct.pack('>d', 0.5)),
    ("<e 1", lambda: struct.pack('<e', 1.0)),
    ("<e -2", lambda: struct.pack('<e', -2.0)),
    ("<h over", lambda: struct.pack('<h', 40000)),
    ("<B neg", lambda: struct.pack('<B', -1)),
    ("<2h short", lambda: struct.pack('<2h', 1)),
    ("<h extra", lambda: struct.pack('<h', 1, 2)),
    ("<h float", lambda: struct.pack('<h', 1.5)),
    ("@bi", lambda: struct.pack('@bi', 1, 2)),
    ("s", lambda: struct.pack('3s', b'ab')),
    ("s trunc", lambda: struct.pack('2s', b'abcd')),
    ("0s", lambda: struct.pack('0s', b'abc')),
    ("x", lambda: struct.pack('bxb', 1, 2)),
    ("counts", lambda: struct.pack('<3B', 1, 2, 3)),
    ("unpack", lambda: struct.unpack('<hh', b'\x01\x00\xff\xff')),
    ("unpack short", lambda: struct.unpack('<hh', b'\x01\x00')),
    ("unpack s x B", lambda: struct.unpack('3sx2B', b'abc\x00\x01\x02')),
    ("unpack >I", lambda: struct.unpack('>I', b'\xff\xff\xff\xff')),
    ("unpack <q", lambda: struct.unpack('<q', b'\xff' * 8)),
    ("unpack <Q", lambda: struct.unpack('<Q', b'\xff' * 8)),
    ("unpack <f", lambda: struct.unpack('<f', struct.pack('<f', -0.25))),
    ("unpack <e", lambda: struct.unpack('<e', b'\x00\x3c')),
    ("unpack e inf", lambda: struct.unpack('<e', struct.pack('<e', 65536.0))),
    ("unpack e round", lambda: struct.unpack('<e', struct.pack('<e', 2047.9))),
    ("unpack e small", lambda: struct.unpack('<e', struct.pack('<e', 1e-9))),
    ("unpack_from", lambda: struct.unpack_from('<H', b'\x00\x01\x02', 1)),
    ("unpack_from neg", lambda: struct.unpack_from('<H', b'\x00\x01\x02', -2)),
    ("unpack_from kw", lambda: struct.unpack_from('B', b'\x07\x08', offset=1)),
    ("unpack_from short", lambda: struct.unpack_from('<I', b'\x00\x01', 0)),
    ("unpack_from before", lambda: struct.unpack_from('B', b'\x00', -5)),
    ("huge counts", lambda: struct.calcsize('2147483647s2147483647s2s')),
    ("huge pack", lambda: struct.pack('2147483647s2147483647s2s', b'', b'', b'')),
    ("huge count value", lambda: struct.pack('99999999999999999999B')),
]
for label, f in cases:
    show(label, f)

buf = bytearray(6)
struct.pack_into('<hh', buf, 1, 1, -1)
print("pack_into", buf)
struct.pack_into('>H', buf, -2, 0x0102)
print("pack_into neg", buf)
for args in [(buf, 5), (buf, -7), (b'ab', 0)]:
    try:
        struct.pack_into('<H', args[0], args[1], 1)
    except (RuntimeError, TypeError) as e:
        print("pack_into error", type(e).__name__)
