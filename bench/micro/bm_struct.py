# struct and bytes work.
import struct

buf = bytearray()
for i in range(3000):
    buf += struct.pack("<HhI", i & 0xFFFF, -i, i * 1000)
total = 0
for off in range(0, len(buf), 8):
    a, b, c = struct.unpack_from("<HhI", buf, off)
    total = (total + a - b + c) % 1000003
print(len(buf), total, bytes(buf[:8]).hex())
