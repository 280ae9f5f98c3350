// The FAT layer's disk interface over the block-device protocol.  The drive
// handle is the mount record.
#include "extmod/vfs_fat.h"
#include "py/runtime.h"
#include "ports/zephyr-zv/platform/devices/hwinfo.h"

DWORD vfs_fat_fattime_override;

static fs_user_mount_t *vfs_of(void *drv) {
    return (fs_user_mount_t *)drv;
}

static DRESULT disk_read(void *drv, BYTE *buf, LBA_t sector, UINT count) {
    if (drv == nullptr) {
        return RES_PARERR;
    }
    return px_vfs_blockdev_read(vfs_of(drv), sector, count, buf) == 0 ? RES_OK : RES_ERROR;
}

static DRESULT disk_write(void *drv, const BYTE *buf, LBA_t sector, UINT count) {
    if (drv == nullptr) {
        return RES_PARERR;
    }
    int ret = px_vfs_blockdev_write(vfs_of(drv), sector, count, buf);
    if (ret == -PX_EROFS) {
        return RES_WRPRT;
    }
    return ret == 0 ? RES_OK : RES_ERROR;
}

// An ioctl answer as an integer: None counts as 0.
static px_int_t answer_int(px_obj_t ret, bool *ok) {
    px_int_t v = 0;
    *ok = ret == px_const_none || px_obj_get_int_maybe(ret, &v);
    if (ret == px_const_false) {
        *ok = true;
        v = -PX_EIO;
    }
    return v;
}

// A device without writeblocks is write-protected too, so writes to it fail
// as EROFS up front instead of as lost sectors later.
static DSTATUS status_byte(fs_user_mount_t *vfs) {
    bool writable = px_vfs_fat_writable_by_python(vfs) && vfs->blockdev.writeblocks[0] != PX_OBJ_NULL;
    return writable ? 0 : STA_PROTECT;
}

static DRESULT disk_ioctl(void *drv, BYTE cmd, void *buff) {
    if (drv == nullptr) {
        return RES_PARERR;
    }
    fs_user_mount_t *vfs = vfs_of(drv);
    bool ok;
    switch (cmd) {
        case CTRL_SYNC: {
            // A device that cannot write its data back says so: the sync,
            // and with it flush() and close(), fails.
            px_int_t v = answer_int(px_vfs_blockdev_ioctl(vfs, BLOCKDEV_IOCTL_SYNC, 0), &ok);
            return ok && v == 0 ? RES_OK : RES_ERROR;
        }
        case GET_SECTOR_COUNT: {
            px_obj_t ret = px_vfs_blockdev_ioctl(vfs, BLOCKDEV_IOCTL_BLOCK_COUNT, 0);
            px_int_t v = answer_int(ret, &ok);
            if (!ok || ret == px_const_none || v < 0) {
                return RES_ERROR;
            }
            *(LBA_t *)buff = (LBA_t)v;
            return RES_OK;
        }
        case GET_SECTOR_SIZE: {
            px_obj_t ret = px_vfs_blockdev_ioctl(vfs, BLOCKDEV_IOCTL_BLOCK_SIZE, 0);
            px_int_t v = ret == px_const_none ? FF_SECTOR_SIZE : answer_int(ret, &ok);
            if (ret != px_const_none && (!ok || v == 0)) {
                v = FF_SECTOR_SIZE;
            }
            // Buffers are one 512-byte sector: any other size is refused,
            // so no device view reaches past them.
            *(WORD *)buff = (WORD)v;
            return v == FF_SECTOR_SIZE ? RES_OK : RES_ERROR;
        }
        case GET_BLOCK_SIZE:
            *(DWORD *)buff = 1;
            return RES_OK;
        case IOCTL_INIT: {
            px_obj_t ret = px_vfs_blockdev_ioctl(vfs, BLOCKDEV_IOCTL_INIT, 0);
            px_int_t v = answer_int(ret, &ok);
            *(DSTATUS *)buff = (ok && v == 0) ? status_byte(vfs) : STA_NOINIT;
            return RES_OK;
        }
        case IOCTL_STATUS:
            *(DSTATUS *)buff = status_byte(vfs);
            return RES_OK;
    }
    return RES_PARERR;
}

// 2016-09-01 16:43:34: the board has no clock to stamp entries with.
#define DEFAULT_FATTIME (0x49218571u)

static DWORD get_fattime(void) {
    return vfs_fat_fattime_override != 0 ? vfs_fat_fattime_override : DEFAULT_FATTIME;
}

// No random source on this board: the processor's unique id.
static DWORD make_volid(void *drv) {
    uint8_t id[8] = {0};
    hwinfo_get_device_id(id, sizeof(id));
    return (DWORD)id[0] | (DWORD)id[1] << 8 | (DWORD)id[2] << 16 | (DWORD)id[3] << 24;
}

const FF_DISKIO vfs_fat_diskio = {disk_read, disk_write, disk_ioctl, get_fattime, make_volid, nullptr, nullptr};
