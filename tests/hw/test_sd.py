"""SD cards on the SPI bus: a FAT32 image from mkfs.fat mounted, written and
checked with fsck.fat and mtools; card kinds and addressing; multi-block
writes; block ranges; a card that is busy or missing; the bus lock."""
import os
import shutil
import subprocess
import tempfile
from zvctl import Board


def tool(name):
    return shutil.which(name) or shutil.which(name, path="/usr/sbin:/sbin") or name


def sdcard_toml(kind="sdhc", image="card.img"):
    return '[[sdcard]]\nname = "sd"\ncs = "GP17"\nimage = "%s"\ntype = "%s"\n' % (image, kind)


def make_fat32(path):
    subprocess.run([tool("mkfs.fat"), "-F", "32", "-n", "ZVCARD", "-C", path, "65536"], check=True,
                   capture_output=True)


def fsck(path):
    p = subprocess.run([tool("fsck.fat"), "-n", path], capture_output=True, text=True)
    assert p.returncode == 0, p.stdout + p.stderr
    return p.stdout


def mtype(path, name):
    return subprocess.run(["mtype", "-i", path, "::" + name], capture_output=True, check=True).stdout


MOUNT = r'''
import board, sdcardio, storage, os
sd = sdcardio.SDCard(board.SPI(), board.GP17)
storage.mount(storage.VfsFat(sd), "/sd")
'''

WRITE_AND_UMOUNT = MOUNT + r'''
with open("/sd/from_host.txt") as f:
    print("host says", f.read().strip())
os.mkdir("/sd/logs")
data = bytes(range(256)) * 400            # 100 KiB in one file
with open("/sd/logs/data.bin", "wb") as f:
    f.write(data)
with open("/sd/notes.txt", "w") as f:
    for i in range(50):
        f.write("line %d\n" % i)
print(sorted(os.listdir("/sd")))
storage.umount("/sd")
print("unmounted")
'''


def test_fat32_written_and_checked(binary):
    with tempfile.TemporaryDirectory() as d:
        img = os.path.join(d, "card.img")
        make_fat32(img)
        host = os.path.join(d, "from_host.txt")
        with open(host, "w") as f:
            f.write("hello board\n")
        subprocess.run(["mcopy", "-i", img, host, "::from_host.txt"], check=True)
        os.mkdir(os.path.join(d, "sd"))
        with Board(binary, sdcard_toml(), WRITE_AND_UMOUNT, workdir=d) as b:
            b.expect("host says hello board")
            b.expect("unmounted")
            assert b.wait() == 0
        assert "['from_host.txt', 'logs', 'notes.txt']" in b.output, b.output
        fsck(img)
        assert mtype(img, "logs/data.bin") == bytes(range(256)) * 400
        assert mtype(img, "notes.txt") == "".join("line %d\n" % i for i in range(50)).encode()


LEFT_OPEN = MOUNT + r'''
f = open("/sd/unclosed.txt", "w")
f.write("written but never closed\n" * 200)
g = open("/sd/also.bin", "wb")
g.write(b"\xab" * 3000)
print("leaving")
'''


def test_files_left_open_are_closed_at_the_end(binary):
    with tempfile.TemporaryDirectory() as d:
        img = os.path.join(d, "card.img")
        make_fat32(img)
        os.mkdir(os.path.join(d, "sd"))
        with Board(binary, sdcard_toml(), LEFT_OPEN, workdir=d) as b:
            b.expect("leaving")
            assert b.wait() == 0
        fsck(img)
        assert mtype(img, "unclosed.txt") == b"written but never closed\n" * 200
        assert mtype(img, "also.bin") == b"\xab" * 3000


BLOCKS = r'''
import board, sdcardio
spi = board.SPI()
sd = sdcardio.SDCard(spi, board.GP17)
print("count", sd.count())
buf = bytearray(512)
def check(label, f):
    try:
        f()
        print(label, "ok")
    except OSError as e:
        print(label, "OSError", e.errno)
    except ValueError as e:
        print(label, "ValueError", e)
input()
for n in (10, 11, 12):
    sd.writeblocks(n, bytes([n]) * 512)
print("three written")
input()
sd.writeblocks(20, bytes([20]) * 1024)
sd.sync()
print("two more")
input()
b = bytearray(1024)
sd.readblocks(10, b)
print("read", b[0], b[511], b[512], b[1023])
sd.readblocks(21, buf)
print("read", buf[0])
check("short buffer", lambda: sd.readblocks(0, bytearray(100)))
check("last block", lambda: sd.readblocks(sd.count() - 1, buf))
check("past the end", lambda: sd.readblocks(sd.count(), buf))
check("across the end", lambda: sd.readblocks(sd.count() - 1, bytearray(1024)))
check("wrapping", lambda: sd.writeblocks(8388608, bytes(512)))
check("wrapping far", lambda: sd.writeblocks(2**32 + 10, bytes(512)))
check("negative", lambda: sd.readblocks(-1, buf))
spi.try_lock()
check("bus held by Python", lambda: sd.readblocks(10, buf))
spi.unlock()
check("bus free again", lambda: sd.readblocks(10, buf))
sd.deinit()
sd.deinit()
check("deinit", lambda: sd.count())
print("done")
'''


def test_card_kinds_addressing_and_ranges(binary):
    # (kind, image size, count, byte addressed)
    kinds = [("sdhc", 8 << 20, 16384, False), ("sdsc", 4 << 20, 8192, True), ("sdv1", 2 << 20, 4096, True)]
    for kind, size, count, by_byte in kinds:
        with tempfile.TemporaryDirectory() as d:
            img = os.path.join(d, "card.img")
            with open(img, "wb") as f:
                f.truncate(size)
            with Board(binary, sdcard_toml(kind), BLOCKS, workdir=d) as b:
                b.expect("count %d" % count)
                b.ctl("trace clear")
                b.go()
                b.expect("three written")
                st = b.ctl("sd sd")[0]
                assert "cmd25=1" in st and "written=3" in st, (kind, st)
                if kind == "sdv1":
                    assert "cmd8=1" in st and "cmd55=0" not in st, st
                # the address of a command: block number or byte offset
                cmd25 = [r for r in b.trace() if r["out"][:1] == b"\x59"]
                arg = int.from_bytes(cmd25[0]["out"][1:5], "big")
                assert arg == (10 * 512 if by_byte else 10), (kind, arg)
                b.ctl("trace clear")
                b.go()
                b.expect("two more")
                assert "cmd25=2" in b.ctl("sd sd")[0]
                b.go()
                b.expect("done")
                assert b.wait() == 0
            out = b.output
            for line in ["read 10 10 11 11", "read 20", "short buffer ValueError Buffer must be a multiple of 512 bytes",
                         "last block ok", "past the end OSError 5", "across the end OSError 5",
                         "wrapping OSError 5", "wrapping far OSError 5", "negative OSError 5",
                         "bus held by Python OSError 116", "bus free again ok",
                         "deinit ValueError Object has been deinitialized"]:
                assert line in out, (kind, line, out)
            with open(img, "rb") as f:
                image = f.read()
            assert image[:512] == bytes(512), kind                  # block 0 never written
            assert image[10 * 512:13 * 512] == bytes([10]) * 512 + bytes([11]) * 512 + bytes([12]) * 512
            assert image[20 * 512:22 * 512] == bytes([20]) * 1024


BIG = r'''
import board, sdcardio
sd = sdcardio.SDCard(board.SPI(), board.GP17)
print("count", sd.count())
buf = bytearray(512)
sd.writeblocks(sd.count() - 1, b"\x5a" * 512)
sd.readblocks(sd.count() - 1, buf)
print("last", buf[0], buf[511])
'''


def test_card_beyond_32_gb(binary):
    with tempfile.TemporaryDirectory() as d:
        img = os.path.join(d, "card.img")
        with open(img, "wb") as f:
            f.truncate(40 << 30)      # sparse: takes no room
        with Board(binary, sdcard_toml("sdhc"), BIG, workdir=d) as b:
            b.expect("last 90 90")
            assert b.wait() == 0
        assert "count %d" % ((40 << 30) // 512) in b.output, b.output
        with open(img, "rb") as f:
            f.seek((40 << 30) - 512)
            assert f.read() == b"\x5a" * 512


MISSING = r'''
import board, sdcardio
for step in ("absent", "busy"):
    input()
    try:
        sd = sdcardio.SDCard(board.SPI(), board.GP17)
        print(step, "card up")
        input()
        sd.readblocks(0, bytearray(512))
        print(step, "read")
    except OSError as e:
        print(step, "OSError", e.errno, e)
'''


def test_missing_and_busy_card(binary):
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "card.img"), "wb") as f:
            f.truncate(1 << 20)
        with Board(binary, sdcard_toml(), MISSING, workdir=d, timeout=30) as b:
            b.ctl("sd sd remove")
            b.go()
            b.expect("absent OSError")
            b.ctl("sd sd insert")
            b.go()
            b.expect("busy card up")
            b.ctl("sd sd busy on")   # after the constructor: the read waits in vain
            b.go()
            b.expect("busy OSError 116")
        assert "absent OSError" in b.output and "no SD card" in b.output, b.output
