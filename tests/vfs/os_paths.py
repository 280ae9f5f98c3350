# The drive as a program sees it: it starts in "/", directories are entered
# and left with os.chdir, relative paths follow the current directory, and
# the root answers stat and refuses to be made or removed.
import os

def err(f, *args):
    try:
        f(*args)
        return "ok"
    except OSError as e:
        return "OSError %d" % e.args[0]

print(os.getcwd())
os.mkdir("_os_paths")
os.chdir("_os_paths")
print(os.getcwd())
with open("inner.txt", "w") as f:
    f.write("inside")
print(os.listdir())
print(os.listdir("/_os_paths"))
os.chdir("..")
print(os.getcwd())
print(open("_os_paths/inner.txt").read())
os.chdir("./_os_paths")
print(os.getcwd())
os.chdir("/")
print(os.stat("/")[0] == 0x4000, os.sep)
print(err(os.mkdir, "/"), err(os.rmdir, "/"), err(os.remove, "/"))
print(err(os.chdir, "/_no_such_dir"))
os.chdir("/")
os.remove("/_os_paths/inner.txt")
os.rmdir("_os_paths")
print("_os_paths" in os.listdir("/"))
u = os.uname()
print(u.sysname, u.machine, u[0] == u.sysname)
for n in (4, 1 << 30, -1):
    try:
        os.urandom(n)
    except (NotImplementedError, ValueError) as e:
        print("urandom:", type(e).__name__, e)
print(os.getenv("ZORVANTIX_NO_SUCH_SETTING", 5))
