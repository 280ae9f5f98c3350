/*
 * Stores a grid of pixel values packed into 32-bit words and declares the calls that create, read,
 * change and release it. The two inline accessors find a row through stride, then pick a slot in
 * it by bits_per_value; values narrower than a byte are packed with the leftmost pixel in the
 * highest bits. Neither accessor checks the range, the read-only flag or whether data is still
 * there, so the caller settles that first. The unchecked write also leaves dirty_area alone, so
 * changes made through it have to be reported separately.
 */
#pragma once

#include "py/obj.h"
#include "shared-module/displayio/area.h"

typedef struct {
    px_obj_base_t base;
    uint16_t width;
    uint16_t height;
    uint32_t *data;  // none after deinit
    uint16_t stride;  // words per row
    uint8_t bits_per_value;
    // For values narrower than a byte, x >> x_shift picks the byte within the row and x & x_mask
    // the position inside that byte.
    uint8_t x_shift;
    size_t x_mask;
    displayio_area_t dirty_area;
    uint16_t bitmask;
    bool read_only;
    bool data_alloc;
} displayio_bitmap_t;

extern const px_obj_type_t displayio_bitmap_type;

void common_hal_displayio_bitmap_construct(displayio_bitmap_t *self, uint32_t width, uint32_t height, uint32_t bits_per_value);
void common_hal_displayio_bitmap_construct_from_buffer(displayio_bitmap_t *self, uint32_t width, uint32_t height,
    uint32_t bits_per_value, uint32_t *data, bool read_only);
void common_hal_displayio_bitmap_deinit(displayio_bitmap_t *self);
bool common_hal_displayio_bitmap_deinited(displayio_bitmap_t *self);
uint16_t common_hal_displayio_bitmap_get_height(displayio_bitmap_t *self);
uint16_t common_hal_displayio_bitmap_get_width(displayio_bitmap_t *self);
uint32_t common_hal_displayio_bitmap_get_bits_per_value(displayio_bitmap_t *self);
uint32_t common_hal_displayio_bitmap_get_pixel(displayio_bitmap_t *self, int16_t x, int16_t y);
void common_hal_displayio_bitmap_set_pixel(displayio_bitmap_t *self, int16_t x, int16_t y, uint32_t value);
void common_hal_displayio_bitmap_fill(displayio_bitmap_t *self, uint32_t value);
int common_hal_displayio_bitmap_get_buffer(displayio_bitmap_t *self, px_buffer_info_t *bufinfo, unsigned flags);

// Writes without dirty marking; writes outside the bitmap are ignored.
void displayio_bitmap_write_pixel(displayio_bitmap_t *self, int16_t x, int16_t y, uint32_t value);
void displayio_bitmap_set_dirty_area(displayio_bitmap_t *self, const displayio_area_t *area);
const displayio_area_t *displayio_bitmap_get_refresh_areas(displayio_bitmap_t *self, const displayio_area_t *tail);
void displayio_bitmap_finish_refresh(displayio_bitmap_t *self);
// Raises RuntimeError("Read-only") for a read-only bitmap.
void displayio_bitmap_check_writable(displayio_bitmap_t *self);

// The smallest of 1, 2, 4, 8, 16 (then steps of 8) bits that holds value_count - 1.
uint32_t displayio_bitmap_bits_for_value_count(uint32_t value_count);

// Fast row access for the drawing tools: rows start on word boundaries.
static inline uint32_t displayio_bitmap_read_unchecked(const displayio_bitmap_t *self, int16_t x, int16_t y) {
    // stride counts words, not bytes, which suits the uint32_t pointer. A negative y would become
    // a huge offset in the size_t cast.
    const uint32_t *row = self->data + (size_t)y * self->stride;
    switch (self->bits_per_value) {
        case 32:
            return row[x];
        case 16:
            return ((const uint16_t *)row)[x];
        case 8:
            return ((const uint8_t *)row)[x];
        default: {
            uint8_t byte = ((const uint8_t *)row)[x >> self->x_shift];
            uint32_t values_per_byte = 8 / self->bits_per_value;
            // With 2 bits per value, x_shift 2 and x_mask 3, x = 5 selects byte 1 and position 1,
            // so the shift is 2 * (4 - 1 - 1) = 4 and bits 5..4 are returned.
            uint32_t shift = self->bits_per_value * (values_per_byte - 1 - (x & self->x_mask));
            return (byte >> shift) & self->bitmask;
        }
    }
}

// Mirrors the slot layout of the unchecked read; a value too wide for its slot is cut to its low
// bits.
static inline void displayio_bitmap_write_unchecked(displayio_bitmap_t *self, int16_t x, int16_t y, uint32_t value) {
    uint32_t *row = self->data + (size_t)y * self->stride;
    switch (self->bits_per_value) {
        case 32:
            row[x] = value;
            return;
        case 16:
            ((uint16_t *)row)[x] = (uint16_t)value;
            return;
        case 8:
            ((uint8_t *)row)[x] = (uint8_t)value;
            return;
        default: {
            // Neighbouring pixels share this byte, so it is read, the one slot is cleared, and the
            // new bits are merged in.
            uint8_t *byte = ((uint8_t *)row) + (x >> self->x_shift);
            uint32_t values_per_byte = 8 / self->bits_per_value;
            uint32_t shift = self->bits_per_value * (values_per_byte - 1 - (x & self->x_mask));
            *byte = (uint8_t)((*byte & ~(self->bitmask << shift)) | ((value & self->bitmask) << shift));
            return;
        }
    }
}
