#!/usr/bin/env python3
"""msgpack against the reference library (Debian's python3-msgpack).

Packs a table of values with the host program and decodes every encoding
with the reference unpacker; then packs values with the reference packer
and unpacks them with the host program.  Run by ctest with the system
python, which sees Debian's python3-* packages.
"""
import subprocess
import sys

try:
    import msgpack
except ImportError:
    print("python3-msgpack is not installed (tools/setup.sh installs it)")
    sys.exit(1)

ZORVANT = sys.argv[1]

VALUES = ("[0, 1, 127, -1, -31, -32, -33, -128, -129, 128, 255, 256, 32767, -32768, 32768, 65536, "
          "2**30 - 1, -2**30, None, True, False, 1.5, -0.25, '', 'a', 'x' * 31, 'y' * 32, 'z' * 300, "
          "'w' * 70000, 'é€', b'', b'\\x00\\x01', bytearray(b'ab'), b'q' * 300, [], [1, [2, 3]], (1, 2), "
          "list(range(16)), list(range(70000)), {}, {'a': 1, 'b': [None]}, {i: i for i in range(20)}]")

PACK_PROGRAM = """
import msgpack
from io import BytesIO
for v in %s:
    b = BytesIO()
    msgpack.pack(v, b)
    print(b.getvalue().hex())
""" % VALUES


def run(program):
    p = subprocess.run([ZORVANT, "--ram", "32M", "--heap", "1M", "-c", program], capture_output=True, text=True, timeout=120)
    if p.returncode != 0:
        print(p.stdout[-2000:], p.stderr[-2000:])
        sys.exit("host program failed")
    return p.stdout.split()


failures = 0
values = eval(VALUES)
for value, hexed in zip(values, run(PACK_PROGRAM)):
    got = msgpack.unpackb(bytes.fromhex(hexed), raw=False, strict_map_key=False)
    want = list(value) if isinstance(value, tuple) else (bytes(value) if isinstance(value, bytearray) else value)
    if got != want:
        failures += 1
        print("pack mismatch:", repr(value)[:60], "->", hexed[:40])

# The other direction: reference encodings (including the forms this
# system never writes: uint8-64, float64, str8 for short text) decoded here.
ref_values = [0, 200, 70000, 2**32, -2**33, 1.25, "abc", "x" * 40, b"\x01\x02", [1, "a", None], {"k": [1, 2]}, -5]
packed = [msgpack.packb(v, use_bin_type=True).hex() for v in ref_values]
UNPACK_PROGRAM = """
import msgpack
from io import BytesIO
for h in %r:
    print(repr(msgpack.unpack(BytesIO(bytes.fromhex(h)))).replace(' ', ''))
""" % packed
for value, text in zip(ref_values, run(UNPACK_PROGRAM)):
    if eval(text) != value:
        failures += 1
        print("unpack mismatch:", repr(value), "->", text)

print("msgpack reference: %d values, %d failures" % (len(values) + len(ref_values), failures))
sys.exit(1 if failures else 0)
