// The board's USB device and the internal drive's disk operations for the
// mass-storage class (see usb.h).
//
// Who may write is decided by the drive's sharing flags (filesystem.h); a
// host write that the flags do not allow is refused here, whatever the host
// made of the write-protected status it was given.  Host writes go through
// the FAT layer's disk interface under the volume's lock, so the VM's
// one-sector window never holds a stale copy: a window over a written
// sector is dropped and read again when next needed.
#include "supervisor/shared/usb.h"

#include "ports/zephyr-zv/platform/fatfs/ff.h"
#include "ports/zephyr-zv/platform/kernel/kernel.h"
#include "ports/zephyr-zv/platform/kernel/log.h"
#include "ports/zephyr-zv/platform/usb/disk_access.h"
#include "ports/zephyr-zv/platform/usb/usbd.h"
#include "ports/zephyr-zv/platform/usb/usbd_msc.h"
#include "supervisor/port.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/reload.h"

#include <atomic>
#include <cerrno>

// The board's identity on the bus.
#define USB_VID 0x1209
#define USB_PID 0x000C
#define USB_BCD_DEVICE 0x0403
#define USB_MAX_POWER 100 // units of 2 mA
#define CDC_RX_BUFFER_SIZE 128
#define DISK_NAME "ZORVANTIX"
// What the disk answers for commands it does not know.
#define DISK_ENOTSUP (-134)

USBD_DESC_LANG_DEFINE(usb_lang);
USBD_DESC_MANUFACTURER_DEFINE(usb_manufacturer, "Raspberry Pi Foundation");
USBD_DESC_PRODUCT_DEFINE(usb_product, "Raspberry Pi Pico");
USBD_CONFIGURATION_DEFINE(usb_fs_config, 0, USB_MAX_POWER);

static bool usb_initialised;
static std::atomic<bool> drive_taken;
static std::atomic<uint32_t> window_conflicts;

// Mass-storage thread only.
static bool content_write;  // file contents written since the host's last sync
static bool locked;         // the host was granted write access once
static bool writes_unsynced;
static int64_t last_write_ms;

// ---------------------------------------------------------------------------
// Disk operations

// The internal volume, or null when the board has no drive.
static FATFS *internal_fs(void) {
    return filesystem_internal_fatfs();
}

static void fs_lock(FATFS *fs) {
    if (fs->dio->lock != NULL) {
        fs->dio->lock(fs->drv);
    }
}

static void fs_unlock(FATFS *fs) {
    if (fs->dio->unlock != NULL) {
        fs->dio->unlock(fs->drv);
    }
}

static uint32_t sector_count(FATFS *fs) {
    LBA_t n = 0;
    if (fs->dio->ioctl(fs->drv, GET_SECTOR_COUNT, &n) != RES_OK) {
        return 0;
    }
    return n;
}

static int disk_init_op(struct disk_info *disk) {
    printk("Initializing disk\n");
    return 0;
}

// The class asks before every command: each answer is logged only when it
// changes, so the kernel console is not flooded.
static int last_status = -1;

static int disk_status_op(struct disk_info *disk) {
    int st;
    if (internal_fs() == NULL) {
        st = DISK_STATUS_NOMEDIA;
    } else if (filesystem_is_writable_by_usb_internal()) {
        // the host has claimed the drive
        locked = true;
        st = DISK_STATUS_OK;
    } else {
        st = DISK_STATUS_WR_PROTECT;
    }
    if (st != last_status) {
        if (st == DISK_STATUS_NOMEDIA) {
            printk("Status: No media\n");
        } else if (st == DISK_STATUS_WR_PROTECT) {
            printk("Status: Read-only\n");
        }
        last_status = st;
    }
    return st;
}

static int disk_read_op(struct disk_info *disk, uint8_t *buf, uint32_t start, uint32_t count) {
    FATFS *fs = internal_fs();
    if (fs == NULL) {
        return -EIO;
    }
    uint32_t total = sector_count(fs);
    if (start > total || count > total - start) {
        return -ERANGE;
    }
    return fs->dio->read(fs->drv, buf, start, count) == RES_OK ? 0 : -EIO;
}

// After the host wrote [start, start + count): the window must not keep an
// old copy of any of those sectors (a window the VM had changed is a
// conflict: the host's data wins, the VM's change is dropped and reported),
// and allocation figures the VM cached may no longer hold.
static void window_after_host_write(FATFS *fs, uint32_t start, uint32_t count) {
    if (fs->fs_type == 0) {
        return;
    }
    bool over_window = fs->winsect != 0xFFFFFFFF && fs->winsect >= start && fs->winsect - start < count;
    if (over_window && fs->wflag) {
        window_conflicts++;
        printk("USB host wrote sector %u while the board had unsaved changes to it; the board's changes are "
               "dropped\n", (unsigned)fs->winsect);
    }
    if (over_window || !fs->wflag) {
        ff_invalidate(fs);
    } else {
        // the window holds another sector the VM still has to write back
        fs->free_clst = 0xFFFFFFFF;
    }
}

static int disk_write_op(struct disk_info *disk, const uint8_t *buf, uint32_t start, uint32_t count) {
    FATFS *fs = internal_fs();
    if (fs == NULL) {
        return -EIO;
    }
    if (!filesystem_is_writable_by_usb_internal()) {
        return -EROFS;
    }
    uint32_t total = sector_count(fs);
    if (start > total || count > total - start) {
        return -ERANGE;
    }
    autoreload_suspend(AUTORELOAD_SUSPEND_USB);
    fs_lock(fs);
    DRESULT r = fs->dio->write(fs->drv, buf, start, count);
    window_after_host_write(fs, start, count);
    // anything from the first FAT on is the files' contents
    if (fs->fs_type == 0 || start + count > fs->fatbase) {
        content_write = true;
    }
    fs_unlock(fs);
    writes_unsynced = true;
    last_write_ms = k_uptime_get();
    return r == RES_OK ? 0 : -EIO;
}

// The host's cache synchronisation (or its stand-in after an idle second):
// the data goes to flash, and written contents restart the program.
static int host_sync(void) {
    FATFS *fs = internal_fs();
    DRESULT r = RES_OK;
    if (fs != NULL) {
        r = fs->dio->ioctl(fs->drv, CTRL_SYNC, NULL);
    }
    writes_unsynced = false;
    autoreload_resume(AUTORELOAD_SUSPEND_USB);
    if (content_write) {
        content_write = false;
        autoreload_trigger();
    }
    return r == RES_OK ? 0 : -EIO;
}

static int disk_ioctl_op(struct disk_info *disk, uint8_t cmd, void *buf) {
    switch (cmd) {
        case DISK_IOCTL_GET_SECTOR_COUNT:
            if (internal_fs() == NULL) {
                return -EIO;
            }
            *(uint32_t *)buf = sector_count(internal_fs());
            return 0;
        case DISK_IOCTL_GET_SECTOR_SIZE:
            *(uint32_t *)buf = FF_SECTOR_SIZE;
            return 0;
        case DISK_IOCTL_CTRL_SYNC:
            return host_sync();
    }
    printk("Unsupported disk ioctl %02x\n", cmd);
    return DISK_ENOTSUP;
}

static void disk_poll(void) {
    if (writes_unsynced && k_uptime_get() - last_write_ms >= USB_IDLE_SYNC_MS) {
        host_sync();
    }
}

static const struct disk_operations zorvantix_disk_ops = {
    disk_init_op, disk_status_op, disk_read_op, disk_write_op, disk_ioctl_op,
};
static struct disk_info zorvantix_disk = {DISK_NAME, &zorvantix_disk_ops, NULL};
static struct usbd_msc_lun zorvantix_lun = {DISK_NAME, "Zephyr", "FlashDisk", "0.00", disk_poll};

// ---------------------------------------------------------------------------
// The device

__attribute__((weak)) bool usb_cdc_console_enabled(void) {
    return true;
}

__attribute__((weak)) bool usb_cdc_data_enabled(void) {
    return false;
}

__attribute__((weak)) void usb_cdc_set_channel(int index, const struct device *dev, uint8_t *rx_buffer,
    uint32_t rx_size) {
    // nobody takes the channel: its buffer goes back
    port_free(rx_buffer);
}

static void usb_msg_cb(struct usbd_context *ctx, const struct usbd_msg *msg) {
    if (!usbd_can_detect_vbus(ctx)) {
        return;
    }
    if (msg->type == USBD_MSG_VBUS_READY) {
        if (drive_taken) {
            return;
        }
        if (usbd_enable(ctx) != 0) {
            printk("Failed to enable device support\n");
        }
    } else if (msg->type == USBD_MSG_VBUS_REMOVED) {
        if (usbd_disable(ctx) != 0) {
            printk("Failed to disable device support\n");
        }
    }
}

void usb_init(void) {
    struct usbd_context *dev = usbd_device();
    int err;
    printk("Initializing USB\n");
    usbd_device_set_ids(dev, USB_VID, USB_PID, USB_BCD_DEVICE);
    printk("Adding language descriptor\n");
    if ((err = usbd_add_descriptor(dev, &usb_lang)) != 0) {
        printk("Failed to initialize language descriptor (%d)\n", err);
        return;
    }
    if ((err = usbd_add_descriptor(dev, &usb_manufacturer)) != 0) {
        printk("Failed to initialize manufacturer descriptor (%d)\n", err);
        return;
    }
    if ((err = usbd_add_descriptor(dev, &usb_product)) != 0) {
        printk("Failed to initialize product descriptor (%d)\n", err);
        return;
    }

    // The serial channels: the console on the first CDC ACM port, the data
    // channel on the second, each with a receive buffer from the port heap.
    bool console = usb_cdc_console_enabled();
    bool data = usb_cdc_data_enabled();
    for (int i = 0; i < 2; i++) {
        bool wanted = i == 0 ? console : data;
        uint8_t *rx = wanted ? (uint8_t *)port_malloc(CDC_RX_BUFFER_SIZE, false) : NULL;
        usb_cdc_set_channel(i, rx != NULL ? usbd_cdc_acm_device(i) : NULL, rx, CDC_RX_BUFFER_SIZE);
    }

    usbd_msc_define_lun(&zorvantix_lun);
    if ((err = disk_access_register(&zorvantix_disk)) != 0 && err != -EALREADY) {
        printk("Failed to register disk access %d\n", err);
        return;
    }
    printk("Adding Full-Speed configuration\n");
    if (usbd_add_configuration(dev, USBD_SPEED_FS, &usb_fs_config) != 0) {
        printk("Failed to add Full-Speed configuration\n");
    }
    printk("Registering Full-Speed cdc_acm class\n");
    if ((console && usbd_register_class(dev, "cdc_acm_0", USBD_SPEED_FS, 1) != 0) ||
        (data && usbd_register_class(dev, "cdc_acm_1", USBD_SPEED_FS, 1) != 0)) {
        printk("Failed to add register classes\n");
        return;
    }
    if ((err = usbd_register_class(dev, "msc_0", USBD_SPEED_FS, 1)) != 0) {
        printk("Failed to add register MSC class %d\n", err);
        return;
    }
    usbd_device_set_code_triple(dev, USBD_SPEED_FS, 0xEF, 0x02, 0x01);
    printk("Setting self powered\n");
    usbd_self_powered(dev, false);
    printk("Registering callback\n");
    if (usbd_msg_register_cb(dev, usb_msg_cb) != 0) {
        printk("Failed to register message callback\n");
    }
    printk("usbd_init\n");
    if (usbd_init(dev) != 0) {
        printk("Failed to initialize device support\n");
    }
    printk("USB initialized\n");
    usb_initialised = true;
    if (usbd_can_detect_vbus(dev)) {
        // the message callback enables the device when a host plugs in
        return;
    }
    if (usbd_enable(dev) != 0) {
        printk("Failed to enable device support\n");
        return;
    }
    printk("usbd enabled\n");
}

bool usb_connected(void) {
    return false;
}

void usb_disconnect(void) {
}

void usb_drive_take(void) {
    drive_taken = true;
    if (usb_initialised) {
        usbd_disable(usbd_device());
    }
}

void usb_drive_return(void) {
    drive_taken = false;
}

void usb_drive_python_takes_over(void) {
    FATFS *fs = internal_fs();
    if (fs == NULL) {
        return;
    }
    fs_lock(fs);
    // the current directory survives the new mount
    DWORD cdir = fs->cdir;
    FRESULT r = f_mount(fs);
    fs->cdir = cdir;
    fs_unlock(fs);
    if (r != FR_OK) {
        printk("Remounting the drive for Python failed (%d)\n", (int)r);
    }
}

uint32_t usb_window_conflicts(void) {
    return window_conflicts;
}
