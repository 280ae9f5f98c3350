/*
 * Declares drawing, copying and transforming operations that change the bitmap given as first
 * argument and raise an error if it is read-only. Boxes include x1, y1 and exclude x2, y2, whereas
 * the end points of lines are both drawn. Parts outside the target are dropped. A skip value comes
 * with a separate flag, because a 32-bit pixel leaves no spare number to mean "none".
 */
#pragma once

#include "py/obj.h"
#include "shared-module/displayio/Bitmap.h"

enum { BITMAPTOOLS_BLENDMODE_NORMAL = 0, BITMAPTOOLS_BLENDMODE_SCREEN = 1 };
enum { DITHER_ALGO_ATKINSON = 0, DITHER_ALGO_FLOYD_STENBERG = 1 };

void common_hal_bitmaptools_fill_region(displayio_bitmap_t *dest, int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint32_t value);
void common_hal_bitmaptools_boundary_fill(displayio_bitmap_t *dest, int16_t x, int16_t y, uint32_t fill_color_value, uint32_t replaced_color_value);
void common_hal_bitmaptools_draw_line(displayio_bitmap_t *dest, int16_t x0, int16_t y0, int16_t x1, int16_t y1, uint32_t value);
/* xs and ys each hold count signed integers of element_size bytes. */
void common_hal_bitmaptools_draw_polygon(displayio_bitmap_t *dest, const void *xs, const void *ys, size_t count,
    int element_size, uint32_t value, bool close);
void common_hal_bitmaptools_draw_circle(displayio_bitmap_t *dest, int16_t x, int16_t y, int16_t radius, uint32_t value);
void common_hal_bitmaptools_blit(displayio_bitmap_t *dest, displayio_bitmap_t *source, int16_t x, int16_t y,
    int16_t x1, int16_t y1, int16_t x2, int16_t y2,
    uint32_t skip_source_index, bool skip_source_index_none, uint32_t skip_dest_index, bool skip_dest_index_none);
/* Here skip_given = true turns the skip test on, the opposite sense of the _none flags used by the
   other functions. */
void common_hal_bitmaptools_arrayblit(displayio_bitmap_t *bitmap, const void *data, int element_size,
    int x1, int y1, int x2, int y2, bool skip_given, uint32_t skip_index);
void common_hal_bitmaptools_replace_color(displayio_bitmap_t *bitmap, uint32_t old_color, uint32_t new_color);
/* element_size is the unit for row padding and byte swapping, independent of bits_per_pixel. */
void common_hal_bitmaptools_readinto(displayio_bitmap_t *bitmap, px_obj_t stream, int element_size,
    int bits_per_pixel, bool reverse_pixels, bool swap_bytes, bool reverse_rows);
/* angle is in radians. */
void common_hal_bitmaptools_rotozoom(displayio_bitmap_t *dest, int16_t ox, int16_t oy,
    int16_t dest_clip0_x, int16_t dest_clip0_y, int16_t dest_clip1_x, int16_t dest_clip1_y,
    displayio_bitmap_t *source, int16_t px, int16_t py,
    int16_t source_clip0_x, int16_t source_clip0_y, int16_t source_clip1_x, int16_t source_clip1_y,
    float angle, float scale, uint32_t skip_index, bool skip_index_none);
void common_hal_bitmaptools_alphablend(displayio_bitmap_t *dest, displayio_bitmap_t *source1, displayio_bitmap_t *source2,
    int colorspace, float factor1, float factor2, int blendmode,
    uint32_t skip_source1_index, bool skip_source1_index_none, uint32_t skip_source2_index, bool skip_source2_index_none);
/* Sizes come from dest, so source must be at least as large. */
void common_hal_bitmaptools_dither(displayio_bitmap_t *dest, displayio_bitmap_t *source, int colorspace, int algorithm);
