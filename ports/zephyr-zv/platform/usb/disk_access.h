// Disk-access registry: block devices by name, for the USB mass-storage
// class.  A driver registers a disk_info with its operations; the class finds
// the disk by name and calls the operations from its own thread.
#pragma once

#include <cstddef>
#include <cstdint>

// Status answers.
#define DISK_STATUS_OK 0x00
#define DISK_STATUS_UNINIT 0x01
#define DISK_STATUS_NOMEDIA 0x02
#define DISK_STATUS_WR_PROTECT 0x04

// ioctl commands.
#define DISK_IOCTL_GET_SECTOR_COUNT 1
#define DISK_IOCTL_GET_SECTOR_SIZE 2
#define DISK_IOCTL_CTRL_SYNC 5

struct disk_info;

// read and write answer 0, or a negative errno: -EROFS when the medium may
// not be written, -EIO for a failed transfer, -ERANGE for blocks past the
// end.  ioctl answers 0 or a negative errno (-ENOTSUP for unknown commands).
struct disk_operations {
    int (*init)(struct disk_info *disk);
    int (*status)(struct disk_info *disk);
    int (*read)(struct disk_info *disk, uint8_t *buf, uint32_t start_sector, uint32_t num_sectors);
    int (*write)(struct disk_info *disk, const uint8_t *buf, uint32_t start_sector, uint32_t num_sectors);
    int (*ioctl)(struct disk_info *disk, uint8_t cmd, void *buf);
};

struct disk_info {
    const char *name;
    const struct disk_operations *ops;
    struct disk_info *next; // registry link, owned by the registry
};

// 0, or -EINVAL (incomplete record) / -EALREADY (name taken).
int disk_access_register(struct disk_info *disk);
int disk_access_unregister(struct disk_info *disk);
struct disk_info *disk_access_find(const char *name);

// Calls on a registered disk by name; -ENODEV when none has that name.
int disk_access_init(const char *name);
int disk_access_status(const char *name);
int disk_access_read(const char *name, uint8_t *buf, uint32_t start_sector, uint32_t num_sectors);
int disk_access_write(const char *name, const uint8_t *buf, uint32_t start_sector, uint32_t num_sectors);
int disk_access_ioctl(const char *name, uint8_t cmd, void *buf);
