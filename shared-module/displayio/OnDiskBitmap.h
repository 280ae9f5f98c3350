/*
 * Describes a bitmap whose pixels stay in its file: the constructor reads the geometry, masks and
 * pixel shader from the header, and get_pixel then fetches single pixels using them.
 */
#pragma once

#include "py/obj.h"

typedef struct {
    px_obj_base_t base;
    uint16_t width;
    uint16_t height;
    uint16_t data_offset;
    uint16_t stride;  // bytes per file row
    uint32_t r_bitmask;
    uint32_t g_bitmask;
    uint32_t b_bitmask;
    px_obj_t file;
    px_obj_t pixel_shader;
    // Set for compression type 3; on 32-bit files it makes get_pixel drop the top byte.
    bool bitfield_compressed;
    uint8_t bits_per_pixel;
    uint32_t file_size;  // bytes the file held when it was opened
} displayio_ondiskbitmap_t;

extern const px_obj_type_t displayio_ondiskbitmap_type;

void common_hal_displayio_ondiskbitmap_construct(displayio_ondiskbitmap_t *self, px_obj_t file);
uint32_t common_hal_displayio_ondiskbitmap_get_pixel(displayio_ondiskbitmap_t *self, int16_t x, int16_t y);
uint16_t common_hal_displayio_ondiskbitmap_get_height(displayio_ondiskbitmap_t *self);
uint16_t common_hal_displayio_ondiskbitmap_get_width(displayio_ondiskbitmap_t *self);
px_obj_t common_hal_displayio_ondiskbitmap_get_pixel_shader(displayio_ondiskbitmap_t *self);
