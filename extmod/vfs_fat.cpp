// VfsFat: a FAT filesystem on a block device, with the methods the virtual
// filesystem forwards to (open, ilistdir, mkdir, stat, ...).
#include "extmod/vfs_fat.h"
#include "extmod/vfs.h"
#include "py/runtime.h"
#include "py/objtype.h"
#include "shared/timeutils/timeutils.h"

#include <cstring>

// Indexed by FRESULT.
static const uint8_t fresult_to_errno_table[20] = {
    0,          // FR_OK
    PX_EIO,     // FR_DISK_ERR
    PX_EIO,     // FR_INT_ERR
    16,         // FR_NOT_READY: EBUSY
    PX_ENOENT,  // FR_NO_FILE
    PX_ENOENT,  // FR_NO_PATH
    PX_EINVAL,  // FR_INVALID_NAME
    PX_EACCES,  // FR_DENIED
    PX_EEXIST,  // FR_EXIST
    PX_EINVAL,  // FR_INVALID_OBJECT
    PX_EROFS,   // FR_WRITE_PROTECTED
    PX_ENODEV,  // FR_INVALID_DRIVE
    PX_ENODEV,  // FR_NOT_ENABLED
    PX_ENODEV,  // FR_NO_FILESYSTEM
    PX_EIO,     // FR_MKFS_ABORTED
    PX_EIO,     // FR_TIMEOUT
    PX_EIO,     // FR_LOCKED
    PX_ENOMEM,  // FR_NOT_ENOUGH_CORE
    24,         // FR_TOO_MANY_OPEN_FILES: EMFILE
    PX_EINVAL,  // FR_INVALID_PARAMETER
};

#define VFS_ENOTDIR (20)

int px_vfs_fat_errno(FRESULT res) {
    // The unsigned cast turns a negative code into a huge one, so one comparison guards both ends.
    // Entries are one byte, so sizeof is also their number: 19 maps to PX_EINVAL, 20 falls back to
    // PX_EIO.
    return (unsigned)res < sizeof(fresult_to_errno_table) ? fresult_to_errno_table[res] : PX_EIO;
}

void px_raise_OSError_fresult(FRESULT res) {
    px_raise_OSError(px_vfs_fat_errno(res));
}

void px_vfs_fat_check_pending(fs_user_mount_t *vfs) {
    px_obj_t exc = vfs->pending_exc;
    if (exc != PX_OBJ_NULL) {
        // Cleared before the jump, because nlr_jump does not return and a leftover exception would
        // be raised again by the next, unrelated operation.
        vfs->pending_exc = PX_OBJ_NULL;
        nlr_jump(PX_OBJ_TO_PTR(exc));
    }
}

static fs_user_mount_t *vfs_of(px_obj_t o) {
    return (fs_user_mount_t *)PX_OBJ_TO_PTR(o);
}

// The result of a FAT operation: what a Python device raised first, then
// the operation's own error.
static void check(fs_user_mount_t *vfs, FRESULT res) {
    // This runs even when res is FR_OK, so an exception from the device is raised although the FAT
    // layer reported success.
    px_vfs_fat_check_pending(vfs);
    if (res != FR_OK) {
        px_raise_OSError_fresult(res);
    }
}

static void check_writable(fs_user_mount_t *vfs) {
    if (!px_vfs_fat_writable_by_python(vfs)) {
        px_raise_OSError(PX_EROFS);
    }
}

static const char *path_arg(px_obj_t path) {
    if (!px_obj_is_str_or_bytes(path)) {
        px_raise_TypeError_varg(PX_ERROR_TEXT("expected str, bytes or os.PathLike object, not %s"),
                                px_obj_get_type_str(path));
    }
    return px_obj_str_get_str(path);
}

static void vfs_init_record(fs_user_mount_t *vfs, FATFS *fatfs) {
    // Wipes the flags along with the method slots, so callers must set their flags after this
    // call, not before.
    memset(&vfs->blockdev, 0, sizeof(vfs->blockdev));
    vfs->blockdev.block_size = FF_SECTOR_SIZE;
    vfs->fatfs = fatfs;
    vfs->lock_count = 0;
    vfs->pending_exc = PX_OBJ_NULL;
}

static FRESULT mount_record(fs_user_mount_t *vfs) {
    FRESULT res = f_mount(vfs->fatfs);
    // A device without a filesystem is remembered in a flag, so that the object can still exist
    // and be formatted later.
    if (res == FR_NO_FILESYSTEM) {
        vfs->blockdev.flags |= BLOCKDEV_NO_FILESYSTEM;
    }
    return res;
}

// Static: the supervisor keeps it across VM runs, beyond any heap.
static fs_user_mount_t internal_drive_vfs;

px_obj_t filesystem_internal_vfs_obj(FATFS *fs) {
    fs_user_mount_t *vfs = &internal_drive_vfs;
    vfs->base.type = &px_type_vfs_fat;
    vfs_init_record(vfs, fs);
    // The internal-drive bit makes px_vfs_fat_writable_by_python ask the supervisor instead of
    // looking at the USB flags.
    vfs->blockdev.flags = BLOCKDEV_NATIVE | BLOCKDEV_HAVE_IOCTL | BLOCKDEV_INTERNAL_DRIVE;
    return PX_OBJ_FROM_PTR(vfs);
}

static px_obj_t vfs_fat_make_new(const px_obj_type_t *type, size_t n_args, size_t n_kw, const px_obj_t *args) {
    px_arg_check_num(n_args, n_kw, 1, 1, false);
    // The volume record follows the object in one allocation.
    fs_user_mount_t *vfs = (fs_user_mount_t *)px_obj_malloc_helper(sizeof(fs_user_mount_t) + sizeof(FATFS), type);
    // vfs + 1 is the first byte past the mount record, where the extra sizeof(FATFS) bytes begin.
    // Both parts therefore live and die together.
    FATFS *fatfs = (FATFS *)(vfs + 1);
    memset(fatfs, 0, sizeof(*fatfs));
    // The disk interface and the back pointer to the mount record have to be in place before
    // mount_record uses the volume.
    fatfs->dio = &vfs_fat_diskio;
    fatfs->drv = vfs;
    vfs_init_record(vfs, fatfs);
    // Assigned after vfs_init_record has zeroed the flags; px_vfs_blockdev_init only adds bits to
    // them.
    vfs->blockdev.flags = BLOCKDEV_FREE_OBJ;
    px_vfs_blockdev_init(&vfs->blockdev, args[0]);
    // Only a Python device with ioctl is asked. Native devices are fixed at FF_SECTOR_SIZE, and
    // the older protocol cannot report a block size.
    if ((vfs->blockdev.flags & (BLOCKDEV_HAVE_IOCTL | BLOCKDEV_NATIVE)) == BLOCKDEV_HAVE_IOCTL) {
        // Sectors are 512 bytes here: a device of other blocks is refused
        // before any buffer is handed to it.
        px_obj_t bs = px_vfs_blockdev_ioctl(vfs, BLOCKDEV_IOCTL_BLOCK_SIZE, 0);
        // If ioctl raised, bs is just -PX_EIO; raising here shows the device's own exception
        // instead of a misleading block size error.
        px_vfs_fat_check_pending(vfs);
        px_int_t v;
        // None and 0 both count as "not stated" and pass, as does 512. An answer of 4096, a
        // negative errno or a non-integer is refused.
        if (bs != px_const_none && !(px_obj_get_int_maybe(bs, &v) && (v == FF_SECTOR_SIZE || v == 0))) {
            // 22 is the length of the text without its terminator and has to change with it.
            px_raise_OSError_errno_str(PX_EINVAL, px_obj_new_str("block size must be 512", 22));
        }
    }
    FRESULT res = mount_record(vfs);
    px_vfs_fat_check_pending(vfs);
    // A blank device is accepted here, since both mkfs and mount(mkfs=True) need an object to
    // format through.
    if (res != FR_OK && res != FR_NO_FILESYSTEM) {
        px_raise_OSError_fresult(res);
    }
    return PX_OBJ_FROM_PTR(vfs);
}

// Formats with FAT12/16 on the whole device; a volume too large for those
// gets FAT32.
static void format(fs_user_mount_t *vfs, bool fat32_fallback) {
    BYTE work[FF_SECTOR_SIZE];
    // FM_SFD puts the volume on the bare device without a partition table; the zeros leave the
    // remaining choices to f_mkfs.
    MKFS_PARM opt = {FM_FAT | FM_SFD, 0, 0, 0, 0};
    FRESULT res = f_mkfs(vfs->fatfs, &opt, work, sizeof(work));
    if (res == FR_MKFS_ABORTED && fat32_fallback) {
        // If the first attempt ended because the device raised, that exception goes out now
        // instead of a second format being started.
        px_vfs_fat_check_pending(vfs);
        opt.fmt = FM_FAT32 | FM_SFD;
        res = f_mkfs(vfs->fatfs, &opt, work, sizeof(work));
    }
    check(vfs, res);
    // Reached only after success, because check raises otherwise; a failed format leaves the
    // volume marked as having no filesystem.
    vfs->blockdev.flags &= (uint16_t)~BLOCKDEV_NO_FILESYSTEM;
}

static px_obj_t vfs_fat_mkfs(px_obj_t bdev) {
    px_obj_t args[1] = {bdev};
    // A temporary VfsFat does the work: its constructor checks the block size and tolerates a
    // missing filesystem. The object is dropped afterwards, so the caller builds a new one to use
    // the volume.
    px_obj_t vfs = vfs_fat_make_new(&px_type_vfs_fat, 1, 0, args);
    format(vfs_of(vfs), true);
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_1(vfs_fat_mkfs_fun_obj, vfs_fat_mkfs);
static PX_DEFINE_CONST_STATICMETHOD_OBJ(vfs_fat_mkfs_obj, PX_ROM_PTR(&vfs_fat_mkfs_fun_obj));

static px_obj_t vfs_fat_open(px_obj_t self_in, px_obj_t path, px_obj_t mode) {
    return px_vfs_fat_file_open(self_in, path, mode);
}
static PX_DEFINE_CONST_FUN_OBJ_3(vfs_fat_open_obj, vfs_fat_open);

// ---------------------------------------------------------------------------
// Directory listing

typedef struct _vfs_fat_ilistdir_it_t {
    // base, iternext and finaliser must stay first and in this order, because the shared
    // polymorphic iterator type finds the two functions by position.
    px_obj_base_t base;
    px_iternext_fun_t iternext;
    px_fun_1_t finaliser;
    bool is_str;
    // Keeps the filesystem object reachable while the listing is in use; dir refers to the volume
    // record stored with it.
    px_obj_t vfs;
    DIR dir;
} vfs_fat_ilistdir_it_t;

static px_obj_t ilistdir_it_iternext(px_obj_t self_in) {
    vfs_fat_ilistdir_it_t *self = (vfs_fat_ilistdir_it_t *)PX_OBJ_TO_PTR(self_in);
    // A null fs marks a closed directory. f_closedir sets it, so calling next again after the end
    // keeps reporting the end.
    if (self->dir.obj.fs == nullptr) {
        return PX_OBJ_NULL;
    }
    FILINFO fno;
    FRESULT res = f_readdir(&self->dir, &fno);
    px_obj_t exc = vfs_of(self->vfs)->pending_exc;
    // An empty name is the end of the directory. A read error ends the listing as well, and raises
    // only if the device left an exception.
    if (res != FR_OK || fno.fname[0] == 0 || exc != PX_OBJ_NULL) {
        // Closing comes first, since the pending check may jump out of this function.
        f_closedir(&self->dir);
        px_vfs_fat_check_pending(vfs_of(self->vfs));
        return PX_OBJ_NULL;
    }
    px_obj_t t[4];
    size_t n = strlen(fno.fname);
    // Names come back in the type of the path argument: bytes for a bytes path, str otherwise. The
    // tuple is name, type, an inode number of 0, and size.
    t[0] = self->is_str ? px_obj_new_str(fno.fname, n) : px_obj_new_bytes((const byte *)fno.fname, n);
    t[1] = PX_OBJ_NEW_SMALL_INT((fno.fattrib & AM_DIR) ? PX_S_IFDIR : PX_S_IFREG);
    t[2] = PX_OBJ_NEW_SMALL_INT(0);
    t[3] = px_obj_new_int_from_uint(fno.fsize);
    return px_obj_new_tuple(4, t);
}

static px_obj_t ilistdir_it_del(px_obj_t self_in) {
    vfs_fat_ilistdir_it_t *self = (vfs_fat_ilistdir_it_t *)PX_OBJ_TO_PTR(self_in);
    // Covers an iterator dropped before its end. It may also run on a directory that is already
    // closed, so the result is ignored.
    f_closedir(&self->dir);
    return px_const_none;
}

static px_obj_t vfs_fat_ilistdir(size_t n_args, const px_obj_t *args) {
    fs_user_mount_t *vfs = vfs_of(args[0]);
    bool is_str = true;
    const char *path = "";
    if (n_args == 2) {
        is_str = px_obj_get_type(args[1]) != &px_type_bytes;
        path = path_arg(args[1]);
    }
    vfs_fat_ilistdir_it_t *it = px_obj_malloc_with_finaliser(vfs_fat_ilistdir_it_t, &px_type_polymorph_iter_with_finaliser);
    it->iternext = ilistdir_it_iternext;
    it->finaliser = ilistdir_it_del;
    it->is_str = is_str;
    it->vfs = args[0];
    // Must precede f_opendir: if opening raises, the finaliser still runs on this object later and
    // has to find a directory marked as closed.
    it->dir.obj.fs = nullptr;
    check(vfs, f_opendir(vfs->fatfs, &it->dir, path));
    return PX_OBJ_FROM_PTR(it);
}
static PX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vfs_fat_ilistdir_obj, 1, 2, vfs_fat_ilistdir);

// ---------------------------------------------------------------------------
// Changing the tree

static px_obj_t vfs_fat_mkdir(px_obj_t self_in, px_obj_t path_in) {
    fs_user_mount_t *vfs = vfs_of(self_in);
    check_writable(vfs);
    check(vfs, f_mkdir(vfs->fatfs, path_arg(path_in)));
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_2(vfs_fat_mkdir_obj, vfs_fat_mkdir);

static px_obj_t remove_entry(px_obj_t self_in, px_obj_t path_in, bool want_dir) {
    fs_user_mount_t *vfs = vfs_of(self_in);
    check_writable(vfs);
    const char *path = path_arg(path_in);
    FILINFO fno;
    // f_unlink takes files and empty directories alike, so the kind is looked up first to keep
    // remove() and rmdir() apart.
    check(vfs, f_stat(vfs->fatfs, path, &fno));
    bool is_dir = (fno.fattrib & AM_DIR) != 0;
    if (is_dir != want_dir) {
        // remove() on a directory gives PX_EISDIR, rmdir() on a file gives VFS_ENOTDIR.
        px_raise_OSError(is_dir ? PX_EISDIR : VFS_ENOTDIR);
    }
    // The FAT layer refuses a directory that still has entries with FR_DENIED, which reaches
    // Python as PX_EACCES.
    check(vfs, f_unlink(vfs->fatfs, path));
    return px_const_none;
}

static px_obj_t vfs_fat_remove(px_obj_t self_in, px_obj_t path_in) {
    return remove_entry(self_in, path_in, false);
}
static PX_DEFINE_CONST_FUN_OBJ_2(vfs_fat_remove_obj, vfs_fat_remove);

static px_obj_t vfs_fat_rmdir(px_obj_t self_in, px_obj_t path_in) {
    return remove_entry(self_in, path_in, true);
}
static PX_DEFINE_CONST_FUN_OBJ_2(vfs_fat_rmdir_obj, vfs_fat_rmdir);

// Renaming onto an existing file replaces it.  The FAT layer treats a new
// name that is the same entry in another letter case as a plain rename, so
// the replacement below never deletes the file being renamed.
static px_obj_t vfs_fat_rename(px_obj_t self_in, px_obj_t old_in, px_obj_t new_in) {
    fs_user_mount_t *vfs = vfs_of(self_in);
    check_writable(vfs);
    const char *old_path = path_arg(old_in);
    const char *new_path = path_arg(new_in);
    FRESULT res = f_rename(vfs->fatfs, old_path, new_path);
    // Raised before res is examined, so the replacement below never starts after a device
    // exception.
    px_vfs_fat_check_pending(vfs);
    if (res == FR_EXIST) {
        FILINFO fno;
        check(vfs, f_stat(vfs->fatfs, new_path, &fno));
        if (fno.fattrib & AM_DIR) {
            // Only files are replaced; an existing directory at the new path is left alone.
            px_raise_OSError(PX_EISDIR);
        }
        // f_rename refuses a name that is taken, so the old target has to be gone before the
        // second attempt.
        check(vfs, f_unlink(vfs->fatfs, new_path));
        res = f_rename(vfs->fatfs, old_path, new_path);
    }
    check(vfs, res);
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_3(vfs_fat_rename_obj, vfs_fat_rename);

// A failed change leaves the current directory as it was.
static px_obj_t vfs_fat_chdir(px_obj_t self_in, px_obj_t path_in) {
    fs_user_mount_t *vfs = vfs_of(self_in);
    check(vfs, f_chdir(vfs->fatfs, path_arg(path_in)));
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_2(vfs_fat_chdir_obj, vfs_fat_chdir);

// 96 characters: deeper paths are rare on a board's drive.
#define CWD_MAX (96)

static px_obj_t vfs_fat_getcwd(px_obj_t self_in) {
    fs_user_mount_t *vfs = vfs_of(self_in);
    // The extra byte is for the terminator. A path that does not fit makes f_getcwd fail with
    // FR_NOT_ENOUGH_CORE, raised as PX_ENOMEM.
    char buf[CWD_MAX + 1];
    check(vfs, f_getcwd(vfs->fatfs, buf, sizeof(buf)));
    return px_obj_new_str(buf, strlen(buf));
}
static PX_DEFINE_CONST_FUN_OBJ_1(vfs_fat_getcwd_obj, vfs_fat_getcwd);

// ---------------------------------------------------------------------------
// Status

static uint64_t fat_to_seconds(WORD fdate, WORD ftime) {
    // The date packs 7 bits of years since 1980, 4 of month and 5 of day; the time packs 5 bits of
    // hour, 6 of minute and 5 of two-second steps. For example, 21145 is 41, 4, 25, or 2021-04-25,
    // and 28079 is 13, 45, 15, or 13:45:30.
    return timeutils_mktime(1980 + (fdate >> 9), (fdate >> 5) & 15, fdate & 31, ftime >> 11, (ftime >> 5) & 63,
                            (ftime & 31) * 2);
}

static px_obj_t stat_tuple(bool is_dir, FSIZE_t size, uint64_t secs) {
    px_obj_t t[10];
    t[0] = PX_OBJ_NEW_SMALL_INT(is_dir ? PX_S_IFDIR : PX_S_IFREG);
    // Slots 1 to 5 (inode, device, link count, user and group) have no counterpart in FAT.
    for (int i = 1; i < 6; i++) {
        t[i] = PX_OBJ_NEW_SMALL_INT(0);
    }
    t[6] = px_obj_new_int_from_uint(size);
    // Access, modification and creation time all show the one timestamp the callers pass in.
    t[7] = t[8] = t[9] = px_obj_new_int_from_ull(secs);
    return px_obj_new_tuple(10, t);
}

static px_obj_t vfs_fat_stat(px_obj_t self_in, px_obj_t path_in) {
    fs_user_mount_t *vfs = vfs_of(self_in);
    const char *path = path_arg(path_in);
    // Both spellings of the root are answered without touching the device, with size 0 and a fixed
    // date.
    if (path[0] == 0 || (path[0] == '/' && path[1] == 0)) {
        // The root has no entry of its own.
        return stat_tuple(true, 0, timeutils_mktime(2000, 1, 1, 0, 0, 0));
    }
    FILINFO fno;
    check(vfs, f_stat(vfs->fatfs, path, &fno));
    return stat_tuple((fno.fattrib & AM_DIR) != 0, fno.fsize, fat_to_seconds(fno.fdate, fno.ftime));
}
static PX_DEFINE_CONST_FUN_OBJ_2(vfs_fat_stat_obj, vfs_fat_stat);

static px_obj_t vfs_fat_statvfs(px_obj_t self_in, px_obj_t path_in) {
    fs_user_mount_t *vfs = vfs_of(self_in);
    DWORD nfree = 0;
    // Goes first because it can raise, and the volume fields read below are those of a volume it
    // has accepted. The path argument plays no part: the figures are for the whole volume.
    check(vfs, f_getfree(vfs->fatfs, &nfree));
    FATFS *fs = vfs->fatfs;
    px_obj_t t[10];
    // The unit is a cluster: 8 sectors of 512 bytes give 4096. The totals below count in the same
    // unit.
    t[0] = PX_OBJ_NEW_SMALL_INT((px_int_t)fs->csize * FF_SECTOR_SIZE);
    t[1] = t[0];
    // The first two FAT entries are reserved and stand for no cluster, so 1000 entries mean 998
    // clusters.
    t[2] = px_obj_new_int_from_uint(fs->n_fatent - 2);
    t[3] = px_obj_new_int_from_uint(nfree);
    t[4] = t[3];
    t[5] = t[6] = t[7] = t[8] = PX_OBJ_NEW_SMALL_INT(0);
    t[9] = PX_OBJ_NEW_SMALL_INT(FF_MAX_LFN);
    return px_obj_new_tuple(10, t);
}
static PX_DEFINE_CONST_FUN_OBJ_2(vfs_fat_statvfs_obj, vfs_fat_statvfs);

// An integer argument as 64 bits (times beyond 2038 do not fit a word).
static int64_t int64_arg(px_obj_t o) {
    if (px_obj_is_small_int(o)) {
        return PX_OBJ_SMALL_INT_VALUE(o);
    }
    if (!px_obj_is_int(o)) {
        px_raise_TypeError_varg(PX_ERROR_TEXT("can't convert %s to int"), px_obj_get_type_str(o));
    }
    // Splitting at 2^20 lets each part fit a small integer even where the whole does not:
    // 4354819198 becomes 4153 and 83070. Floor division keeps the remainder non-negative, so
    // negative values reassemble correctly too.
    px_obj_t unit = PX_OBJ_NEW_SMALL_INT(1 << 20);
    px_obj_t hi = px_binary_op(PX_BINARY_OP_FLOOR_DIVIDE, o, unit);
    px_obj_t lo = px_binary_op(PX_BINARY_OP_MODULO, o, unit);
    if (!px_obj_is_small_int(hi)) {
        // Far beyond any FAT date: clamped below anyway.
        return px_obj_is_true(px_binary_op(PX_BINARY_OP_LESS, o, PX_OBJ_NEW_SMALL_INT(0))) ? INT64_MIN / 2
                                                                                            : INT64_MAX / 2;
    }
    // The cast comes before the multiplication so that the product is formed in 64 bits.
    return (int64_t)PX_OBJ_SMALL_INT_VALUE(hi) * (1 << 20) + px_obj_get_int(lo);
}

// FAT timestamps run from 1980-01-01 to 2107-12-31 23:59:58.
#define FAT_EPOCH_FIRST (315532800)
// Larger than 2^32, hence the LL suffix. It ends in 58 seconds because FAT stores two-second
// steps.
#define FAT_EPOCH_LAST (4354819198LL)

// Sets the modification time, times[1] (times[0], the access time, has no
// place in a FAT entry beyond a date).
static px_obj_t vfs_fat_utime(px_obj_t self_in, px_obj_t path_in, px_obj_t times) {
    fs_user_mount_t *vfs = vfs_of(self_in);
    const char *path = path_arg(path_in);
    if (!px_obj_is_type(times, &px_type_tuple)) {
        px_raise_type_arg(&px_type_TypeError, times);
    }
    size_t len;
    px_obj_t *items;
    px_obj_tuple_get(times, &len, &items);
    if (len != 2) {
        px_raise_ValueError(PX_ERROR_TEXT("utime: times must be a 2-tuple"));
    }
    // The result is dropped; the call only makes a non-integer access time raise TypeError like a
    // bad modification time.
    int64_arg(items[0]);
    int64_t mtime = int64_arg(items[1]);
    // Out-of-range times are clamped, not refused: 0 is stored as 1980-01-01. This also keeps the
    // year offset below within its 7 bits, 0 to 127.
    if (mtime < FAT_EPOCH_FIRST) {
        mtime = FAT_EPOCH_FIRST;
    } else if (mtime > FAT_EPOCH_LAST) {
        mtime = FAT_EPOCH_LAST;
    }
    timeutils_struct_time_t tm;
    timeutils_seconds_since_epoch_to_struct_time((uint64_t)mtime, &tm);
    FILINFO fno;
    fno.fdate = (WORD)(((tm.tm_year - 1980) << 9) | (tm.tm_mon << 5) | tm.tm_mday);
    // The inverse of fat_to_seconds. Odd seconds are lost: 31 is stored as 15 and reads back as
    // 30.
    fno.ftime = (WORD)((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    check(vfs, f_utime(vfs->fatfs, path, &fno));
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_3(vfs_fat_utime_obj, vfs_fat_utime);

static px_obj_t vfs_fat_mount(px_obj_t self_in, px_obj_t readonly, px_obj_t mkfs) {
    fs_user_mount_t *vfs = vfs_of(self_in);
    if (px_obj_is_true(readonly)) {
        vfs->blockdev.flags |= BLOCKDEV_USB_WRITABLE;
    } else {
        vfs->blockdev.flags &= (uint16_t)~BLOCKDEV_USB_WRITABLE;
    }
    // Formatting happens only if no filesystem was found when the object was made; mkfs=True on a
    // volume that has one erases nothing.
    if (vfs->blockdev.flags & BLOCKDEV_NO_FILESYSTEM) {
        if (!px_obj_is_true(mkfs)) {
            if (vfs->fatfs->exfat) {
                px_raise_OSError_errno_str(PX_ENODEV, px_obj_new_str("exFAT is not supported", 22));
            }
            px_raise_OSError(PX_ENODEV);
        }
        // No FAT32 fallback here, unlike VfsFat.mkfs: a volume too large for FAT12/16 fails with
        // FR_MKFS_ABORTED, raised as PX_EIO.
        format(vfs, false);
    }
    vfs->blockdev.flags &= (uint16_t)~BLOCKDEV_NO_FILESYSTEM;
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_3(vfs_fat_mount_obj, vfs_fat_mount);

static px_obj_t vfs_fat_umount(px_obj_t self_in) {
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_1(vfs_fat_umount_obj, vfs_fat_umount);

static px_obj_t vfs_fat_get_readonly(px_obj_t self_in) {
    // Uses the same test as check_writable, so the property agrees with what mkdir, remove and
    // rename will accept.
    return px_obj_new_bool(!px_vfs_fat_writable_by_python(vfs_of(self_in)));
}
static PX_DEFINE_CONST_FUN_OBJ_1(vfs_fat_get_readonly_obj, vfs_fat_get_readonly);
// The three slots are getter, setter and deleter; None in the last two makes the attribute
// read-only from Python.
static const px_obj_property_t vfs_fat_readonly_obj = {
    {&px_type_property}, {PX_ROM_PTR(&vfs_fat_get_readonly_obj), px_const_none, px_const_none}};

static px_obj_t vfs_fat_get_label(px_obj_t self_in) {
    fs_user_mount_t *vfs = vfs_of(self_in);
    char label[34];
    // The null argument means the volume serial number is not wanted.
    check(vfs, f_getlabel(vfs->fatfs, label, nullptr));
    return px_obj_new_str(label, strlen(label));
}
static PX_DEFINE_CONST_FUN_OBJ_1(vfs_fat_get_label_obj, vfs_fat_get_label);

static px_obj_t vfs_fat_set_label(px_obj_t self_in, px_obj_t label_in) {
    fs_user_mount_t *vfs = vfs_of(self_in);
    check_writable(vfs);
    FRESULT res = f_setlabel(vfs->fatfs, px_obj_str_get_str(label_in));
    px_vfs_fat_check_pending(vfs);
    // Write protection gets a readable message here; other failures go through check and carry
    // only an errno.
    if (res == FR_WRITE_PROTECTED) {
        px_raise_OSError_msg(PX_ERROR_TEXT("Read-only filesystem"));
    }
    check(vfs, res);
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_2(vfs_fat_set_label_obj, vfs_fat_set_label);
static const px_obj_property_t vfs_fat_label_obj = {
    {&px_type_property}, {PX_ROM_PTR(&vfs_fat_get_label_obj), PX_ROM_PTR(&vfs_fat_set_label_obj), px_const_none}};

void px_vfs_fat_sync(px_obj_t vfs_obj) {
    // Callers may pass any mounted object, so the type is tested before the pointer is treated as
    // a mount record.
    if (!px_obj_is_type(vfs_obj, &px_type_vfs_fat)) {
        return;
    }
    fs_user_mount_t *vfs = vfs_of(vfs_obj);
    FRESULT res = f_syncfs(vfs->fatfs);
    if (res == FR_NO_FILESYSTEM || res == FR_NOT_READY) {
        res = FR_OK;  // nothing mounted there to write back
    }
    check(vfs, res);
}

// Answers the importer's question of whether a path exists and never raises a device exception.
// The pending one is cleared on success too, or the next operation on this volume would raise it.
static px_import_stat_t vfs_fat_import_stat(void *self_in, const char *path) {
    fs_user_mount_t *vfs = (fs_user_mount_t *)self_in;
    FILINFO fno;
    FRESULT res = f_stat(vfs->fatfs, path, &fno);
    vfs->pending_exc = PX_OBJ_NULL;  // a failing device just means "absent" here
    if (res != FR_OK) {
        return PX_IMPORT_STAT_NO_EXIST;
    }
    return (fno.fattrib & AM_DIR) ? PX_IMPORT_STAT_DIR : PX_IMPORT_STAT_FILE;
}

static void vfs_fat_print(const px_print_t *print, px_obj_t self_in, px_print_kind_t kind) {
    (void)kind;
    px_printf_rom(print, PX_ERROR_TEXT("<VfsFat %p>"), PX_OBJ_TO_PTR(self_in));
}

static const px_rom_map_elem_t vfs_fat_locals_dict_table[] = {
    {PX_ROM_QSTR(PX_QSTR_mkfs), PX_ROM_PTR(&vfs_fat_mkfs_obj)},
    {PX_ROM_QSTR(PX_QSTR_open), PX_ROM_PTR(&vfs_fat_open_obj)},
    {PX_ROM_QSTR(PX_QSTR_ilistdir), PX_ROM_PTR(&vfs_fat_ilistdir_obj)},
    {PX_ROM_QSTR(PX_QSTR_mkdir), PX_ROM_PTR(&vfs_fat_mkdir_obj)},
    {PX_ROM_QSTR(PX_QSTR_rmdir), PX_ROM_PTR(&vfs_fat_rmdir_obj)},
    {PX_ROM_QSTR(PX_QSTR_chdir), PX_ROM_PTR(&vfs_fat_chdir_obj)},
    {PX_ROM_QSTR(PX_QSTR_getcwd), PX_ROM_PTR(&vfs_fat_getcwd_obj)},
    {PX_ROM_QSTR(PX_QSTR_remove), PX_ROM_PTR(&vfs_fat_remove_obj)},
    {PX_ROM_QSTR(PX_QSTR_rename), PX_ROM_PTR(&vfs_fat_rename_obj)},
    {PX_ROM_QSTR(PX_QSTR_stat), PX_ROM_PTR(&vfs_fat_stat_obj)},
    {PX_ROM_QSTR(PX_QSTR_statvfs), PX_ROM_PTR(&vfs_fat_statvfs_obj)},
    {PX_ROM_QSTR(PX_QSTR_mount), PX_ROM_PTR(&vfs_fat_mount_obj)},
    {PX_ROM_QSTR(PX_QSTR_umount), PX_ROM_PTR(&vfs_fat_umount_obj)},
    {PX_ROM_QSTR(PX_QSTR_utime), PX_ROM_PTR(&vfs_fat_utime_obj)},
    {PX_ROM_QSTR(PX_QSTR_readonly), PX_ROM_PTR(&vfs_fat_readonly_obj)},
    {PX_ROM_QSTR(PX_QSTR_label), PX_ROM_PTR(&vfs_fat_label_obj)},
};
static PX_DEFINE_CONST_DICT(vfs_fat_locals_dict, vfs_fat_locals_dict_table);

// Sits in the type's protocol slot, where the import machinery can reach the stat function without
// a Python method lookup.
static const px_vfs_proto_t vfs_fat_proto = {vfs_fat_import_stat};

// readonly and label are property objects in the locals dictionary; the special-accessors flag
// makes attribute access run their getters and setters instead of handling them as plain members.
PX_DEFINE_CONST_OBJ_TYPE(px_type_vfs_fat, PX_QSTR_VfsFat, PX_TYPE_FLAG_SPECIAL_ACCESSORS,
    make_new, vfs_fat_make_new,
    print, vfs_fat_print,
    protocol, &vfs_fat_proto,
    locals_dict, (px_obj_dict_t *)&vfs_fat_locals_dict);
