// Storing one converted pixel into a display buffer: shared by tile grids
// and vector shapes so both pack low-depth pixels the same way.
#pragma once

#include "shared-module/displayio/colorspace.h"
#include "shared-module/displayio/area.h"

// offset counts pixels within the area, not bytes. Depths below 8 are ORed in, so the buffer must
// be zeroed beforehand and each pixel stored once.
static inline void displayio_store_pixel(const _displayio_colorspace_t *cs, uint32_t *buffer, uint32_t offset,
    uint16_t area_width, uint32_t pixel, bool store_24) {
    if (cs->depth == 16) {
        ((uint16_t *)buffer)[offset] = (uint16_t)pixel;
    } else if (cs->depth == 32) {
        buffer[offset] = pixel;
    } else if (cs->depth == 24) {
        // Without store_24 a 24-bit pixel is dropped.
        if (store_24) {
            uint8_t *p = ((uint8_t *)buffer) + offset * 3;
            p[0] = (uint8_t)pixel;
            p[1] = (uint8_t)(pixel >> 8);
            p[2] = (uint8_t)(pixel >> 16);
        }
    } else if (cs->depth == 8) {
        ((uint8_t *)buffer)[offset] = (uint8_t)pixel;
    } else if (cs->depth < 8) {
        uint32_t ppb = 8 / cs->depth;
        // Here a byte holds a column of pixels. At depth 1 and width 10, offset 23 is row 2,
        // column 3 and becomes 2 + 8 * 3 = 26: byte 3, bit 2.
        if (!cs->pixels_in_byte_share_row) {
            uint32_t r = offset / area_width;
            uint32_t c = offset % area_width;
            offset = (r % ppb) + ppb * (area_width * (r / ppb) + c);
        }
        uint32_t i = offset % ppb;
        // Reversed, the first pixel takes the top bits: shift 7 at depth 1.
        uint32_t shift = cs->reverse_pixels_in_byte ? cs->depth * (ppb - 1 - i) : cs->depth * i;
        ((uint8_t *)buffer)[offset / ppb] |= (uint8_t)(pixel << shift);
    }
}
