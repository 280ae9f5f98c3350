// The internal drive: the FAT volume on the flash's filesystem partition,
// created with its default files on a blank flash, the root of every VM
// run, and the writer rules shared with a USB host.
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/settings.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/tick.h"
#include "supervisor/port.h"
#include "ports/zephyr-zv/platform/fatfs/ff.h"
#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "py/runtime.h"

#include <cstring>

// The FAT binding is reached weakly: host tools link the supervisor's drive
// without the Python side.
px_obj_t filesystem_internal_vfs_obj(FATFS *fs) __attribute__((weak));

// The internal drive's mount-table entry: static, so it outlives every VM
// run and the end-of-run clean-up never unmounts it.  len 0: no drive.
static px_vfs_mount_t _zorvantix_vfs = {"/", 0, PX_OBJ_NULL, nullptr};
// The one volume object behind the settings file, the whole-file helpers and the VM's root. Its
// address stays the same across filesystem_init, but its contents count as mounted only while
// _zorvantix_vfs.len is non-zero.
static FATFS _zorvantix_fatfs;
static volatile uint8_t _zorvantix_flags;

// ---------------------------------------------------------------------------
// The disk under the internal volume: the flash block device (block 0 is
// its synthetic partition table, the volume lives in partition 1).

static DRESULT disk_read(void *drv, BYTE *buf, LBA_t sector, UINT count) {
    return flash_read_blocks(drv, buf, sector, count) == 0 ? RES_OK : RES_ERROR;
}

static DRESULT disk_write(void *drv, const BYTE *buf, LBA_t sector, UINT count) {
    // A write of sector 0 alone succeeds without changing anything; a longer write starting there
    // fails, because the partition table is synthetic.
    return flash_write_blocks(drv, buf, sector, count) == 0 ? RES_OK : RES_ERROR;
}

static DRESULT disk_ioctl(void *drv, BYTE cmd, void *buff) {
    int32_t out = 0;
    switch (cmd) {
        case CTRL_SYNC:
            // flash_ioctl returns true for a sync even when the flush failed and reports the
            // failure as -5 in out, so both values have to be checked.
            return flash_ioctl(drv, BLOCKDEV_IOCTL_SYNC, 0, &out) && out == 0 ? RES_OK : RES_ERROR;
        case GET_SECTOR_COUNT:
            // The count includes the synthetic block 0: a flash of 100 blocks reports 101 sectors.
            if (!flash_ioctl(drv, BLOCKDEV_IOCTL_BLOCK_COUNT, 0, &out)) {
                return RES_ERROR;
            }
            *(LBA_t *)buff = (LBA_t)out;
            return RES_OK;
        case GET_SECTOR_SIZE:
            *(WORD *)buff = FILESYSTEM_BLOCK_SIZE;
            return RES_OK;
        case GET_BLOCK_SIZE:
            *(DWORD *)buff = 1;
            return RES_OK;
        case IOCTL_INIT:
        case IOCTL_STATUS:
            *(DSTATUS *)buff = 0;
            return RES_OK;
        default:
            return RES_PARERR;
    }
}

// The board has no clock: the same stamp as every FAT filesystem of the
// VM (the binding's fixed default, or what a program set).
static DWORD disk_fattime(void) {
    return vfs_fat_diskio.fattime();
}

static void disk_lock(void *drv) {
    // This is the same mutex that flash_write_blocks and supervisor_flash_flush take, so the
    // volume and the periodic flush share one lock.
    supervisor_flash_lock();
}

static void disk_unlock(void *drv) {
    supervisor_flash_unlock();
}

static const FF_DISKIO internal_disk = {
    disk_read, disk_write, disk_ioctl, disk_fattime, nullptr, disk_lock, disk_unlock,
};

// ---------------------------------------------------------------------------
// Settings file

static FIL settings_fil;

static int settings_read_byte(void *ctx) {
    BYTE b;
    UINT n;
    // At the end of the file f_read succeeds with n = 0, so the count is tested as well. End and
    // read error both give -1, which no byte can equal since b is unsigned (0 to 255).
    if (f_read((FIL *)ctx, &b, 1, &n) != FR_OK || n != 1) {
        return -1;
    }
    return b;
}

static bool settings_open(settings_source_t *src) {
    // There is a single static FIL, so only one reader may have the settings open at a time.
    if (!filesystem_present() || f_open(&_zorvantix_fatfs, &settings_fil, "/settings.toml", FA_READ) != FR_OK) {
        return false;
    }
    src->read_byte = settings_read_byte;
    src->ctx = &settings_fil;
    return true;
}

static void settings_close(settings_source_t *src) {
    f_close((FIL *)src->ctx);
}

static const settings_file_t settings_on_drive = {settings_open, settings_close};

// ---------------------------------------------------------------------------
// Creating and mounting

static bool write_new_file(const char *path, const char *data) {
    FIL f;
    if (f_open(&_zorvantix_fatfs, &f, path, FA_WRITE | FA_CREATE_ALWAYS) != FR_OK) {
        return false;
    }
    UINT n = 0;
    size_t len = strlen(data);
    // Empty data skips the write and leaves n at 0, which equals len, so creating an empty file
    // counts as success.
    FRESULT res = len > 0 ? f_write(&f, data, (UINT)len, &n) : FR_OK;
    FRESULT closed = f_close(&f);
    // A full volume makes f_write return FR_OK with a short count, hence the comparison with len.
    // The close result matters too, since closing writes out what is still buffered.
    return res == FR_OK && closed == FR_OK && n == len;
}

// The default files of a new drive.  Their results are ignored: a drive
// without them still works.
static void create_default_files(void) {
    // The directory must exist already; filesystem_init creates it just before calling here.
    write_new_file("/.fseventsd/no_log", "");
    write_new_file("/.metadata_never_index", "");
    write_new_file("/.Trashes", "");
    write_new_file("/.Trash-1000", "");
    f_mkdir(&_zorvantix_fatfs, "/sd");
    write_new_file("/sd/placeholder.txt", "SD cards mounted at /sd will hide this file from Python.\n");
    write_new_file("/settings.toml", "");
    write_new_file("/code.py", "print(\"Hello World!\")\n");
}

bool filesystem_init(bool create_allowed, bool force_create) {
    _zorvantix_flags = 0;
    // The drive is marked absent first, so each early return below leaves filesystem_present()
    // false and no settings file registered.
    _zorvantix_vfs.len = 0;
    _zorvantix_vfs.obj = PX_OBJ_NULL;
    settings_set_file(nullptr);
    supervisor_flash_init();
    f_unmount(&_zorvantix_fatfs);
    memset(&_zorvantix_fatfs, 0, sizeof(_zorvantix_fatfs));
    // These fields are set after the memset, which would wipe them, and before f_mount, which
    // reads through them. drv can be null because the flash functions ignore their self argument.
    _zorvantix_fatfs.dio = &internal_disk;
    _zorvantix_fatfs.drv = nullptr;
    _zorvantix_fatfs.part = 1;
    FRESULT res = f_mount(&_zorvantix_fatfs);
    if (res == FR_NO_FILESYSTEM && !create_allowed && !force_create) {
        return false;
    }
    // Errors other than a missing filesystem, such as a failed read, do not lead to formatting
    // unless it is forced, so a drive that merely could not be read keeps its data.
    if (res != FR_OK && res != FR_NO_FILESYSTEM && !force_create) {
        return false;
    }
    // Reached with FR_OK and no force, this block is skipped and the existing drive is kept. It
    // formats when no filesystem was found and creation is allowed, or when force_create is set
    // whatever the mount returned.
    if (res != FR_OK || force_create) {
        // 512: the work buffer of one sector that formatting writes through.
        static BYTE work[FF_SECTOR_SIZE];
        MKFS_PARM opt = {FM_ANY, 0, 0, 0, 0};
        if (f_mkfs(&_zorvantix_fatfs, &opt, work, sizeof(work)) != FR_OK) {
            return false;
        }
        supervisor_flash_flush();
        // Formatting replaced the structures on the disk, so the volume is mounted afresh before
        // files are created on it.
        if (f_mount(&_zorvantix_fatfs) != FR_OK) {
            return false;
        }
        if (f_setlabel(&_zorvantix_fatfs, "ZORVANTIX") != FR_OK) {
            return false;
        }
        if (f_mkdir(&_zorvantix_fatfs, "/.fseventsd") != FR_OK) {
            return false;
        }
        // This works before the drive is marked present because write_new_file, unlike
        // filesystem_write_file, does not check filesystem_present().
        create_default_files();
        if (f_mkdir(&_zorvantix_fatfs, "/lib") != FR_OK) {
            return false;
        }
        // Pushes the new files out of the cache now instead of leaving them to the periodic flush.
        supervisor_flash_flush();
    }
    // From here the drive counts as present; 1 is the length of the mount path "/".
    _zorvantix_vfs.len = 1;
    settings_set_file(&settings_on_drive);
    return true;
}

bool filesystem_present(void) {
    return _zorvantix_vfs.len > 0;
}

FATFS *filesystem_internal_fatfs(void) {
    return filesystem_present() ? &_zorvantix_fatfs : nullptr;
}

void filesystem_install_root(void) {
    // The table is emptied first, so the early returns below leave a VM run without a drive rather
    // than with mounts from the previous run.
    PX_STATE_VM(vfs_mount_table) = nullptr;
    PX_STATE_VM(vfs_cur) = PX_VFS_ROOT;
    // The weak function's address is null when the Python binding is not linked in.
    if (!filesystem_present() || !filesystem_internal_vfs_obj) {
        return;
    }
    // The object is made once and reused by later VM runs, until filesystem_init clears it.
    if (_zorvantix_vfs.obj == PX_OBJ_NULL) {
        _zorvantix_vfs.obj = filesystem_internal_vfs_obj(&_zorvantix_fatfs);
    }
    if (_zorvantix_vfs.obj == PX_OBJ_NULL) {
        return;
    }
    // The record is static, so a link set during an earlier run would otherwise bring that run's
    // mounts back.
    _zorvantix_vfs.next = nullptr;
    PX_STATE_VM(vfs_mount_table) = &_zorvantix_vfs;
    PX_STATE_VM(vfs_cur) = &_zorvantix_vfs;
}

// ---------------------------------------------------------------------------
// Writer rules

#define F_USB_WRITABLE (BLOCKDEV_USB_WRITABLE)
#define F_CONCURRENT_WRITE_PROTECTED (BLOCKDEV_CONCURRENT_WRITE_PROTECTED)
#define F_LOCKED (BLOCKDEV_LOCKED)
#define F_IGNORE_WRITE_PROTECTION (BLOCKDEV_IGNORE_WRITE_PROTECTION)

static void set_flag(uint8_t flag, bool on) {
    if (on) {
        _zorvantix_flags |= flag;
    } else {
        _zorvantix_flags &= (uint8_t)~flag;
    }
}

void filesystem_set_internal_writable_by_usb(bool writable) {
    set_flag(F_USB_WRITABLE, writable);
}

void filesystem_set_internal_concurrent_write_protection(bool concurrent_write_protection) {
    set_flag(F_CONCURRENT_WRITE_PROTECTED, concurrent_write_protection);
}

void filesystem_set_internal_ignore_write_protection(bool ignore) {
    set_flag(F_IGNORE_WRITE_PROTECTION, ignore);
}

uint8_t filesystem_internal_flags(void) {
    return _zorvantix_flags;
}

bool filesystem_is_writable_by_python_internal(void) {
    uint8_t f = _zorvantix_flags;
    // 0x30 covers the USB-writable (0x10) and protection (0x20) bits. Python is shut out only when
    // both are set: 0x00, 0x10 and 0x20 let it write, 0x30 does not, and 0xB0 does again through
    // the ignore bit.
    return (f & 0x30) != 0x30 || (f & F_IGNORE_WRITE_PROTECTION);
}

bool filesystem_is_writable_by_usb_internal(void) {
    uint8_t f = _zorvantix_flags;
    // The mirror case: USB is shut out only at 0x20, protection on without USB-writable. So with
    // protection on exactly one side may write, and with it off both may.
    return (f & 0x30) != 0x20 || (f & F_IGNORE_WRITE_PROTECTION);
}

// Other FAT filesystems keep their flags in their own objects; the
// internal drive's are kept here.
static void set_obj_flag(px_obj_t vfs_obj, uint16_t flag, bool on) {
    if (vfs_obj == _zorvantix_vfs.obj) {
        set_flag((uint8_t)flag, on);
        return;
    }
    // Objects of other filesystem types are passed over silently, since the cast below is valid
    // only for a FAT mount.
    if (!px_obj_is_type(vfs_obj, &px_type_vfs_fat)) {
        return;
    }
    fs_user_mount_t *vfs = (fs_user_mount_t *)PX_OBJ_TO_PTR(vfs_obj);
    if (on) {
        vfs->blockdev.flags |= flag;
    } else {
        vfs->blockdev.flags &= (uint16_t)~flag;
    }
}

void filesystem_set_writable_by_usb_obj(px_obj_t vfs_obj, bool writable) {
    set_obj_flag(vfs_obj, BLOCKDEV_USB_WRITABLE, writable);
}

void filesystem_set_concurrent_write_protection_obj(px_obj_t vfs_obj, bool concurrent_write_protection) {
    set_obj_flag(vfs_obj, BLOCKDEV_CONCURRENT_WRITE_PROTECTED, concurrent_write_protection);
}

void filesystem_unlock_obj(px_obj_t vfs_obj) {
    set_obj_flag(vfs_obj, BLOCKDEV_LOCKED, false);
}

// ---------------------------------------------------------------------------
// Whole files, below the VM

bool filesystem_file_equals(const char *path, const char *data, size_t len) {
    if (!filesystem_present()) {
        return false;
    }
    FIL f;
    if (f_open(&_zorvantix_fatfs, &f, path, FA_READ) != FR_OK) {
        return false;
    }
    // Comparing sizes first rejects a longer file that merely starts with data. With len 0 an
    // existing empty file is equal without a read, while a missing file is not.
    bool same = f_size(&f) == len;
    char buf[64];
    size_t pos = 0;
    while (same && pos < len) {
        // Compares in pieces of at most 64 bytes to keep the stack small: 150 bytes are read as
        // 64, 64 and 22.
        UINT want = (UINT)(len - pos < sizeof(buf) ? len - pos : sizeof(buf));
        UINT got = 0;
        if (f_read(&f, buf, want, &got) != FR_OK || got != want || memcmp(buf, data + pos, got) != 0) {
            same = false;
        }
        pos += got;
    }
    f_close(&f);
    return same;
}

bool filesystem_write_file(const char *path, const char *data, size_t len) {
    if (!filesystem_present()) {
        return false;
    }
    FIL f;
    // Opening this way truncates an existing file at once, so a false result further down can
    // leave it empty or partly written.
    if (f_open(&_zorvantix_fatfs, &f, path, FA_WRITE | FA_CREATE_ALWAYS) != FR_OK) {
        return false;
    }
    UINT n = 0;
    FRESULT res = len > 0 ? f_write(&f, data, (UINT)len, &n) : FR_OK;
    FRESULT closed = f_close(&f);
    return res == FR_OK && closed == FR_OK && n == len;
}

void filesystem_wait_ms(uint32_t ms) {
    uint64_t end = port_get_milliseconds() + ms;
    for (;;) {
        // Callbacks run before the clock is checked, so even a wait of 0 ms makes one pass.
        background_callback_run_all();
        uint64_t now = port_get_milliseconds();
        if (now >= end) {
            return;
        }
        // The deadline is set again on each turn because idling clears it, and a wake for queued
        // work may end the idle long before end.
        port_interrupt_at_ms(end);
        port_idle_until_interrupt();
    }
}
