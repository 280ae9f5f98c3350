// The FAT filesystem object (VfsFat), its files (FileIO, TextIOWrapper),
// the block-device protocol it reads and writes its device through, and the
// FAT layer's disk interface over that protocol.
//
// A block device is either native (functions of the port: the internal
// flash, SD cards) or any Python object with readblocks(n, buf), optional
// writeblocks(n, buf) and ioctl(cmd, arg) (or the older count()/sync()).
// Exceptions raised by a Python device's methods never cross the FAT layer:
// the call answers a disk error, the exception is kept in the mount record
// and raised again once the FAT operation has returned.
#pragma once

#include "py/obj.h"
#include "ports/zephyr-zv/platform/fatfs/ff.h"

// Block-device flags
#define BLOCKDEV_NATIVE (0x01)
#define BLOCKDEV_FREE_OBJ (0x02)
#define BLOCKDEV_HAVE_IOCTL (0x04)
#define BLOCKDEV_NO_FILESYSTEM (0x08)
#define BLOCKDEV_USB_WRITABLE (0x10)
#define BLOCKDEV_CONCURRENT_WRITE_PROTECTED (0x20)
#define BLOCKDEV_LOCKED (0x40)
#define BLOCKDEV_IGNORE_WRITE_PROTECTION (0x80)

// Block-device ioctl commands
#ifndef BLOCKDEV_IOCTL_INIT
#define BLOCKDEV_IOCTL_INIT (1)
#define BLOCKDEV_IOCTL_DEINIT (2)
#define BLOCKDEV_IOCTL_SYNC (3)
#define BLOCKDEV_IOCTL_BLOCK_COUNT (4)
#define BLOCKDEV_IOCTL_BLOCK_SIZE (5)
#endif

// Native entry points (the signatures of the internal flash's).
typedef uint32_t (*px_vfs_native_rw_t)(void *self, uint8_t *buf, uint32_t block, uint32_t count);
typedef bool (*px_vfs_native_ioctl_t)(void *self, uint32_t cmd, uint32_t arg, int32_t *out_value);

// A native device type (SD cards) puts this in its type's protocol slot;
// name is PX_QSTR_readblocks, and the object itself is the native self.
typedef struct _px_vfs_native_blockdev_p_t {
    uint16_t name;
    px_vfs_native_rw_t read;
    px_vfs_native_rw_t write;
    px_vfs_native_ioctl_t ioctl;
} px_vfs_native_blockdev_p_t;

typedef struct _px_vfs_blockdev_t {
    uint16_t flags;
    size_t block_size;
    // [method, self, block number, buffer, offset]; native: [None, self, fn]
    px_obj_t readblocks[5];
    px_obj_t writeblocks[5];  // slot 0 null: the device cannot be written
    union {
        px_obj_t ioctl[4];  // [method, self, cmd, arg]; native: [None, self, fn]
        struct {
            px_obj_t sync[2];
            px_obj_t count[2];
        } old;
    } u;
} px_vfs_blockdev_t;

// Not a block-device bit: the filesystem is the internal drive, whose volume
// record and writer rules the supervisor keeps (supervisor/shared/filesystem).
#define BLOCKDEV_INTERNAL_DRIVE (0x100)

// A FAT filesystem (Python type VfsFat).  fatfs points at the volume record:
// the one allocated with the object, or the internal drive's static one.
typedef struct _fs_user_mount_t {
    px_obj_base_t base;
    px_vfs_blockdev_t blockdev;
    FATFS *fatfs;
    int8_t lock_count;
    // An exception a Python block device raised during the current FAT
    // operation, or null.
    px_obj_t pending_exc;
} fs_user_mount_t;

extern const px_obj_type_t px_type_vfs_fat;
extern const px_obj_type_t px_type_vfs_fat_fileio;
extern const px_obj_type_t px_type_vfs_fat_textio;
extern const FF_DISKIO vfs_fat_diskio;

// The supervisor's rules for the internal drive.
bool filesystem_is_writable_by_python_internal(void) __attribute__((weak));

// Python may write unless the USB host has the drive to itself.
static inline bool px_vfs_fat_writable_by_python(const fs_user_mount_t *vfs) {
    uint16_t f = vfs->blockdev.flags;
    if (f & BLOCKDEV_INTERNAL_DRIVE) {
        return filesystem_is_writable_by_python_internal == nullptr || filesystem_is_writable_by_python_internal();
    }
    return (f & (BLOCKDEV_USB_WRITABLE | BLOCKDEV_CONCURRENT_WRITE_PROTECTED))
           != (BLOCKDEV_USB_WRITABLE | BLOCKDEV_CONCURRENT_WRITE_PROTECTED)
           || (f & BLOCKDEV_IGNORE_WRITE_PROTECTION);
}
static inline bool px_vfs_fat_writable_by_usb(const fs_user_mount_t *vfs) {
    uint16_t f = vfs->blockdev.flags;
    return (f & (BLOCKDEV_USB_WRITABLE | BLOCKDEV_CONCURRENT_WRITE_PROTECTED)) != BLOCKDEV_CONCURRENT_WRITE_PROTECTED
           || (f & BLOCKDEV_IGNORE_WRITE_PROTECTION);
}

// Block-device protocol.  init loads the methods of a Python device.
void px_vfs_blockdev_init(px_vfs_blockdev_t *self, px_obj_t bdev);
// Sets up a native device (read, write and ioctl with native_self).
void px_vfs_blockdev_init_native(px_vfs_blockdev_t *self, void *native_self, px_vfs_native_rw_t read,
                                 px_vfs_native_rw_t write, px_vfs_native_ioctl_t ioctl);
// 0 on success, a negative errno on failure.
int px_vfs_blockdev_read(fs_user_mount_t *vfs, size_t block_num, size_t num_blocks, uint8_t *buf);
int px_vfs_blockdev_write(fs_user_mount_t *vfs, size_t block_num, size_t num_blocks, const uint8_t *buf);
// A small integer or None.
px_obj_t px_vfs_blockdev_ioctl(fs_user_mount_t *vfs, uintptr_t cmd, uintptr_t arg);

// Raises the mapped OSError for a FAT layer result.
PX_NORETURN void px_raise_OSError_fresult(FRESULT res);
int px_vfs_fat_errno(FRESULT res);
// After a FAT operation: raises what a Python block device raised, if any.
void px_vfs_fat_check_pending(fs_user_mount_t *vfs);

// The VfsFat object over the internal drive's mounted volume: one static
// object outside the heap, like the volume record.
px_obj_t filesystem_internal_vfs_obj(FATFS *fs);

// os.sync() for one filesystem object: a FAT one writes back its volume and
// syncs its device, raising OSError(EIO) when the device could not; any
// other object is left alone.
void px_vfs_fat_sync(px_obj_t vfs_obj);

// open(path, mode) on a FAT filesystem.
px_obj_t px_vfs_fat_file_open(px_obj_t fs, px_obj_t path, px_obj_t mode);

// Timestamp for new entries (0: the fixed default of 2016-09-01 16:43:34).
extern DWORD vfs_fat_fattime_override;
