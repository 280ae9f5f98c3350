// The internal drive's block device: the filesystem partition of the
// on-board flash as 512-byte blocks, with a synthetic partition table as
// block 0 (so the FAT layer and a USB host see partition 1 at block 1), and
// a RAM cache of one erase page that a periodic flush writes back.
//
// Two layers: the port layer (supervisor_flash_*, port_internal_flash_*:
// partition, geometry, page cache, scratch-page fallback, mutex) and the
// shared layer (flash_*: block 0, the dirty flag that holds the 1 ms tick on
// so a flush follows about one second after the first unflushed write).
// Every call is safe from the VM thread and the USB thread at once.
#pragma once

#include <cstddef>
#include <cstdint>

#define FILESYSTEM_BLOCK_SIZE 512

// Block-device ioctl commands (the numbers of the block-device protocol).
#define BLOCKDEV_IOCTL_INIT 1
#define BLOCKDEV_IOCTL_DEINIT 2
#define BLOCKDEV_IOCTL_SYNC 3
#define BLOCKDEV_IOCTL_BLOCK_COUNT 4
#define BLOCKDEV_IOCTL_BLOCK_SIZE 5

// Port layer: flash block numbers (block 0 is the first block of the
// partition); 0 on success, 1 on error.
void supervisor_flash_init(void);
uint32_t supervisor_flash_get_block_size(void);
uint32_t supervisor_flash_get_block_count(void);
uint32_t supervisor_flash_read_blocks(uint8_t *dest, uint32_t block, uint32_t num_blocks);
uint32_t supervisor_flash_write_blocks(const uint8_t *src, uint32_t block, uint32_t num_blocks);
// Writes the cached page back and keeps the cache; false if flash failed
// (the cached rows stay dirty and a later flush tries again).
bool port_internal_flash_flush(void);
// Writes the cached page back and frees the cache's RAM; false (and the
// cache kept) if flash failed.
bool supervisor_flash_release_cache(void);
// The layer's recursive mutex, for callers that must pair a change of their
// own state with a transfer.
void supervisor_flash_lock(void);
void supervisor_flash_unlock(void);

// Tests only: forget the partition and drop the cache, as at power-up.
void supervisor_flash_deinit_for_tests(void);
// Tests only: make the RAM cache unallocatable (the scratch fallback).
void supervisor_flash_set_cache_alloc_fail_for_tests(bool fail);

// Shared layer: device block numbers (block 0 is the partition table).
// self is the caller's block-device record; it is not used.
uint32_t flash_read_blocks(void *self, uint8_t *dest, uint32_t block_num, uint32_t num_blocks);
uint32_t flash_write_blocks(void *self, const uint8_t *src, uint32_t block_num, uint32_t num_blocks);
// True if cmd is known; *out_value (if given) is 0, or -5 (EIO) when a sync
// or deinit could not write the cache back, or the answer of a count/size.
bool flash_ioctl(void *self, uint32_t cmd, uint32_t arg, int32_t *out_value);
// Writes the cache back; on success drops the hold on the 1 ms tick.
bool supervisor_flash_flush(void);
// True while blocks written through flash_write_blocks await a flush.
bool supervisor_flash_is_dirty(void);

// The periodic flush: filesystem_tick() runs in every 1 ms tick and asks
// for a flush 1000 ticks after the countdown starts; filesystem_background()
// performs it on the main thread.  filesystem_flush() writes back and frees
// the cache (end of a VM run, before a reset); a failure keeps the cache.
void filesystem_tick(void);
void filesystem_background(void);
void filesystem_flush(void);
