# aesio: NIST SP 800-38A vectors and round trips in ECB, CBC and CTR modes.
import aesio
KEY128 = bytes.fromhex("2b7e151628aed2a6abf7158809cf4f3c")
KEY192 = bytes.fromhex("8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b")
KEY256 = bytes.fromhex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4")
PT = bytes.fromhex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                   "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710")
IV = bytes(range(16))
CTR0 = bytes.fromhex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff")

for key in (KEY128, KEY192, KEY256):
    aes = aesio.AES(key, aesio.MODE_ECB)
    out = bytearray(16)
    aes.encrypt_into(PT[:16], out)
    print("ecb", len(key), out.hex())
    back = bytearray(16)
    aes.decrypt_into(out, back)
    print(bytes(back) == PT[:16])

    aes = aesio.AES(key, aesio.MODE_CBC, IV)
    out = bytearray(64)
    aes.encrypt_into(PT, out)
    print("cbc", len(key), out.hex())
    dec = aesio.AES(key, aesio.MODE_CBC, IV)
    buf = bytearray(out)
    dec.decrypt_into(buf, buf)  # in place: each ciphertext block is kept for the chain
    print(bytes(buf) == PT)

    aes = aesio.AES(key, aesio.MODE_CTR, CTR0)
    out = bytearray(64)
    aes.encrypt_into(PT, out)
    print("ctr", len(key), out.hex())

# CBC continues one chain across calls
a = aesio.AES(KEY128, aesio.MODE_CBC, IV)
o1 = bytearray(32)
o2 = bytearray(32)
a.encrypt_into(PT[:32], o1)
a.encrypt_into(PT[32:], o2)
print((o1 + o2).hex())

# every CTR call starts a new key-stream block
a = aesio.AES(KEY128, aesio.MODE_CTR, CTR0)
p1 = bytearray(8)
p2 = bytearray(8)
a.encrypt_into(PT[:8], p1)
a.encrypt_into(PT[8:16], p2)
print(p1.hex(), p2.hex())
a = aesio.AES(KEY128, aesio.MODE_CTR, CTR0)
five = bytearray(5)
a.encrypt_into(b"hello", five)
print(five.hex())

a = aesio.AES(KEY128)
print(a.mode, aesio.MODE_ECB, aesio.MODE_CBC, aesio.MODE_CTR, aesio.block_size)
a.mode = aesio.MODE_CBC
print(a.mode)
a.rekey(KEY256, IV)
errors = [
    ("key length", lambda: aesio.AES(b"short")),
    ("mode", lambda: aesio.AES(KEY128, 3)),
    ("iv length", lambda: aesio.AES(KEY128, aesio.MODE_CBC, b"123")),
    ("ecb 32", lambda: aesio.AES(KEY128).encrypt_into(bytes(32), bytearray(32))),
    ("cbc 20", lambda: aesio.AES(KEY128, aesio.MODE_CBC, IV).encrypt_into(bytes(20), bytearray(20))),
    ("lengths", lambda: aesio.AES(KEY128).encrypt_into(bytes(16), bytearray(17))),
    ("read-only dest", lambda: aesio.AES(KEY128).encrypt_into(bytes(16), bytes(16))),
]
for name, f in errors:
    try:
        f()
        print(name, "no error")
    except (ValueError, NotImplementedError, TypeError) as e:
        print(name, type(e).__name__, e)
