# Sequential write and read of 256 KiB through VfsFat on an SD card.
# Prints board-time rates; argv[1] is the SPI clock in Hz.
import sys
import time
import board
import sdcardio
import storage

freq = int(sys.argv[1]) if len(sys.argv) > 1 else 8000000
sd = sdcardio.SDCard(board.SPI(), board.GP17, baudrate=freq)
storage.mount(storage.VfsFat(sd), "/sd")
chunk = bytes(range(256)) * 16      # 4 KiB
total = 256 * 1024
print("go")
t0 = time.monotonic_ns()
with open("/sd/bench.bin", "wb") as f:
    for _ in range(total // len(chunk)):
        f.write(chunk)
t1 = time.monotonic_ns()
print("written")
buf = bytearray(len(chunk))
n = 0
with open("/sd/bench.bin", "rb") as f:
    while True:
        got = f.readinto(buf)
        if not got:
            break
        n += got
t2 = time.monotonic_ns()
assert n == total, n
storage.umount("/sd")
print("board write_kib_s %.1f read_kib_s %.1f limit_kib_s %.1f" % (
    total / 1024 / ((t1 - t0) / 1e9), total / 1024 / ((t2 - t1) / 1e9), freq / 8 / 1024))
