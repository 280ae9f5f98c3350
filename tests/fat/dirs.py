# Directories and names on the internal drive: long and non-ASCII names,
# listing, renames, removal rules, the current directory, stat and utime.
import os

# mtools: /Projects/A long project name/main program.py = "print('hi')\n"
# mtools: /Projects/Ünïcödé ☃.txt = "snow"
# mtools: /Projects/README.md = "notes"

print(sorted(os.listdir("/")))
print(open("/from_mtools.txt").read(), end="")
os.mkdir("/Projects")
os.mkdir("/Projects/A long project name")
with open("/Projects/A long project name/main program.py", "w") as f:
    f.write("print('hi')\n")
with open("/Projects/Ünïcödé ☃.txt", "w") as f:
    f.write("snow")
with open("/Projects/readme.md", "w") as f:
    f.write("notes")
print(sorted(os.listdir("/Projects")))
# Lookups ignore letter case; a rename that only changes case keeps the file.
print(open("/PROJECTS/readme.MD").read())
os.rename("/Projects/readme.md", "/Projects/README.md")
print(sorted(os.listdir("/Projects")), open("/Projects/README.md").read())
# Renaming onto a file replaces it; onto a directory fails.
with open("/Projects/old.txt", "w") as f:
    f.write("old")
with open("/Projects/new.txt", "w") as f:
    f.write("new")
os.rename("/Projects/new.txt", "/Projects/old.txt")
print(sorted(os.listdir("/Projects")), open("/Projects/old.txt").read())
for args in (("/Projects/old.txt", "/Projects/A long project name"),
             ("/Projects/missing", "/Projects/x"),
             ("/Projects", "/Projects/A long project name/inside")):
    try:
        os.rename(*args)
    except OSError as e:
        print("rename", args[0], e.errno)
os.remove("/Projects/old.txt")
# Removal rules.
for name, path in (("rmdir", "/Projects"), ("remove", "/Projects/A long project name"),
                   ("rmdir", "/Projects/README.md"), ("remove", "/nothing"), ("mkdir", "/Projects"),
                   ("rmdir", "/"), ("remove", "/"), ("mkdir", "/")):
    try:
        getattr(os, name)(path)
    except OSError as e:
        print(name, path, e.errno)
# The current directory; a failed change leaves it as it was.
os.chdir("/Projects/A long project name")
print(os.getcwd(), os.listdir())
try:
    os.chdir("/Projects/no such place")
except OSError as e:
    print("chdir:", e.errno)
print(os.getcwd(), os.listdir(), open("main program.py").read(), end="")
os.chdir("..")
print(os.getcwd(), sorted(os.listdir()))
os.chdir("/")
print(os.getcwd())
# stat and statvfs.
st = os.stat("/Projects/README.md")
print(hex(st[0]), st[6], st[7] == st[8] == st[9])
print(hex(os.stat("/Projects")[0]), os.stat("/"))
vfs = os.statvfs("/")
print(vfs[0] in (512, 1024, 2048, 4096), vfs[2] > vfs[3] > 0, vfs[9])
# utime sets the modification time (times[1]), clamped to what FAT holds.
for mtime in (1700000000, 0, 5000000000, 1234567890):
    os.utime("/Projects/README.md", (1, mtime))
    print(mtime, os.stat("/Projects/README.md")[8])
for bad in ([1, 2], (1,), (1, "x")):
    try:
        os.utime("/Projects/README.md", bad)
    except (TypeError, ValueError) as e:
        print(type(e).__name__)
# Many files make the directory grow past a cluster; all listed once.
os.mkdir("/many")
for i in range(60):
    with open("/many/file number %d.txt" % i, "w") as f:
        f.write(str(i))
names = os.listdir("/many")
print(len(names), len(set(names)), open("/many/file number 59.txt").read())
for i in range(60):
    os.remove("/many/file number %d.txt" % i)
os.rmdir("/many")
print("many" in os.listdir("/"))
# Imports find modules written by mtools and by the board.
import mtools_module
print(mtools_module.VALUE)
with open("/lib/board_module.py", "w") as f:
    f.write("def twice(x):\n    return 2 * x\n")
import board_module
print(board_module.twice(21))
