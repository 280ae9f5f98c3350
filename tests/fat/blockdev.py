# FAT volumes on block devices written in Python: a bytearray and a file on
# the internal drive, formatted, mounted, used through the paths, and left
# on the drive for the checks that follow the run.
import os
import storage

# image: /ram.img
# mtools-image: /ram.img :: /notes/A longer note name.txt = "line of text\n" * 300
# mtools-image: /ram.img :: /small.bin = bytes(range(7))
# image: /file.img
# mtools-image: /file.img :: /inside a file.txt = "nested volume"


class RAMBlockDevice:
    def __init__(self, blocks):
        self.data = bytearray(blocks * 512)
        self.syncs = 0

    def readblocks(self, n, buf):
        buf[:] = self.data[n * 512:n * 512 + len(buf)]

    def writeblocks(self, n, buf):
        self.data[n * 512:n * 512 + len(buf)] = buf

    def ioctl(self, op, arg):
        if op == 3:
            self.syncs += 1
        if op == 4:
            return len(self.data) // 512
        if op == 5:
            return 512
        return 0


ram = RAMBlockDevice(128)
storage.VfsFat.mkfs(ram)
vfs = storage.VfsFat(ram)
print(type(vfs).__name__, vfs.readonly, repr(vfs.label))
vfs.label = "RAMDISK"
print(vfs.label)
os.mkdir("/ram")
storage.mount(vfs, "/ram")
print(storage.getmount("/ram") is vfs)
os.mkdir("/ram/notes")
with open("/ram/notes/A longer note name.txt", "w") as f:
    for i in range(300):
        f.write("line of text\n")
with open("/ram/small.bin", "wb") as f:
    f.write(bytes(range(7)))
print(sorted(os.listdir("/ram")), os.listdir("/ram/notes"))
print(os.stat("/ram/notes/A longer note name.txt")[6])
print(ram.syncs > 0)
# Mounting rules.
for args in ((vfs, "/ram"), (vfs, "/nowhere"), (vfs, "/")):
    try:
        storage.mount(*args)
    except (OSError, RuntimeError) as e:
        print(type(e).__name__, e.args[0])
try:
    storage.mount(ram, "/ram")
except TypeError as e:
    print("TypeError")
try:
    os.rename("/ram/small.bin", "/small.bin")
except OSError as e:
    print("rename across mounts:", e.errno)
os.chdir("/ram/notes")
print(os.getcwd(), os.listdir())
os.chdir("/")
storage.umount("/ram")
try:
    storage.getmount("/ram")
except OSError as e:
    print("after umount:", e.errno)
print(os.listdir("/ram"))
with open("/ram.img", "wb") as f:
    f.write(ram.data)

# Direct calls on the filesystem object, without mounting.
print(sorted(n for n, *_ in vfs.ilistdir("/")), [t[0] for t in vfs.ilistdir(b"/notes")])
print(vfs.stat("/small.bin")[6], vfs.statvfs("/")[9])


class FileBlockDevice:
    # The older protocol: count() and sync() instead of ioctl().
    def __init__(self, f, blocks):
        self.f = f
        self.blocks = blocks

    def readblocks(self, n, buf):
        self.f.seek(n * 512)
        self.f.readinto(buf)

    def writeblocks(self, n, buf):
        self.f.seek(n * 512)
        self.f.write(buf)

    def count(self):
        return self.blocks

    def sync(self):
        self.f.flush()


with open("/file.img", "w+b") as f:
    zeros = bytes(512)
    for _ in range(256):
        f.write(zeros)
    dev = FileBlockDevice(f, 256)
    storage.VfsFat.mkfs(dev)
    inner = storage.VfsFat(dev)
    with inner.open("/inside a file.txt", "w") as g:
        g.write("nested volume")
    print(inner.open("/inside a file.txt", "r").read())


# Devices that misbehave.
class Faulty(RAMBlockDevice):
    fail = None

    def readblocks(self, n, buf):
        if self.fail == "raise":
            raise ValueError("device unplugged")
        if self.fail == "false":
            return False
        super().readblocks(n, buf)

    def writeblocks(self, n, buf):
        if self.fail == "write-false":
            return False
        super().writeblocks(n, buf)

    def ioctl(self, op, arg):
        if op == 3 and self.fail == "sync":
            return -5
        return super().ioctl(op, arg)


bad = Faulty(128)
storage.VfsFat.mkfs(bad)
fv = storage.VfsFat(bad)
with fv.open("/a.txt", "w") as f:
    f.write("abc")
for mode in ("raise", "false"):
    bad.fail = mode
    try:
        fv.open("/a.txt", "r").read()
    except Exception as e:
        print(mode, type(e).__name__, e.args[0])
bad.fail = None
f = fv.open("/a.txt", "a")
f.write("more")
bad.fail = "sync"
storage.mount(fv, "/ram")
for op in (f.flush, f.close, os.sync):
    try:
        op()
    except OSError as e:
        print("lost sync:", e.errno)
storage.umount(fv)
bad.fail = None
f.close()
print(fv.open("/a.txt", "r").read())
bad.fail = "write-false"
try:
    with fv.open("/c.txt", "w") as f:
        f.write("x" * 2000)
except OSError as e:
    print("failed write:", e.errno)
bad.fail = None


# A wiped device has no filesystem until mount() is asked to make one.
bad.data[0:512] = bytes(512)
bv = storage.VfsFat(bad)
try:
    bv.mount(False, False)
except OSError as e:
    print("unformatted:", e.errno)
bv.mount(False, True)
print(list(bv.ilistdir()), bv.statvfs("/")[2] > 0)
# An exFAT volume is recognised and refused with a clear error.
exfat = RAMBlockDevice(16)
exfat.data[0:11] = b"\xeb\x76\x90EXFAT   "
exfat.data[510:512] = b"\x55\xaa"
try:
    storage.VfsFat(exfat).mount(False, False)
except OSError as e:
    print(e.args)
del bad, fv, bv, f, dev, inner, exfat
import gc
gc.collect()


class BigBlocks(RAMBlockDevice):
    def ioctl(self, op, arg):
        return 4096 if op == 5 else super().ioctl(op, arg)


try:
    storage.VfsFat(BigBlocks(16))
except OSError as e:
    print("4096-byte blocks:", e.errno)


class ReadOnlyDevice:
    def __init__(self, data):
        self.data = data

    def readblocks(self, n, buf):
        buf[:] = self.data[n * 512:n * 512 + len(buf)]

    def ioctl(self, op, arg):
        return len(self.data) // 512 if op == 4 else 0


ro = storage.VfsFat(ReadOnlyDevice(ram.data))
print(ro.open("/small.bin", "rb").read(), ro.readonly)
try:
    ro.open("/x", "w").write("x")
except OSError as e:
    print("read-only device:", e.errno)
