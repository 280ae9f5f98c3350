#!/usr/bin/env python3
"""hashlib and aesio against references: CPython's hashlib and Debian's
python3-cryptography, over seeded random keys, IVs and messages."""
import hashlib
import random
import subprocess
import sys

try:
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
except ImportError:
    print("python3-cryptography is not installed (tools/setup.sh installs it)")
    sys.exit(1)

ZORVANT = sys.argv[1]
rnd = random.Random(20261220)
cases = []
for i in range(40):
    key = bytes(rnd.randrange(256) for _ in range(rnd.choice((16, 24, 32))))
    iv = bytes(rnd.randrange(256) for _ in range(16))
    blocks = rnd.randrange(1, 6)
    msg = bytes(rnd.randrange(256) for _ in range(16 * blocks))
    cases.append((key, iv, msg))
messages = [bytes(rnd.randrange(256) for _ in range(rnd.randrange(0, 300))) for _ in range(20)]

program = """
import aesio, hashlib
cases = %r
for key, iv, msg in cases:
    for mode, arg in ((aesio.MODE_ECB, None), (aesio.MODE_CBC, iv), (aesio.MODE_CTR, iv)):
        data = msg[:16] if mode == aesio.MODE_ECB else msg
        out = bytearray(len(data))
        (aesio.AES(key, mode, arg) if arg else aesio.AES(key, mode)).encrypt_into(data, out)
        print(out.hex())
for m in %r:
    for name in ("sha1", "sha256"):
        h = hashlib.new(name)
        h.update(m[:7])
        h.update(m[7:])
        print(h.digest().hex())
""" % (cases, messages)

p = subprocess.run([ZORVANT, "--ram", "32M", "--heap", "1M", "-c", program], capture_output=True, text=True, timeout=120)
if p.returncode != 0:
    print(p.stdout[-2000:], p.stderr[-2000:])
    sys.exit("host program failed")
got = p.stdout.split()
want = []
for key, iv, msg in cases:
    for mode, data in ((modes.ECB(), msg[:16]), (modes.CBC(iv), msg), (modes.CTR(iv), msg)):
        e = Cipher(algorithms.AES(key), mode).encryptor()
        want.append((e.update(data) + e.finalize()).hex())
for m in messages:
    want.append(hashlib.sha1(m).hexdigest())
    want.append(hashlib.sha256(m).hexdigest())
failures = sum(1 for g, w in zip(got, want) if g != w) + abs(len(got) - len(want))
print("crypto reference: %d results, %d failures" % (len(want), failures))
sys.exit(1 if failures else 0)
