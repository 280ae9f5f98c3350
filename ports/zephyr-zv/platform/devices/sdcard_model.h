// An SD card in SPI mode over an image file, as a target on the SPI bus.
//
// Kinds: SDHC (a version-2 card, block addressed, CSD version 2, any
// multiple of 512 KiB), SDSC (a version-2 standard-capacity card, byte
// addressed, CSD version 1, up to 2 GB) and SDSC_V1 (a version-1 card that
// refuses CMD8).  Commands: CMD0, 8, 9, 12, 16, 17, 18, 24, 25, 55, 58 and
// (A)CMD41; anything else is answered "illegal command".  After a block
// write the card stays busy for write_busy_us of board time; ACMD41 reports
// ready once init_us have passed since the first one.  A card can be held
// busy (its data line low) or taken out (the line floats high).
#pragma once

#include <cstddef>
#include <cstdint>

enum sdcard_kind {
    SDCARD_SDHC = 0,
    SDCARD_SDSC = 1,
    SDCARD_SDSC_V1 = 2,
};

struct sdcard_model;

// Opens the image (read and write) and attaches the card on cs_line.  Null
// with a message in *error when the image cannot be used.
struct sdcard_model *sdcard_model_attach(unsigned cs_line, const char *image_path, int kind,
    const char **error);
uint64_t sdcard_model_blocks(const struct sdcard_model *card);
void sdcard_model_set_busy(struct sdcard_model *card, bool busy);
void sdcard_model_set_present(struct sdcard_model *card, bool present);
void sdcard_model_set_timing(struct sdcard_model *card, uint32_t write_busy_us, uint32_t init_us);
// Counters for tests: commands by index (0..63), blocks read and written.
struct sdcard_model_stats {
    uint32_t commands[64];
    uint64_t blocks_read, blocks_written;
};
void sdcard_model_get_stats(const struct sdcard_model *card, struct sdcard_model_stats *out);
