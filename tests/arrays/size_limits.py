# Sizes computed from user values are checked before anything is
# allocated: a clean MemoryError or OverflowError, never a short block.
import struct
from array import array

def show(label, f):
    try:
        r = f()
        print(label, "ok", r)
    except Exception as e:
        print(label, type(e).__name__)

show("bytearray * 2**29", lambda: bytearray(8) * 2 ** 29)
show("bytearray * big", lambda: bytearray(8) * 2 ** 40)
show("array of range(2**30)", lambda: array('i', range(2 ** 30)))
show("bytearray(2**40)", lambda: bytearray(2 ** 40))
show("calcsize overflow", lambda: struct.calcsize('2147483647s2147483647s2s'))
show("calcsize count x size", lambda: struct.calcsize('1073741824i'))
show("pack overflow", lambda: struct.pack('2147483647s2147483647s2s', b'', b'', b''))
show("count digits overflow", lambda: struct.calcsize('99999999999999B'))
show("empty * huge", lambda: len(bytearray() * 2 ** 29))
show("array * huge", lambda: array('q', [1]) * 2 ** 28)

b = bytearray(8)
try:
    b *= 2 ** 29
except MemoryError:
    print("imul MemoryError, still", len(b))
