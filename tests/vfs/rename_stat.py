# Renaming replaces an existing file; stat gives mode and size.
import os

with open("_vfs_a.tmp", "w") as f:
    f.write("aaaa")
with open("_vfs_b.tmp", "w") as f:
    f.write("bb")
os.rename("_vfs_a.tmp", "_vfs_b.tmp")
print(open("_vfs_b.tmp").read())
st = os.stat("_vfs_b.tmp")
print(st[0] & 0x8000 != 0, st[0] & 0x4000 != 0, st[6])
os.mkdir("_vfs_d")
st = os.stat("_vfs_d")
print(st[0] & 0x4000 != 0)
try:
    os.rename("_vfs_b.tmp", "_vfs_d")
except OSError as e:
    print("onto a directory:", e.args[0])
os.remove("_vfs_b.tmp")
os.rmdir("_vfs_d")
print([n for n in os.listdir() if n in ("_vfs_a.tmp", "_vfs_b.tmp", "_vfs_d")])
