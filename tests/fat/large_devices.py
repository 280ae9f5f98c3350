# Large block devices, kept sparse in RAM: formatting picks FAT16 where it
# fits and falls back to FAT32 beyond it (4 GiB here), with 32-bit sector
# numbers all the way.
import storage


class SparseDevice:
    # Blocks never written, or written as zeros, read as zeros.
    def __init__(self, blocks):
        self.blocks = blocks
        self.data = {}
        self.zero = bytes(512)

    def readblocks(self, n, buf):
        for i in range(len(buf) // 512):
            buf[i * 512:(i + 1) * 512] = self.data.get(n + i, self.zero)

    def writeblocks(self, n, buf):
        for i in range(len(buf) // 512):
            block = bytes(buf[i * 512:(i + 1) * 512])
            if block == self.zero:
                self.data.pop(n + i, None)
            else:
                self.data[n + i] = block

    def ioctl(self, op, arg):
        if op == 4:
            return self.blocks
        if op == 5:
            return 512
        return 0


for blocks in (70000, 8400000):
    dev = SparseDevice(blocks)
    storage.VfsFat.mkfs(dev)
    boot = bytearray(512)
    dev.readblocks(0, boot)
    fat32 = boot[82:90] == b"FAT32   "
    vfs = storage.VfsFat(dev)
    st = vfs.statvfs("/")
    print(blocks, "FAT32" if fat32 else bytes(boot[54:62]).decode().strip(), st[0], st[2], st[3] == st[2] - (1 if fat32 else 0))
    vfs.mkdir("/far away")
    with vfs.open("/far away/data.bin", "wb") as f:
        for i in range(20):
            f.write(bytes([i]) * 1000)
    with vfs.open("/far away/data.bin", "rb") as f:
        f.seek(19500)
        print(f.read(3), f.tell())
    print(list(vfs.ilistdir("/far away")), len(dev.data) < 200)
    del vfs, dev
