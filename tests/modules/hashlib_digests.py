# hashlib against the standard vectors; digest() leaves the hash open.
import hashlib
for name in ("sha1", "sha256"):
    h = hashlib.new(name, b"abc")
    print(name, h.digest_size, h.digest().hex())
    print(h.digest() == h.digest())
    h.update(b"def")
    print(h.digest().hex())
    h2 = hashlib.new(name)
    for chunk in (b"a", b"bcd", b"", b"ef"):
        h2.update(chunk)
    print(h2.digest() == h.digest())
    h3 = hashlib.new(name, b"x" * 1000)
    print(h3.digest().hex())
h = hashlib.new("sha256", bytearray(b"abc"))
print(h.digest().hex())
try:
    hashlib.new("md5")
except ValueError:
    print("ValueError")
