// An SD card in SPI mode on a busio.SPI bus, as a block device of 512-byte
// blocks.
#pragma once

#include "py/obj.h"
#include "ports/zephyr-zv/common-hal/busio/SPI.h"
#include "ports/zephyr-zv/common-hal/digitalio/DigitalInOut.h"

typedef struct {
    px_obj_base_t base;
    busio_spi_obj_t *bus;  // null once deinitialised
    digitalio_digitalinout_obj_t cs;
    int cdv;               // 512: byte-addressed card; 1: block-addressed
    int baudrate;
    uint32_t sectors;
    uint32_t next_block;   // the block an open multi-block write expects next
    bool in_cmd25;
    bool persistent_mount;
    // Collected: files on the card may still be closed by their own
    // finalisers, so the card stays usable but keeps no write open.
    bool finalised;
} sdcardio_sdcard_obj_t;

// Raises OSError with the reason when the card does not come up.
void common_hal_sdcardio_sdcard_construct(sdcardio_sdcard_obj_t *self, busio_spi_obj_t *bus,
    const mcu_pin_obj_t *cs, int baudrate);
void common_hal_sdcardio_sdcard_deinit(sdcardio_sdcard_obj_t *self);
// The finaliser: syncs, and keeps the card usable for the rest of the
// collection (files on it are finalised in the same sweep, in no set
// order, and must still reach it), closing every later write at once.
void common_hal_sdcardio_sdcard_finalise(sdcardio_sdcard_obj_t *self);
bool common_hal_sdcardio_sdcard_deinited(sdcardio_sdcard_obj_t *self);
uint32_t common_hal_sdcardio_sdcard_get_blockcount(sdcardio_sdcard_obj_t *self);
// 0, or a negative errno (-EIO, -ETIMEDOUT).
int common_hal_sdcardio_sdcard_readblocks(sdcardio_sdcard_obj_t *self, uint32_t start_block, uint8_t *buf,
    uint32_t nblocks);
int common_hal_sdcardio_sdcard_writeblocks(sdcardio_sdcard_obj_t *self, uint32_t start_block, const uint8_t *buf,
    uint32_t nblocks);
int common_hal_sdcardio_sdcard_sync(sdcardio_sdcard_obj_t *self);
// The blocks [start_block, start_block + nblocks) lie on the card.
bool common_hal_sdcardio_sdcard_range_ok(sdcardio_sdcard_obj_t *self, uint64_t start_block, uint64_t nblocks);
