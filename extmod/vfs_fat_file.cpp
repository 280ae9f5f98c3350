// Files of a FAT filesystem: FileIO (bytes) and TextIOWrapper (text), one
// method table over the stream primitives read, write and ioctl.
#include "extmod/vfs_fat.h"
#include "extmod/vfs.h"
#include "py/runtime.h"
#include "py/stream.h"

#include <cstring>

// Opens and serves files on a mounted FAT volume by handing Python stream calls to FatFs.
// px_vfs_fat_file_open turns the mode string into FatFs flags and picks one of two types, text or
// bytes, that share their primitives and method table. From then on the read, write and ioctl
// callbacks work on the embedded FIL, where a null fp.obj.fs marks a closed file. When an
// operation fails, an exception left pending on the mount by a Python block device is raised
// first; otherwise the FatFs result becomes an errno. Files opened purely for reading may also
// carry a cluster map in fp.cltbl.
typedef struct _pyb_file_obj_t {
    px_obj_base_t base;
    px_obj_t vfs;  // keeps the filesystem alive while the file is
    FIL fp;
} pyb_file_obj_t;

static pyb_file_obj_t *file_of(px_obj_t o) {
    return (pyb_file_obj_t *)PX_OBJ_TO_PTR(o);
}

static fs_user_mount_t *vfs_of_file(pyb_file_obj_t *f) {
    return (fs_user_mount_t *)PX_OBJ_TO_PTR(f->vfs);
}

// What a Python block device raised takes precedence over the errno.
static px_uint_t fail(pyb_file_obj_t *f, FRESULT res, int *errcode) {
    px_vfs_fat_check_pending(vfs_of_file(f));
    *errcode = px_vfs_fat_errno(res);
    return PX_STREAM_ERROR;
}

// Fewer bytes than asked for, down to 0 at the end of the file, is a normal result. A closed file
// fails here, as FatFs answers FR_INVALID_OBJECT for a null obj.fs.
static px_uint_t file_obj_read(px_obj_t self_in, void *buf, px_uint_t size, int *errcode) {
    pyb_file_obj_t *f = file_of(self_in);
    UINT n;
    FRESULT res = f_read(&f->fp, buf, size, &n);
    if (res != FR_OK) {
        return fail(f, res, errcode);
    }
    // Checked on success too, so that an exception the block device left behind is raised by this
    // call and not by a later, unrelated one.
    px_vfs_fat_check_pending(vfs_of_file(f));
    return n;
}

static px_uint_t file_obj_write(px_obj_t self_in, const void *buf, px_uint_t size, int *errcode) {
    pyb_file_obj_t *f = file_of(self_in);
    UINT n;
    FRESULT res = f_write(&f->fp, buf, size, &n);
    if (res != FR_OK) {
        return fail(f, res, errcode);
    }
    px_vfs_fat_check_pending(vfs_of_file(f));
    // FatFs returns FR_OK when it runs out of clusters and shows the shortfall only in n: asked
    // for 1000 bytes with room for 600, it gives n = 600. Those 600 bytes stay in the file, and
    // its position has moved past them.
    if (n != size) {
        // A short write means the volume is full.
        *errcode = PX_ENOSPC;
        return PX_STREAM_ERROR;
    }
    return n;
}

static void drop_link_map(pyb_file_obj_t *f) {
    if (f->fp.cltbl != nullptr) {
        m_free(f->fp.cltbl);
        f->fp.cltbl = nullptr;
    }
}

static px_uint_t file_obj_ioctl(px_obj_t self_in, px_uint_t request, uintptr_t arg, int *errcode) {
    pyb_file_obj_t *f = file_of(self_in);
    switch (request) {
        case PX_STREAM_SEEK: {
            px_stream_seek_t *s = (px_stream_seek_t *)arg;
            // Computed in 64 bits so that a sum below zero is seen instead of wrapping: in a
            // 100-byte file, offset -200 from the end gives -100 and is refused with EINVAL.
            int64_t target;
            switch (s->whence) {
                case 0: target = (int32_t)s->offset; break;
                case 1: target = (int64_t)f_tell(&f->fp) + (int32_t)s->offset; break;
                case 2: target = (int64_t)f_size(&f->fp) + (int32_t)s->offset; break;
                default: target = f_tell(&f->fp); break;
            }
            if (target < 0 || target > (int64_t)0xFFFFFFFE) {
                *errcode = PX_EINVAL;
                return PX_STREAM_ERROR;
            }
            FRESULT res = f_lseek(&f->fp, (FSIZE_t)target);
            if (res == FR_DENIED) {
                // Growing the file needs more room than the volume has.
                px_vfs_fat_check_pending(vfs_of_file(f));
                *errcode = PX_ENOSPC;
                return PX_STREAM_ERROR;
            }
            if (res != FR_OK) {
                return fail(f, res, errcode);
            }
            // Reports the position actually reached, since FatFs stops a read-only file at its
            // end: seeking to 500 in a 100-byte file yields 100.
            s->offset = (px_off_t)f_tell(&f->fp);
            return 0;
        }
        case PX_STREAM_FLUSH: {
            FRESULT res = f_sync(&f->fp);
            if (res != FR_OK) {
                return fail(f, res, errcode);
            }
            return 0;
        }
        case PX_STREAM_CLOSE: {
            if (f->fp.obj.fs == nullptr) {
                return 0;  // closed already
            }
            FRESULT res = f_close(&f->fp);
            if (res != FR_OK) {
                // Still open: the data has not reached the device, and a
                // later close may succeed.
                return fail(f, res, errcode);
            }
            drop_link_map(f);
            return 0;
        }
        case PX_STREAM_GET_BUFFER_SIZE:
            return 255;
        default:
            *errcode = PX_EINVAL;
            return PX_STREAM_ERROR;
    }
}

static void file_obj_print(const px_print_t *print, px_obj_t self_in, px_print_kind_t kind) {
    (void)kind;
    px_printf_rom(print, PX_ERROR_TEXT("<io.%q %p>"), (qstr)px_obj_get_type(self_in)->name, PX_OBJ_TO_PTR(self_in));
}

// The collector closes files nobody closed; errors have nowhere to go then.
static px_obj_t file_obj___del__(px_obj_t self_in) {
    pyb_file_obj_t *f = file_of(self_in);
    if (f->fp.obj.fs != nullptr) {
        f_close(&f->fp);
        // A failed f_close leaves fs set. Clearing it marks the file closed whatever happened, so
        // a second finaliser run or a late close() does nothing.
        f->fp.obj.fs = nullptr;
        // Drops what the block device raised during this close; otherwise the next operation on
        // the same mount would raise it.
        vfs_of_file(f)->pending_exc = PX_OBJ_NULL;
    }
    f->fp.cltbl = nullptr;
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_1(file_obj___del___obj, file_obj___del__);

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
    {PX_ROM_QSTR(PX_QSTR___del__), PX_ROM_PTR(&file_obj___del___obj)},
    {PX_ROM_QSTR(PX_QSTR___enter__), PX_ROM_PTR(&px_identity_obj)},
    {PX_ROM_QSTR(PX_QSTR___exit__), PX_ROM_PTR(&px_stream___exit___obj)},
};
static PX_DEFINE_CONST_DICT(file_locals_dict, file_locals_dict_table);

static const px_stream_p_t fileio_stream_p = {0, file_obj_read, file_obj_write, file_obj_ioctl, 0, 0, 0, 0};
static const px_stream_p_t textio_stream_p = {0, file_obj_read, file_obj_write, file_obj_ioctl, 1, 0, 0, 0};

PX_DEFINE_CONST_OBJ_TYPE(px_type_vfs_fat_fileio, PX_QSTR_FileIO, PX_TYPE_FLAG_ITER_IS_STREAM,
    print, file_obj_print,
    iternext, px_stream_unbuffered_iter,
    protocol, &fileio_stream_p,
    locals_dict, (px_obj_dict_t *)&file_locals_dict);

PX_DEFINE_CONST_OBJ_TYPE(px_type_vfs_fat_textio, PX_QSTR_TextIOWrapper, PX_TYPE_FLAG_ITER_IS_STREAM,
    print, file_obj_print,
    iternext, px_stream_unbuffered_iter,
    protocol, &textio_stream_p,
    locals_dict, (px_obj_dict_t *)&file_locals_dict);

// A file opened only for reading gets a cluster link map, so seeks need no
// walk along the FAT; without memory for one it simply does without.
static void add_link_map(pyb_file_obj_t *f) {
    // The first entry is the table's length in DWORDs. Two entries are enough for an empty file
    // only; for others FatFs answers FR_NOT_ENOUGH_CORE and writes the needed length back into
    // probe[0], such as 4 for a file in one contiguous run or 6 for two runs.
    DWORD probe[2] = {2, 0};
    f->fp.cltbl = probe;
    FRESULT res = f_lseek(&f->fp, CREATE_LINKMAP);
    // probe lives in this stack frame, so the file must not keep pointing at it after the return.
    f->fp.cltbl = nullptr;
    if (res != FR_NOT_ENOUGH_CORE) {
        return;  // empty file (nothing to map) or an error the first read reports
    }
    DWORD need = probe[0];
    DWORD *map = (DWORD *)m_malloc_maybe(px_checked_mul(need, sizeof(DWORD)));
    if (map == nullptr) {
        return;
    }
    map[0] = need;
    f->fp.cltbl = map;
    if (f_lseek(&f->fp, CREATE_LINKMAP) != FR_OK) {
        drop_link_map(f);
    }
}

px_obj_t px_vfs_fat_file_open(px_obj_t fs, px_obj_t path_in, px_obj_t mode_in) {
    fs_user_mount_t *vfs = (fs_user_mount_t *)PX_OBJ_TO_PTR(fs);
    size_t mode_len;
    const char *mode_s = px_obj_str_get_data(mode_in, &mode_len);
    int access = 0, kind = 0, plus = 0;
    BYTE mode = 0;
    const px_obj_type_t *type = &px_type_vfs_fat_textio;
    for (size_t i = 0; i < mode_len; i++) {
        switch (mode_s[i]) {
            case 'r': access++; mode |= FA_READ; break;
            case 'w': access++; mode |= FA_WRITE | FA_CREATE_ALWAYS; break;
            case 'x': access++; mode |= FA_WRITE | FA_CREATE_NEW; break;
            case 'a': access++; mode |= FA_WRITE | FA_OPEN_APPEND; break;
            case '+': plus++; mode |= FA_READ | FA_WRITE; break;
            case 'b': kind++; type = &px_type_vfs_fat_fileio; break;
            case 't': kind++; type = &px_type_vfs_fat_textio; break;
            default: access = 99; break;
        }
    }
    if (access != 1 || kind > 1 || plus > 1) {
        px_arg_error_invalid(PX_QSTR_mode);
    }
    // Refused before f_open, because FA_CREATE_ALWAYS would empty an existing file during the open
    // itself.
    if ((mode & FA_WRITE) && !px_vfs_fat_writable_by_python(vfs)) {
        px_raise_OSError(PX_EROFS);
    }
    if (!px_obj_is_str_or_bytes(path_in)) {
        px_raise_TypeError_varg(PX_ERROR_TEXT("expected str, bytes or os.PathLike object, not %s"),
                                px_obj_get_type_str(path_in));
    }
    const char *path = px_obj_str_get_str(path_in);
    pyb_file_obj_t *f = px_obj_malloc_with_finaliser(pyb_file_obj_t, type);
    f->vfs = fs;
    // The finaliser can run from the allocation on, so both fields must describe a closed file
    // without a map before f_open gets a chance to fail.
    f->fp.obj.fs = nullptr;
    f->fp.cltbl = nullptr;
    FRESULT res = f_open(vfs->fatfs, &f->fp, path, mode);
    if (res != FR_OK) {
        f->fp.obj.fs = nullptr;
        px_vfs_fat_check_pending(vfs);
        px_raise_OSError_errno_str(px_vfs_fat_errno(res), path_in);
    }
    px_vfs_fat_check_pending(vfs);
    // An exact comparison, not a bit test: "r" and "rb" qualify but "r+" does not, because FatFs
    // cannot extend a file while it uses a link map.
    if (mode == FA_READ) {
        add_link_map(f);
        // The map is optional, so an exception the device raised while it was being built must not
        // surface in a later call.
        vfs->pending_exc = PX_OBJ_NULL;
    }
    return PX_OBJ_FROM_PTR(f);
}
