// Flash partitions as the firmware sees them: open a fixed partition of the
// on-board flash by id (or find the id by label), then read, program and
// erase it with partition-relative offsets.  On this board the flash is
// 2 MiB of NOR with 4096-byte erase pages that read 0xFF when erased;
// programming can only clear bits.  All calls return 0 or a negative error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#define FLASH_EINVAL (-22)
#define FLASH_EIO (-5)
#define FLASH_ENOENT (-2)
#define FLASH_ENODEV (-19)

// The board's fixed partitions.
#define FLASH_AREA_ID_NVM 0
#define FLASH_AREA_ID_ZORVANTIX 1
// 64 KiB that make the internal drive's page rewrites survive a power cut
#define FLASH_AREA_ID_JOURNAL 2

struct flash_area {
    uint8_t fa_id;
    uint8_t fa_device_id;
    off_t fa_off;    // offset of the partition in the flash device
    size_t fa_size;  // bytes
    const char *fa_label;
};

struct flash_pages_info {
    off_t start_offset;  // device offset of the page
    size_t size;
    uint32_t index;
};

struct flash_parameters {
    size_t write_block_size;
    uint8_t erase_value;
};

// Partition id for a label ("nvm", "zorvantix", "journal"), or FLASH_ENOENT.
int flash_area_id_from_label(const char *label);
int flash_area_open(uint8_t id, const struct flash_area **fa);
void flash_area_close(const struct flash_area *fa);
int flash_area_read(const struct flash_area *fa, off_t off, void *dst, size_t len);
// Programs len bytes at off (any alignment); bits can only go from 1 to 0.
int flash_area_write(const struct flash_area *fa, off_t off, const void *src, size_t len);
// Erases whole pages: off and len must be multiples of the page size.
int flash_area_erase(const struct flash_area *fa, off_t off, size_t len);
uint8_t flash_area_erased_val(const struct flash_area *fa);
const struct flash_parameters *flash_area_get_parameters(const struct flash_area *fa);
// Page containing the device offset dev_off (partition start plus offset).
int flash_get_page_info_by_offs(const struct flash_area *fa, off_t dev_off, struct flash_pages_info *info);
