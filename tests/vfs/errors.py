# Filesystem errors carry the usual errno numbers.
import os

def errno_of(f, *args):
    try:
        f(*args)
        return "no error"
    except OSError as e:
        return e.args[0]

print(errno_of(open, "_does_not_exist.txt"))
print(errno_of(open, "_no_dir/x.txt", "w"))
print(errno_of(os.remove, "_does_not_exist.txt"))
os.mkdir("_vfs_err_dir")
print(errno_of(os.mkdir, "_vfs_err_dir"))
print(errno_of(open, "_vfs_err_dir"))
print(errno_of(os.remove, "_vfs_err_dir"))
with open("_vfs_err_dir/f.txt", "w") as f:
    f.write("1")
print(sorted(os.listdir("_vfs_err_dir")))
os.remove("_vfs_err_dir/f.txt")
os.rmdir("_vfs_err_dir")
print("_vfs_err_dir" in os.listdir("."))
