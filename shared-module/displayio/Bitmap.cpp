// Pixel buffers of 1 to 32 bits per value with a dirty rectangle.

#include "shared-module/displayio/Bitmap.h"
#include "py/runtime.h"

// Finds a pixel width able to hold the values 0 to value_count - 1, doubling up to 8 bits and then
// adding whole bytes. Five values need 4 bits, since 4 does not fit in 2; 257 values need 16.
uint32_t displayio_bitmap_bits_for_value_count(uint32_t value_count) {
    uint32_t bits = 1;
    uint32_t max = value_count - 1;
    while (max >= (1u << bits) && bits < 32) {
        if (bits < 8) {
            bits <<= 1;
        } else {
            bits += 8;
        }
    }
    return bits;
}

void common_hal_displayio_bitmap_construct(displayio_bitmap_t *self, uint32_t width, uint32_t height, uint32_t bits_per_value) {
    common_hal_displayio_bitmap_construct_from_buffer(self, width, height, bits_per_value, NULL, false);
}

// Sets up a bitmap over the caller's buffer, or over zeroed storage of its own when data is NULL.
// Only its own storage is freed by deinit; a passed buffer remains the caller's to manage and must
// outlive its use here.
void common_hal_displayio_bitmap_construct_from_buffer(displayio_bitmap_t *self, uint32_t width, uint32_t height,
    uint32_t bits_per_value, uint32_t *data, bool read_only) {
    if (bits_per_value > 8 && bits_per_value != 16 && bits_per_value != 32) {
        px_raise_NotImplementedError(PX_ERROR_TEXT("Invalid bits per value"));
    }
    uint32_t row_width = px_checked_mul(width, bits_per_value);
    // Length of a row in 32-bit words, rounded up so that rows start on a word. Ten pixels of 4
    // bits are 40 bits and take 2 words.
    uint32_t stride = (row_width + 31) / 32;
    if (stride > 0xffff) {
        px_raise_ValueError_varg(PX_ERROR_TEXT("%q must be %d-%d"), (qstr)PX_QSTR_width, 0, 32767);
    }
    self->width = (uint16_t)width;
    self->height = (uint16_t)height;
    self->stride = (uint16_t)stride;
    self->bits_per_value = (uint8_t)bits_per_value;
    self->read_only = read_only;
    self->data_alloc = data == NULL;
    if (data == NULL) {
        size_t bytes = px_checked_mul(px_checked_mul(stride, height), sizeof(uint32_t));
        // Raw pixels: not scanned, and never the cause of a collection.  An
        // empty bitmap still gets a word, so that no storage means deinit.
        data = (uint32_t *)m_malloc_without_collect(bytes ? bytes : sizeof(uint32_t));
        memset(data, 0, bytes);
    }
    self->data = data;
    // x_shift is the base-2 logarithm of the values per byte and x_mask is that count minus one.
    // At 2 bits a byte holds 4 values, giving 2 and 3; from 8 bits upwards both are 0.
    self->x_shift = 0;
    if (bits_per_value < 8) {
        uint32_t values_per_byte = 8 / bits_per_value;
        while (values_per_byte > 1) {
            values_per_byte >>= 1;
            self->x_shift++;
        }
    }
    self->x_mask = (1u << self->x_shift) - 1;
    // Capped at 16 bits to fit the field, so a 32-bit bitmap gets 0xffff here and cannot rely on
    // this mask.
    self->bitmask = (uint16_t)((1u << (bits_per_value < 16 ? bits_per_value : 16)) - 1);
    // A new bitmap starts out fully dirty, so the first refresh covers it whole.
    self->dirty_area.x1 = 0;
    self->dirty_area.y1 = 0;
    self->dirty_area.x2 = (int16_t)width;
    self->dirty_area.y2 = (int16_t)height;
    self->dirty_area.next = NULL;
}

// A borrowed buffer is merely let go. The NULL pointer marks the deinitialised state, so a second
// call frees nothing.
void common_hal_displayio_bitmap_deinit(displayio_bitmap_t *self) {
    if (self->data_alloc && self->data != NULL) {
        m_free(self->data);
    }
    self->data = NULL;
}

bool common_hal_displayio_bitmap_deinited(displayio_bitmap_t *self) {
    return self->data == NULL;
}

uint16_t common_hal_displayio_bitmap_get_height(displayio_bitmap_t *self) {
    return self->height;
}

uint16_t common_hal_displayio_bitmap_get_width(displayio_bitmap_t *self) {
    return self->width;
}

uint32_t common_hal_displayio_bitmap_get_bits_per_value(displayio_bitmap_t *self) {
    return self->bits_per_value;
}

uint32_t common_hal_displayio_bitmap_get_pixel(displayio_bitmap_t *self, int16_t x, int16_t y) {
    if (x < 0 || x >= self->width || y < 0 || y >= self->height || self->data == NULL) {
        return 0;
    }
    return displayio_bitmap_read_unchecked(self, x, y);
}

void displayio_bitmap_check_writable(displayio_bitmap_t *self) {
    if (self->read_only) {
        px_raise_RuntimeError(PX_ERROR_TEXT("Read-only"));
    }
}

// Merges the new area with what is already dirty, then clips it to the bitmap. The dirty area
// therefore grows until finish_refresh empties it.
void displayio_bitmap_set_dirty_area(displayio_bitmap_t *self, const displayio_area_t *dirty_area) {
    displayio_bitmap_check_writable(self);
    displayio_area_t area = *dirty_area;
    displayio_area_canon(&area);
    displayio_area_union(&area, &self->dirty_area, &area);
    displayio_area_t whole = {0, 0, (int16_t)self->width, (int16_t)self->height, NULL};
    // Nothing lies on the bitmap, for instance after marking a pixel outside a clean one, so the
    // area is emptied explicitly.
    if (!displayio_area_compute_overlap(&whole, &area, &self->dirty_area)) {
        self->dirty_area.x1 = self->dirty_area.x2 = 0;
        self->dirty_area.y1 = self->dirty_area.y2 = 0;
    }
    self->dirty_area.next = NULL;
}

// Does not mark the pixel dirty; set_pixel does that before calling it. Positions outside the
// bitmap are ignored.
void displayio_bitmap_write_pixel(displayio_bitmap_t *self, int16_t x, int16_t y, uint32_t value) {
    displayio_bitmap_check_writable(self);
    if (x < 0 || y < 0 || x >= self->width || y >= self->height || self->data == NULL) {
        return;
    }
    displayio_bitmap_write_unchecked(self, x, y, value);
}

void common_hal_displayio_bitmap_set_pixel(displayio_bitmap_t *self, int16_t x, int16_t y, uint32_t value) {
    displayio_area_t a = {x, y, (int16_t)(x + 1), (int16_t)(y + 1), NULL};
    displayio_bitmap_set_dirty_area(self, &a);
    displayio_bitmap_write_pixel(self, x, y, value);
}

// Puts the dirty area at the head of the list in tail, or returns tail unchanged if there is
// nothing to redraw. The result points into the bitmap itself, so later marking alters it.
const displayio_area_t *displayio_bitmap_get_refresh_areas(displayio_bitmap_t *self, const displayio_area_t *tail) {
    if (displayio_area_empty(&self->dirty_area) || self->read_only) {
        return tail;
    }
    self->dirty_area.next = tail;
    return &self->dirty_area;
}

void displayio_bitmap_finish_refresh(displayio_bitmap_t *self) {
    if (self->read_only) {
        return;
    }
    // Zero width is enough to make the area empty, so y1 and y2 can stay.
    self->dirty_area.x1 = 0;
    self->dirty_area.x2 = 0;
}

void common_hal_displayio_bitmap_fill(displayio_bitmap_t *self, uint32_t value) {
    displayio_area_t a = {0, 0, (int16_t)self->width, (int16_t)self->height, NULL};
    displayio_bitmap_set_dirty_area(self, &a);
    // One word holding the value repeated, first copy in the top bits.
    uint32_t word = 0;
    if (self->bits_per_value == 32) {
        word = value;
    } else {
        // Repeats the value across the word, so 3 at 4 bits per value gives 0x33333333. Bits above
        // the pixel width are dropped.
        for (uint32_t i = 0; i < 32 / self->bits_per_value; i++) {
            word = (word << self->bits_per_value) | (value & ((1u << self->bits_per_value) - 1));
        }
        // Within a word the bytes sit in memory order: the first pixels of
        // the row are the word's lowest addressed bytes.
        if (self->bits_per_value == 16) {
            word = (value & 0xffff) * 0x10001u;
        } else if (self->bits_per_value == 8) {
            word = (value & 0xff) * 0x01010101u;
        }
    }
    // Covers the padding at the row ends too, which allows writing whole words.
    size_t n = (size_t)self->stride * self->height;
    for (size_t i = 0; i < n; i++) {
        self->data[i] = word;
    }
}

// Exposes the raw storage, row padding included. Returns 1 to refuse write access to a read-only
// bitmap and 0 on success. Pixels smaller than a byte appear packed, as plain bytes.
int common_hal_displayio_bitmap_get_buffer(displayio_bitmap_t *self, px_buffer_info_t *bufinfo, unsigned flags) {
    if ((flags & PX_BUFFER_WRITE) && self->read_only) {
        return 1;
    }
    // A deinitialised bitmap has no storage: an empty buffer, never a null one with a length.
    bufinfo->len = self->data == NULL ? 0 : (size_t)self->stride * self->height * sizeof(uint32_t);
    bufinfo->buf = self->data;
    switch (self->bits_per_value) {
        case 32:
            bufinfo->typecode = 'I';
            break;
        case 16:
            bufinfo->typecode = 'H';
            break;
        default:
            bufinfo->typecode = 'B';
            break;
    }
    return 0;
}
