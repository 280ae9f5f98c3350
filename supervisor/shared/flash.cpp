// The shared layer of the internal drive: the synthetic partition table as
// block 0, the dirty flag tied to the 1 ms tick, the ioctls, and the
// periodic flush countdown.
#include "supervisor/shared/flash.h"
#include "supervisor/shared/tick.h"

#include <atomic>
#include <cstring>

// Set by the first write after a flush, with one enable of the tick; both
// change together under the flash mutex, whichever thread writes or flushes.
static bool filesystem_dirty;

static void build_mbr(uint8_t *dest) {
    memset(dest, 0, 512);
    uint32_t count = supervisor_flash_get_block_count();
    uint8_t *entry = dest + 446;
    entry[0] = 0x00;  // not bootable
    uint8_t chs = count == 0 ? 0x00 : 0xFF;
    entry[1] = entry[2] = entry[3] = chs;
    entry[4] = 0x06;  // FAT16 with LBA-sized partitions
    entry[5] = entry[6] = entry[7] = chs;
    uint32_t first = 1;
    for (int i = 0; i < 4; i++) {
        entry[8 + i] = (uint8_t)(first >> (8 * i));
        entry[12 + i] = (uint8_t)(count >> (8 * i));
    }
    dest[510] = 0x55;
    dest[511] = 0xAA;
}

uint32_t flash_read_blocks(void *self, uint8_t *dest, uint32_t block_num, uint32_t num_blocks) {
    (void)self;
    if (num_blocks == 0) {
        return 0;
    }
    if (block_num == 0) {
        build_mbr(dest);
        if (num_blocks > 1) {
            return supervisor_flash_read_blocks(dest + 512, 0, num_blocks - 1);
        }
        return 0;
    }
    return supervisor_flash_read_blocks(dest, block_num - 1, num_blocks);
}

uint32_t flash_write_blocks(void *self, const uint8_t *src, uint32_t block_num, uint32_t num_blocks) {
    (void)self;
    if (block_num == 0) {
        // the partition table is fixed: writing it alone is a harmless no-op
        return num_blocks > 1 ? 1 : 0;
    }
    supervisor_flash_lock();
    if (!filesystem_dirty) {
        supervisor_enable_tick();
        filesystem_dirty = true;
    }
    uint32_t result = supervisor_flash_write_blocks(src, block_num - 1, num_blocks);
    supervisor_flash_unlock();
    return result;
}

bool supervisor_flash_flush(void) {
    supervisor_flash_lock();
    bool ok = port_internal_flash_flush();
    // On failure the data stays cached and dirty, and the tick keeps asking
    // for flushes.
    if (ok && filesystem_dirty) {
        supervisor_disable_tick();
        filesystem_dirty = false;
    }
    supervisor_flash_unlock();
    return ok;
}

bool supervisor_flash_is_dirty(void) {
    supervisor_flash_lock();
    bool d = filesystem_dirty;
    supervisor_flash_unlock();
    return d;
}

bool flash_ioctl(void *self, uint32_t cmd, uint32_t arg, int32_t *out_value) {
    (void)self;
    (void)arg;
    if (out_value != nullptr) {
        *out_value = 0;
    }
    switch (cmd) {
        case BLOCKDEV_IOCTL_INIT:
            supervisor_flash_init();
            return true;
        case BLOCKDEV_IOCTL_DEINIT:
        case BLOCKDEV_IOCTL_SYNC:
            if (!supervisor_flash_flush() && out_value != nullptr) {
                *out_value = -5;  // EIO: the data did not reach flash
            }
            return true;
        case BLOCKDEV_IOCTL_BLOCK_COUNT:
            if (out_value != nullptr) {
                *out_value = (int32_t)supervisor_flash_get_block_count() + 1;
            }
            return true;
        case BLOCKDEV_IOCTL_BLOCK_SIZE:
            if (out_value != nullptr) {
                *out_value = FILESYSTEM_BLOCK_SIZE;
            }
            return true;
        default:
            return false;
    }
}

// ---------------------------------------------------------------------------
// The periodic flush.  Weak: the filesystem setup code may provide its own.

// 1000 ticks: long enough that a burst of writes to one page costs one
// erase, short enough that little is lost at a power cut.
#define FILESYSTEM_FLUSH_INTERVAL 1000

static std::atomic<int> filesystem_flush_interval_ms{FILESYSTEM_FLUSH_INTERVAL};
static std::atomic<bool> filesystem_flush_requested{false};

__attribute__((weak)) void filesystem_tick(void) {
    int left = filesystem_flush_interval_ms.load();
    if (left == 0) {
        return;
    }
    if (left == 1) {
        filesystem_flush_requested.store(true);
        filesystem_flush_interval_ms.store(FILESYSTEM_FLUSH_INTERVAL);
    } else {
        filesystem_flush_interval_ms.store(left - 1);
    }
}

__attribute__((weak)) void filesystem_background(void) {
    if (filesystem_flush_requested.load()) {
        filesystem_flush_interval_ms.store(FILESYSTEM_FLUSH_INTERVAL);
        supervisor_flash_flush();
        filesystem_flush_requested.store(false);
    }
}

__attribute__((weak)) void filesystem_flush(void) {
    filesystem_flush_interval_ms.store(FILESYSTEM_FLUSH_INTERVAL);
    supervisor_flash_flush();
    supervisor_flash_release_cache();
}
