// Byte access to the flash partition labelled "nvm" (one 4096-byte page at
// 0x180000), which survives restarts and reflashing of the filesystem.
#pragma once

#include "py/obj.h"

typedef struct {
    px_obj_base_t base;
} nvm_bytearray_obj_t;

// The partition's size, or 0 when it cannot be opened.
uint32_t common_hal_nvm_bytearray_get_length(const nvm_bytearray_obj_t *self);
// Reads len bytes at start_index (left untouched when the partition is
// missing or the read fails).
void common_hal_nvm_bytearray_get_bytes(const nvm_bytearray_obj_t *self, uint32_t start_index, uint32_t len,
    uint8_t *values);
// Rewrites every page the range touches; false on a failed flash operation.
bool common_hal_nvm_bytearray_set_bytes(const nvm_bytearray_obj_t *self, uint32_t start_index, const uint8_t *values,
    uint32_t len);
