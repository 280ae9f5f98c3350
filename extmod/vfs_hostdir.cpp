// A filesystem object that serves a directory of the host: the simulator's
// stand-in for the board's internal drive.  Paths inside it are resolved
// against its own current directory, normalised, and checked to stay inside
// the root (no ".." above it, no link leading out), so a program can never
// reach host files beyond the directory it was given.
#include "extmod/vfs.h"
#include "py/runtime.h"
#include "py/stream.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

// Serves a host directory as a Python filesystem: methods take a path inside it, build the host
// path and make the matching POSIX call. host_path is the usual way in; it chains path_arg,
// normalise and resolve, and raises OSError when the path is refused. open returns a separate
// stream object that owns a file descriptor and holds no reference to the filesystem. The state
// shared between calls is the current directory, changed by chdir, and the read-only flag, set at
// construction and again by mount. Host errors are translated into the runtime's own error numbers
// before they are raised.
#define HOSTDIR_ENOTDIR (20)
// FAT dates begin in 1980; the synthetic root entry is dated 2000-01-01.
#define ROOT_ENTRY_TIME (946684800)

typedef struct _hostdir_t {
    px_obj_base_t base;
    char *root;      // host path of the root, links resolved, no trailing "/"
    size_t root_len;
    // Kept in normalised form, such as "/" or "/lib", with no trailing "/" apart from the bare
    // root, because normalise copies it unchanged in front of relative paths.
    char *cwd;       // current directory inside the filesystem, absolute
    bool readonly;
} hostdir_t;

typedef struct _hostdir_file_t {
    px_obj_base_t base;
    int fd;  // -1 once closed
} hostdir_file_t;

// Host errno values differ between platforms (ENOTEMPTY is 39 on Linux and 66 on macOS), so Python
// code gets the runtime's numbers instead. Several host errors fold into one: an exhausted quota
// reads as a full drive, and a code not listed becomes EIO.
static int host_errno_to_px(int e) {
    switch (e) {
        case ENOENT: return PX_ENOENT;
        case EEXIST: return PX_EEXIST;
        case EISDIR: return PX_EISDIR;
        case ENOTDIR: return HOSTDIR_ENOTDIR;
        case EACCES: return PX_EACCES;
        case EPERM: return PX_EPERM;
        case ENOSPC: return PX_ENOSPC;
        case EDQUOT: return PX_ENOSPC;
        case EROFS: return PX_EROFS;
        case EINVAL: return PX_EINVAL;
        case EBADF: return PX_EBADF;
        case ENOMEM: return PX_ENOMEM;
        case ENOTEMPTY: return PX_EACCES;  // what a FAT drive answers
        case ENAMETOOLONG: return PX_EINVAL;
        case ELOOP: return PX_EACCES;
        default: return PX_EIO;
    }
}

// Takes the number as an argument instead of reading errno, because callers release their path
// buffer first and that may overwrite errno. They save it right after the failing call.
PX_NORETURN static void raise_host_errno(int e) {
    px_raise_OSError(host_errno_to_px(e));
}

// ---------------------------------------------------------------------------
// Paths

// Normalises `inner` (absolute, or relative to the current directory) into
// an absolute path inside the filesystem, appended to `out`.  Returns 0, or
// an errno number when the path climbs above the root.
static int normalise(const hostdir_t *self, const char *inner, vstr_t *out) {
    // What precedes base_len, the host root for resolve and nothing for chdir, belongs to the
    // caller and is never cut. With the current directory "/lib", the path "../a//./b" grows as
    // "/lib", "/", "/a", "/a/b".
    size_t base_len = out->len;
    if (inner[0] != '/') {
        vstr_add_str(out, self->cwd);
    }
    const char *p = inner;
    while (*p != '\0') {
        while (*p == '/') {
            p++;
        }
        const char *seg = p;
        while (*p != '\0' && *p != '/') {
            p++;
        }
        size_t n = (size_t)(p - seg);
        if (n == 0 || (n == 1 && seg[0] == '.')) {
            continue;
        }
        if (n == 2 && seg[0] == '.' && seg[1] == '.') {
            // Drop the last component; above the root is refused.
            size_t len = out->len;
            // An earlier ".." may have left a trailing "/", which has to go before the name in
            // front of it can be cut. From "/lib" the first ".." leaves "/"; a second one finds
            // nothing left and is refused.
            while (len > base_len && out->buf[len - 1] == '/') {
                len--;
            }
            if (len == base_len) {
                return PX_EACCES;
            }
            while (len > base_len && out->buf[len - 1] != '/') {
                len--;
            }
            out->len = len;
            continue;
        }
        // The separator is added only when missing, as the current directory "/" and a cut made by
        // ".." already end in one.
        if (out->len == base_len || out->buf[out->len - 1] != '/') {
            vstr_add_byte(out, '/');
        }
        vstr_add_strn(out, seg, n);
    }
    // Trailing separator left by ".." and the empty result mean the directory itself.
    while (out->len > base_len + 1 && out->buf[out->len - 1] == '/') {
        out->len--;
    }
    if (out->len == base_len) {
        vstr_add_byte(out, '/');
    }
    return 0;
}

// A bare prefix match is not enough: with the root "/srv/box", the path "/srv/box2/a" starts with
// the same characters but is another directory, so the next character must be "/" or the end. The
// root "/" has length 1 and already ends in the separator, so every absolute path passes. Both
// strings must come from realpath for the comparison to mean anything.
static bool inside_root(const hostdir_t *self, const char *resolved) {
    size_t n = strlen(resolved);
    if (n < self->root_len || memcmp(resolved, self->root, self->root_len) != 0) {
        return false;
    }
    return n == self->root_len || resolved[self->root_len] == '/' || self->root_len == 1;
}

// Builds the host path of `inner` into `host` (zero-terminated).  Links are
// resolved: an existing path (or, for a new entry, its directory) must lie
// inside the root.  Returns 0 or an errno number.
static int resolve(const hostdir_t *self, const char *inner, vstr_t *host) {
    vstr_add_strn(host, self->root, self->root_len);
    int err = normalise(self, inner, host);
    if (err != 0) {
        return err;
    }
    // Only the bare "/" gives this length, since a real component adds at least two characters.
    // With the root "/srv/box", the path "/" thus becomes "/srv/box".
    if (host->len == self->root_len + 1) {
        host->len = self->root_len;  // the root itself, without "/"
    }
    char *path = vstr_null_terminated_str(host);
    // The result serves only the comparison with the root and is freed afterwards; callers go on
    // with the joined path in host, in which links are not replaced.
    char *real = realpath(path, nullptr);
    if (real == nullptr) {
        // A new entry: its directory must exist inside the root.
        char *slash = strrchr(path, '/');
        // The last "/" lies within the root's own path only when the root itself could not be
        // resolved, for instance because it was deleted. There is no parent inside the filesystem
        // to test then, so the host call that follows reports the error.
        if (slash == nullptr || slash < path + self->root_len) {
            return 0;
        }
        *slash = '\0';
        // The string is cut at its last "/" just for this call: "/srv/box/new.txt" is tested as
        // "/srv/box" and then restored for the caller.
        real = realpath(path, nullptr);
        *slash = '/';
        if (real == nullptr) {
            return 0;  // the operation itself reports the missing directory
        }
    }
    bool ok = inside_root(self, real);
    free(real);
    return ok ? 0 : PX_EACCES;
}

static const char *path_arg(px_obj_t path) {
    if (!px_obj_is_str_or_bytes(path)) {
        px_raise_TypeError(PX_ERROR_TEXT("path must be str or bytes"));
    }
    size_t len;
    const char *data = px_obj_str_get_data(path, &len);
    // A Python string may hold a zero byte, at which the host calls would stop reading. Without
    // this test "a\0b" would quietly act on "a".
    if (strlen(data) != len) {
        px_raise_ValueError(PX_ERROR_TEXT("embedded null byte"));
    }
    return data;
}

// Resolves or raises OSError.
static char *host_path(const hostdir_t *self, px_obj_t path, vstr_t *host) {
    const char *inner = path_arg(path);
    // The length is only a starting size; the current directory may still be added. On success the
    // caller must clear host, and the returned pointer, which points into it, is valid only until
    // then.
    vstr_init(host, self->root_len + strlen(inner) + 16);
    int err = resolve(self, inner, host);
    if (err != 0) {
        px_raise_OSError(err);
    }
    return vstr_null_terminated_str(host);
}

// Callers run this before resolving the path, so a read-only filesystem answers EROFS even when
// the path is missing or would be refused.
static void check_writable(const hostdir_t *self) {
    if (self->readonly) {
        px_raise_OSError(PX_EROFS);
    }
}

// ---------------------------------------------------------------------------
// Files

static hostdir_file_t *file_of(px_obj_t o) {
    return (hostdir_file_t *)PX_OBJ_TO_PTR(o);
}

static px_uint_t file_read(px_obj_t o, void *buf, px_uint_t size, int *errcode) {
    hostdir_file_t *f = file_of(o);
    if (f->fd < 0) {
        *errcode = PX_EBADF;
        return PX_STREAM_ERROR;
    }
    // Repeats only when a signal interrupted the call before data arrived. A short count is
    // returned as it is, and 0 means the end of the file.
    for (;;) {
        ssize_t n = read(f->fd, buf, size);
        if (n >= 0) {
            return (px_uint_t)n;
        }
        if (errno != EINTR) {
            *errcode = host_errno_to_px(errno);
            return PX_STREAM_ERROR;
        }
    }
}

static px_uint_t file_write(px_obj_t o, const void *buf, px_uint_t size, int *errcode) {
    hostdir_file_t *f = file_of(o);
    if (f->fd < 0) {
        *errcode = PX_EBADF;
        return PX_STREAM_ERROR;
    }
    // The host may accept only part of the data, so the rest is offered again: of 100 bytes with
    // 60 taken, the next round writes 40 from offset 60. If a later round fails, the caller gets
    // just the error, though the earlier bytes are already in the file.
    px_uint_t done = 0;
    while (done < size) {
        ssize_t n = write(f->fd, (const byte *)buf + done, size - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            *errcode = host_errno_to_px(errno);
            return PX_STREAM_ERROR;
        }
        if (n == 0) {
            break;
        }
        done += (px_uint_t)n;
    }
    if (done < size) {
        // A short write means the drive is full.
        *errcode = PX_ENOSPC;
        return PX_STREAM_ERROR;
    }
    return done;
}

static px_uint_t file_ioctl(px_obj_t o, px_uint_t request, uintptr_t arg, int *errcode) {
    hostdir_file_t *f = file_of(o);
    switch (request) {
        case PX_STREAM_CLOSE:
            if (f->fd >= 0) {
                close(f->fd);
                // The -1 makes a second close a no-op and lets read, write, flush and seek answer
                // EBADF. It also keeps a stale number from reaching a descriptor the host has
                // since given to another file.
                f->fd = -1;
            }
            return 0;
        case PX_STREAM_FLUSH:
            if (f->fd < 0) {
                *errcode = PX_EBADF;
                return PX_STREAM_ERROR;
            }
            return 0;  // writes go straight to the host
        case PX_STREAM_SEEK: {
            if (f->fd < 0) {
                *errcode = PX_EBADF;
                return PX_STREAM_ERROR;
            }
            px_stream_seek_t *s = (px_stream_seek_t *)arg;
            static const int whences[] = {SEEK_SET, SEEK_CUR, SEEK_END};
            // whence indexes the table, so it has to be checked before the lookup.
            if (s->whence < 0 || s->whence > 2) {
                *errcode = PX_EINVAL;
                return PX_STREAM_ERROR;
            }
            // The host allows a position past the end, even for a file opened for reading, whereas
            // one before the start fails with EINVAL. The position reached goes back to the caller
            // in the same struct.
            off_t pos = lseek(f->fd, (off_t)s->offset, whences[s->whence]);
            if (pos < 0) {
                *errcode = host_errno_to_px(errno);
                return PX_STREAM_ERROR;
            }
            s->offset = (px_off_t)pos;
            return 0;
        }
        case PX_STREAM_GET_BUFFER_SIZE:
            return 255;
        case PX_STREAM_POLL:
            // Answers at once with whichever of the read and write directions were asked about;
            // other event bits are dropped.
            return arg & (PX_STREAM_POLL_RD | PX_STREAM_POLL_WR);
        default:
            *errcode = PX_EINVAL;
            return PX_STREAM_ERROR;
    }
}

static void file_print(const px_print_t *print, px_obj_t self_in, px_print_kind_t kind) {
    (void)kind;
    px_printf_rom(print, PX_ERROR_TEXT("<io.%q %p>"), (qstr)px_obj_get_type(self_in)->name, PX_OBJ_TO_PTR(self_in));
}

static px_obj_t file___del__(px_obj_t self_in) {
    int err;
    // Shares the close path of the ioctl, so collecting a file that was closed explicitly does
    // nothing.
    file_ioctl(self_in, PX_STREAM_CLOSE, 0, &err);
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_1(file___del___obj, file___del__);

static const px_rom_map_elem_t file_locals_dict_table[] = {
    {PX_ROM_QSTR(PX_QSTR_read), PX_ROM_PTR(&px_stream_read_obj)},
    {PX_ROM_QSTR(PX_QSTR_readinto), PX_ROM_PTR(&px_stream_readinto_obj)},
    {PX_ROM_QSTR(PX_QSTR_readline), PX_ROM_PTR(&px_stream_unbuffered_readline_obj)},
    {PX_ROM_QSTR(PX_QSTR_readlines), PX_ROM_PTR(&px_stream_unbuffered_readlines_obj)},
    {PX_ROM_QSTR(PX_QSTR_write), PX_ROM_PTR(&px_stream_write_obj)},
    {PX_ROM_QSTR(PX_QSTR_flush), PX_ROM_PTR(&px_stream_flush_obj)},
    {PX_ROM_QSTR(PX_QSTR_close), PX_ROM_PTR(&px_stream_close_obj)},
    {PX_ROM_QSTR(PX_QSTR_seek), PX_ROM_PTR(&px_stream_seek_obj)},
    {PX_ROM_QSTR(PX_QSTR_tell), PX_ROM_PTR(&px_stream_tell_obj)},
    {PX_ROM_QSTR(PX_QSTR___del__), PX_ROM_PTR(&file___del___obj)},
    {PX_ROM_QSTR(PX_QSTR___enter__), PX_ROM_PTR(&px_identity_obj)},
    {PX_ROM_QSTR(PX_QSTR___exit__), PX_ROM_PTR(&px_stream___exit___obj)},
};
static PX_DEFINE_CONST_DICT(file_locals_dict, file_locals_dict_table);

static const px_stream_p_t fileio_stream_p = {0, file_read, file_write, file_ioctl, 0, 0, 0, 0};
static const px_stream_p_t textio_stream_p = {0, file_read, file_write, file_ioctl, 1, 0, 0, 0};

PX_DEFINE_CONST_OBJ_TYPE(px_type_vfs_hostdir_fileio, PX_QSTR_FileIO, PX_TYPE_FLAG_ITER_IS_STREAM,
    print, file_print,
    iternext, px_stream_unbuffered_iter,
    protocol, &fileio_stream_p,
    locals_dict, (px_obj_dict_t *)&file_locals_dict);

PX_DEFINE_CONST_OBJ_TYPE(px_type_vfs_hostdir_textio, PX_QSTR_TextIOWrapper, PX_TYPE_FLAG_ITER_IS_STREAM,
    print, file_print,
    iternext, px_stream_unbuffered_iter,
    protocol, &textio_stream_p,
    locals_dict, (px_obj_dict_t *)&file_locals_dict);

// ---------------------------------------------------------------------------
// Filesystem methods

static hostdir_t *fs_of(px_obj_t o) {
    return (hostdir_t *)PX_OBJ_TO_PTR(o);
}

static px_obj_t hostdir_open(px_obj_t self_in, px_obj_t path_in, px_obj_t mode_in) {
    hostdir_t *self = fs_of(self_in);
    size_t mode_len;
    const char *mode = px_obj_str_get_data(mode_in, &mode_len);
    // Exactly one access letter, at most one of b/t, at most one "+".
    int access = 0, kind = 0, plus = 0;
    const px_obj_type_t *type = &px_type_vfs_hostdir_textio;
    int flags = 0;
    bool append = false;
    for (size_t i = 0; i < mode_len; i++) {
        // Each access letter overwrites flags, which is enough because a second one is refused
        // after the loop. An unknown character sets the count to 99, from where later letters
        // cannot bring it back to 1.
        switch (mode[i]) {
            case 'r': access++; flags = O_RDONLY; break;
            case 'w': access++; flags = O_WRONLY | O_CREAT | O_TRUNC; break;
            case 'x': access++; flags = O_WRONLY | O_CREAT | O_EXCL; break;
            case 'a': access++; flags = O_WRONLY | O_CREAT; append = true; break;
            case '+': plus++; break;
            case 'b': kind++; type = &px_type_vfs_hostdir_fileio; break;
            case 't': kind++; type = &px_type_vfs_hostdir_textio; break;
            default: access = 99; break;
        }
    }
    if (access != 1 || kind > 1 || plus > 1) {
        px_arg_error_invalid(PX_QSTR_mode);
    }
    // Applied after the loop so that the place of "+" does not matter: "w+" and "+w" both give
    // O_RDWR | O_CREAT | O_TRUNC, while "r+" gives plain O_RDWR and needs an existing file.
    if (plus) {
        flags = (flags & ~(O_WRONLY | O_RDONLY)) | O_RDWR;
    }
    bool writing = (flags & (O_WRONLY | O_RDWR)) != 0;
    if (writing) {
        check_writable(self);
    }
    vstr_t host;
    const char *hp = host_path(self, path_in, &host);
    // Allocated before open(), so a failed allocation cannot leave a descriptor without an owner.
    // Until the open has succeeded fd stays -1, which tells the finaliser there is nothing to
    // close.
    hostdir_file_t *f = px_obj_malloc_with_finaliser(hostdir_file_t, type);
    f->fd = -1;
    int fd;
    do {
        fd = open(hp, flags | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    int open_errno = errno;
    if (fd >= 0) {
        // The host lets a directory be opened with O_RDONLY, so "r" on a directory would succeed
        // here and fail only at the first read. It is turned into EISDIR instead.
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            close(fd);
            fd = -1;
            open_errno = EISDIR;
        }
    }
    vstr_clear(&host);
    if (fd < 0) {
        px_raise_OSError_errno_str(host_errno_to_px(open_errno), path_in);
    }
    // Moves to the end once, and O_APPEND is not used: after a seek, writes land at the new
    // position. The FAT flag FA_OPEN_APPEND also positions the file only at opening.
    if (append) {
        lseek(fd, 0, SEEK_END);
    }
    f->fd = fd;
    return PX_OBJ_FROM_PTR(f);
}
static PX_DEFINE_CONST_FUN_OBJ_3(hostdir_open_obj, hostdir_open);

// qsort passes pointers to the array elements, hence the extra level of indirection. The order is
// by byte value, so "B" comes before "a".
static int compare_names(const void *a, const void *b) {
    return strcmp(*(const char *const *)a, *(const char *const *)b);
}

// The entries as a list of (name, type, 0, size), sorted by name so that
// listings are the same on every host.
static px_obj_t hostdir_ilistdir(size_t n_args, const px_obj_t *args) {
    hostdir_t *self = fs_of(args[0]);
    px_obj_t path_in = n_args > 1 ? args[1] : PX_OBJ_NEW_QSTR(PX_QSTR_);
    // The names come back in the type of the path argument: bytes for bytes, otherwise str.
    bool as_bytes = px_obj_get_type(path_in) == &px_type_bytes;
    vstr_t host;
    const char *hp = host_path(self, path_in, &host);
    DIR *dir = opendir(hp);
    if (dir == nullptr) {
        int e = errno;
        vstr_clear(&host);
        raise_host_errno(e);
    }
    // Collect names first (host memory, no Python allocation while the
    // directory is open), then build objects.
    size_t n = 0, cap = 16;
    char **names = (char **)malloc(cap * sizeof(char *));
    struct dirent *de;
    while (names != nullptr && (de = readdir(dir)) != nullptr) {
        if (strcmp(de->d_name, ".") == 0 || strcmp(de->d_name, "..") == 0) {
            continue;
        }
        if (n == cap) {
            char **grown = (char **)realloc(names, 2 * cap * sizeof(char *));
            if (grown == nullptr) {
                break;
            }
            names = grown;
            cap *= 2;
        }
        // The name has to be copied, since readdir may reuse its entry on the next call and
        // closedir releases it.
        names[n] = strdup(de->d_name);
        if (names[n] == nullptr) {
            break;
        }
        n++;
    }
    closedir(dir);
    if (names == nullptr) {
        vstr_clear(&host);
        px_raise_OSError(PX_ENOMEM);
    }
    qsort(names, n, sizeof(char *), compare_names);
    // Move the host data into a heap copy so nothing host-allocated is held
    // while Python objects are made (any allocation may raise).
    size_t total = 0;
    for (size_t i = 0; i < n; i++) {
        total += strlen(names[i]) + 1;
    }
    // One block holds the names back to back, each with its terminating zero: "a" and "bc" take 2
    // + 3 bytes and start at offsets 0 and 2. The extra byte keeps the request above zero for an
    // empty directory. This allocation answers null instead of raising, which would leak the
    // malloc'ed names.
    char *pool = (char *)m_malloc_maybe_without_collect(total + 1);
    size_t off = 0;
    for (size_t i = 0; i < n; i++) {
        size_t len = strlen(names[i]) + 1;
        if (pool != nullptr) {
            memcpy(pool + off, names[i], len);
        }
        off += len;
        // Freed whether or not the pool was obtained, so that the MemoryError below is raised with
        // no malloc'ed memory left behind.
        free(names[i]);
    }
    free(names);
    if (pool == nullptr) {
        vstr_clear(&host);
        px_raise_MemoryError();
    }
    size_t dir_len = host.len;
    px_obj_t list = px_obj_new_list(0, nullptr);
    off = 0;
    for (size_t i = 0; i < n; i++) {
        const char *name = pool + off;
        size_t len = strlen(name);
        off += len + 1;
        // Cuts the buffer back to the directory before adding the next name; otherwise the second
        // entry would be looked up beneath the first.
        host.len = dir_len;
        vstr_add_byte(&host, '/');
        vstr_add_strn(&host, name, len);
        struct stat st;
        px_int_t mode = PX_S_IFREG;
        px_int_t size = 0;
        // An entry whose stat fails, such as one deleted since the directory was read, is still
        // listed, as a regular file of size 0.
        if (stat(vstr_null_terminated_str(&host), &st) == 0) {
            mode = S_ISDIR(st.st_mode) ? PX_S_IFDIR : PX_S_IFREG;
            size = S_ISDIR(st.st_mode) ? 0 : (px_int_t)st.st_size;
        }
        px_obj_t t[4] = {
            as_bytes ? px_obj_new_bytes((const byte *)name, len) : px_obj_new_str(name, len),
            PX_OBJ_NEW_SMALL_INT(mode), PX_OBJ_NEW_SMALL_INT(0), px_obj_new_int(size),
        };
        px_obj_list_append(list, px_obj_new_tuple(4, t));
    }
    m_free(pool);
    vstr_clear(&host);
    return px_getiter(list, nullptr);
}
static PX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(hostdir_ilistdir_obj, 1, 2, hostdir_ilistdir);

static px_obj_t hostdir_mkdir(px_obj_t self_in, px_obj_t path_in) {
    hostdir_t *self = fs_of(self_in);
    check_writable(self);
    vstr_t host;
    const char *hp = host_path(self, path_in, &host);
    int r = mkdir(hp, 0777);
    int e = errno;
    vstr_clear(&host);
    if (r != 0) {
        raise_host_errno(e);
    }
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_2(hostdir_mkdir_obj, hostdir_mkdir);

// remove() refuses directories and rmdir() files, as on the board's drive.
static px_obj_t remove_entry(px_obj_t self_in, px_obj_t path_in, bool want_dir) {
    hostdir_t *self = fs_of(self_in);
    check_writable(self);
    vstr_t host;
    const char *hp = host_path(self, path_in, &host);
    struct stat st;
    // lstat looks at a link itself and not at its target. A link to a directory therefore counts
    // as a non-directory: remove() unlinks the link, and rmdir() answers ENOTDIR.
    int r = lstat(hp, &st);
    int e = errno;
    if (r == 0) {
        bool is_dir = S_ISDIR(st.st_mode);
        if (is_dir != want_dir) {
            vstr_clear(&host);
            px_raise_OSError(is_dir ? PX_EISDIR : HOSTDIR_ENOTDIR);
        }
        r = want_dir ? rmdir(hp) : unlink(hp);
        e = errno;
    }
    vstr_clear(&host);
    if (r != 0) {
        raise_host_errno(e);
    }
    return px_const_none;
}

static px_obj_t hostdir_remove(px_obj_t self_in, px_obj_t path_in) {
    return remove_entry(self_in, path_in, false);
}
static PX_DEFINE_CONST_FUN_OBJ_2(hostdir_remove_obj, hostdir_remove);

static px_obj_t hostdir_rmdir(px_obj_t self_in, px_obj_t path_in) {
    return remove_entry(self_in, path_in, true);
}
static PX_DEFINE_CONST_FUN_OBJ_2(hostdir_rmdir_obj, hostdir_rmdir);

static px_obj_t hostdir_rename(px_obj_t self_in, px_obj_t old_in, px_obj_t new_in) {
    hostdir_t *self = fs_of(self_in);
    check_writable(self);
    vstr_t old_host, new_host;
    const char *op = host_path(self, old_in, &old_host);
    const char *np = host_path(self, new_in, &new_host);
    int r = 0, e = 0;
    struct stat st;
    // Tested beforehand because POSIX rename would replace an empty directory when the source is a
    // directory too. An existing file at the new name is replaced by the rename.
    if (stat(np, &st) == 0 && S_ISDIR(st.st_mode)) {
        // Renaming onto an existing directory is refused.
        r = -1;
        e = EISDIR;
    } else if (rename(op, np) != 0) {
        r = -1;
        e = errno;
    }
    vstr_clear(&old_host);
    vstr_clear(&new_host);
    if (r != 0) {
        raise_host_errno(e);
    }
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_3(hostdir_rename_obj, hostdir_rename);

static px_obj_t hostdir_chdir(px_obj_t self_in, px_obj_t path_in) {
    hostdir_t *self = fs_of(self_in);
    const char *inner = path_arg(path_in);
    vstr_t host;
    const char *hp = host_path(self, path_in, &host);
    struct stat st;
    int r = stat(hp, &st);
    int e = errno;
    vstr_clear(&host);
    if (r != 0) {
        raise_host_errno(e);
    }
    if (!S_ISDIR(st.st_mode)) {
        px_raise_OSError(HOSTDIR_ENOTDIR);
    }
    vstr_t cwd;
    vstr_init(&cwd, strlen(inner) + strlen(self->cwd) + 2);
    // The result needs no check: host_path has already normalised the same text against the same
    // current directory, and would have raised. Since this comes after every test, a failed chdir
    // leaves the current directory as it was.
    normalise(self, inner, &cwd);
    // The buffer of the vstr now belongs to self, so it is not cleared here. The old value is not
    // freed either, as it may be the literal "/" from the constructor.
    self->cwd = vstr_null_terminated_str(&cwd);
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_2(hostdir_chdir_obj, hostdir_chdir);

static px_obj_t hostdir_getcwd(px_obj_t self_in) {
    hostdir_t *self = fs_of(self_in);
    return px_obj_new_str(self->cwd, strlen(self->cwd));
}
static PX_DEFINE_CONST_FUN_OBJ_1(hostdir_getcwd_obj, hostdir_getcwd);

static px_obj_t stat_tuple(px_int_t mode, long long size, long long mtime) {
    px_obj_t t[10];
    // Laid out like the result of os.stat: the mode first, five fields reported as 0, the size at
    // index 6, then the access, modification and change times, which share one value.
    t[0] = PX_OBJ_NEW_SMALL_INT(mode);
    for (size_t i = 1; i < 6; i++) {
        t[i] = PX_OBJ_NEW_SMALL_INT(0);
    }
    t[6] = px_obj_new_int_from_ll(size);
    t[7] = t[8] = t[9] = px_obj_new_int_from_ll(mtime);
    return px_obj_new_tuple(10, t);
}

static px_obj_t hostdir_stat(px_obj_t self_in, px_obj_t path_in) {
    hostdir_t *self = fs_of(self_in);
    const char *inner = path_arg(path_in);
    // Answered without asking the host, so the root shows a fixed date. Other spellings, such as
    // "//" or ".", go through host_path and report the date of the real directory.
    if (inner[0] == '\0' || (inner[0] == '/' && inner[1] == '\0')) {
        return stat_tuple(PX_S_IFDIR, 0, ROOT_ENTRY_TIME);
    }
    vstr_t host;
    const char *hp = host_path(self, path_in, &host);
    struct stat st;
    int r = stat(hp, &st);
    int e = errno;
    vstr_clear(&host);
    if (r != 0) {
        raise_host_errno(e);
    }
    bool is_dir = S_ISDIR(st.st_mode);
    return stat_tuple(is_dir ? PX_S_IFDIR : PX_S_IFREG, is_dir ? 0 : (long long)st.st_size, (long long)st.st_mtime);
}
static PX_DEFINE_CONST_FUN_OBJ_2(hostdir_stat_obj, hostdir_stat);

static px_obj_t hostdir_statvfs(px_obj_t self_in, px_obj_t path_in) {
    hostdir_t *self = fs_of(self_in);
    vstr_t host;
    const char *hp = host_path(self, path_in, &host);
    struct statvfs sv;
    int r = statvfs(hp, &sv);
    int e = errno;
    vstr_clear(&host);
    if (r != 0) {
        raise_host_errno(e);
    }
    px_obj_t t[10];
    // The block counts are in units of the fragment size at index 1, not of the block size at
    // index 0: 1000 free blocks with a fragment size of 4096 are 4096000 bytes. The last count is
    // what unprivileged users may take, which can be lower than the free total.
    t[0] = px_obj_new_int_from_uint(sv.f_bsize);
    t[1] = px_obj_new_int_from_uint(sv.f_frsize);
    t[2] = px_obj_new_int_from_ll((long long)sv.f_blocks);
    t[3] = px_obj_new_int_from_ll((long long)sv.f_bfree);
    t[4] = px_obj_new_int_from_ll((long long)sv.f_bavail);
    t[5] = t[6] = t[7] = t[8] = PX_OBJ_NEW_SMALL_INT(0);
    t[9] = PX_OBJ_NEW_SMALL_INT(255);
    return px_obj_new_tuple(10, t);
}
static PX_DEFINE_CONST_FUN_OBJ_2(hostdir_statvfs_obj, hostdir_statvfs);

static px_obj_t hostdir_mount(px_obj_t self_in, px_obj_t readonly, px_obj_t mkfs) {
    (void)mkfs;
    // Replaces the value given to the constructor. Files already open for writing stay writable,
    // because the flag is tested when a file is opened and not at each write.
    fs_of(self_in)->readonly = px_obj_is_true(readonly);
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_3(hostdir_mount_obj, hostdir_mount);

static px_obj_t hostdir_umount(px_obj_t self_in) {
    (void)self_in;
    // Nothing has to be written back or released: file data goes straight to the host, and open
    // files own their descriptors independently of this object.
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_1(hostdir_umount_obj, hostdir_umount);

static px_obj_t hostdir_utime(px_obj_t self_in, px_obj_t path_in, px_obj_t times) {
    hostdir_t *self = fs_of(self_in);
    if (!px_obj_is_type(times, &px_type_tuple)) {
        px_raise_type_arg(&px_type_TypeError, times);
    }
    size_t n;
    px_obj_t *items;
    px_obj_get_array(times, &n, &items);
    if (n != 2) {
        px_raise_ValueError(PX_ERROR_TEXT("times must be a tuple of two integers"));
    }
    struct timeval tv[2];
    // The first item is the access time and the second the modification time, in whole seconds.
    // Both are converted before the path buffer exists, so a wrong item type raises with nothing
    // to clean up.
    tv[0].tv_sec = (time_t)px_obj_get_int(items[0]);
    tv[0].tv_usec = 0;
    tv[1].tv_sec = (time_t)px_obj_get_int(items[1]);
    tv[1].tv_usec = 0;
    vstr_t host;
    const char *hp = host_path(self, path_in, &host);
    int r = utimes(hp, tv);
    int e = errno;
    vstr_clear(&host);
    if (r != 0) {
        raise_host_errno(e);
    }
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_3(hostdir_utime_obj, hostdir_utime);

static px_import_stat_t hostdir_import_stat(void *self_in, const char *path) {
    hostdir_t *self = (hostdir_t *)self_in;
    vstr_t host;
    vstr_init(&host, self->root_len + strlen(path) + 16);
    px_import_stat_t result = PX_IMPORT_STAT_NO_EXIST;
    // Calls resolve directly, because host_path would raise OSError. A path that is refused,
    // missing or unreadable to stat is reported as not existing, which lets an import search move
    // on.
    if (resolve(self, path, &host) == 0) {
        struct stat st;
        if (stat(vstr_null_terminated_str(&host), &st) == 0) {
            result = S_ISDIR(st.st_mode) ? PX_IMPORT_STAT_DIR : PX_IMPORT_STAT_FILE;
        }
    }
    vstr_clear(&host);
    return result;
}

static void hostdir_print(const px_print_t *print, px_obj_t self_in, px_print_kind_t kind) {
    (void)kind;
    hostdir_t *self = fs_of(self_in);
    px_printf(print, "<VfsHostDir %s>", self->root);
}

static const px_rom_map_elem_t hostdir_locals_dict_table[] = {
    {PX_ROM_QSTR(PX_QSTR_open), PX_ROM_PTR(&hostdir_open_obj)},
    {PX_ROM_QSTR(PX_QSTR_ilistdir), PX_ROM_PTR(&hostdir_ilistdir_obj)},
    {PX_ROM_QSTR(PX_QSTR_mkdir), PX_ROM_PTR(&hostdir_mkdir_obj)},
    {PX_ROM_QSTR(PX_QSTR_rmdir), PX_ROM_PTR(&hostdir_rmdir_obj)},
    {PX_ROM_QSTR(PX_QSTR_chdir), PX_ROM_PTR(&hostdir_chdir_obj)},
    {PX_ROM_QSTR(PX_QSTR_getcwd), PX_ROM_PTR(&hostdir_getcwd_obj)},
    {PX_ROM_QSTR(PX_QSTR_remove), PX_ROM_PTR(&hostdir_remove_obj)},
    {PX_ROM_QSTR(PX_QSTR_rename), PX_ROM_PTR(&hostdir_rename_obj)},
    {PX_ROM_QSTR(PX_QSTR_stat), PX_ROM_PTR(&hostdir_stat_obj)},
    {PX_ROM_QSTR(PX_QSTR_statvfs), PX_ROM_PTR(&hostdir_statvfs_obj)},
    {PX_ROM_QSTR(PX_QSTR_mount), PX_ROM_PTR(&hostdir_mount_obj)},
    {PX_ROM_QSTR(PX_QSTR_umount), PX_ROM_PTR(&hostdir_umount_obj)},
    {PX_ROM_QSTR(PX_QSTR_utime), PX_ROM_PTR(&hostdir_utime_obj)},
};
static PX_DEFINE_CONST_DICT(hostdir_locals_dict, hostdir_locals_dict_table);

static const px_vfs_proto_t hostdir_proto = {hostdir_import_stat};

PX_DEFINE_CONST_OBJ_TYPE(px_type_vfs_hostdir, PX_QSTR_VfsHostDir, PX_TYPE_FLAG_NONE,
    print, hostdir_print,
    protocol, &hostdir_proto,
    locals_dict, (px_obj_dict_t *)&hostdir_locals_dict);

px_obj_t px_vfs_hostdir_new(const char *root, bool readonly) {
    // Links in the root must be resolved once here, because inside_root compares it with realpath
    // results; a root named through a link would match none of them. It also removes a trailing
    // "/", so that root_len ends exactly where the inner path begins.
    char *real = realpath(root, nullptr);
    if (real == nullptr) {
        raise_host_errno(errno);
    }
    size_t len = strlen(real);
    // The copy moves the path from malloc memory to the Python heap. The attempt answers null
    // instead of raising, so real is freed on both outcomes before MemoryError is raised.
    char *copy = (char *)m_malloc_maybe_without_collect(len + 1);
    if (copy != nullptr) {
        memcpy(copy, real, len + 1);
    }
    free(real);
    if (copy == nullptr) {
        px_raise_MemoryError();
    }
    hostdir_t *self = px_obj_malloc(hostdir_t, &px_type_vfs_hostdir);
    self->root = copy;
    self->root_len = len;
    // A literal suffices because the text is only read; chdir replaces the pointer and leaves the
    // old string alone.
    self->cwd = (char *)"/";
    self->readonly = readonly;
    return PX_OBJ_FROM_PTR(self);
}
