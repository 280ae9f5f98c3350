# The errno module: the system's own numbers and the errorcode table.
import errno

names = ["EPERM", "ENOENT", "EIO", "EBADF", "EAGAIN", "ENOMEM", "EACCES", "EEXIST",
         "ENODEV", "EISDIR", "EINVAL", "ENOSPC", "EROFS", "EOPNOTSUPP", "EADDRINUSE",
         "ECONNABORTED", "ECONNRESET", "ENOBUFS", "ENOTCONN", "ETIMEDOUT",
         "ECONNREFUSED", "EHOSTUNREACH", "EALREADY", "EINPROGRESS"]
for n in names:
    v = getattr(errno, n)
    print(n, v, errno.errorcode[v] == n)
print(len(errno.errorcode))
for n in (1, 2, 5, 13, 17, 19, 22, 28, 30, 9, 110, 116, 3):
    print(n, OSError(n))
try:
    open("/no/such/file/here")
except OSError as e:
    print(e.errno == errno.ENOENT, e.args[0] == errno.ENOENT)
