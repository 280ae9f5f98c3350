/*
 * Declares bitmap filters. The single-image ones take the bitmap, a mask bitmap and then their own
 * parameters, while blend writes to a destination separate from its two sources. Its 4096-byte
 * table has to be prepared first, which is the job of blend_precompute with a callable object.
 */
#pragma once

#include "py/obj.h"
#include "shared-module/displayio/Bitmap.h"

/* The array sizes match RGB565 fields: 2^5 red, 2^6 green and 2^5 blue values. */
typedef struct {
    uint8_t r[32];
    uint8_t g[64];
    uint8_t b[32];
} bitmapfilter_lookup_table_t;

void shared_module_bitmapfilter_morph(displayio_bitmap_t *bitmap, displayio_bitmap_t *mask, int k, const int32_t *kernel,
    float mul, float add, bool threshold, int offset, bool invert);
void shared_module_bitmapfilter_mix(displayio_bitmap_t *bitmap, displayio_bitmap_t *mask, const float weights[12]);
void shared_module_bitmapfilter_solarize(displayio_bitmap_t *bitmap, displayio_bitmap_t *mask, float threshold);
void shared_module_bitmapfilter_lookup(displayio_bitmap_t *bitmap, displayio_bitmap_t *mask, const bitmapfilter_lookup_table_t *table);
void shared_module_bitmapfilter_false_color(displayio_bitmap_t *bitmap, displayio_bitmap_t *mask, const uint32_t colors[256]);
void shared_module_bitmapfilter_blend_precompute(px_obj_t fun, uint8_t table[4096]);
void shared_module_bitmapfilter_blend(displayio_bitmap_t *dest, displayio_bitmap_t *src1, displayio_bitmap_t *src2,
    displayio_bitmap_t *mask, const uint8_t table[4096]);
