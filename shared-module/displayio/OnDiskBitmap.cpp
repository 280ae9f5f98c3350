// Uncompressed BMP files read a pixel at a time.  The file is outside
// input: every field that later drives a seek or a division is checked
// here, once, against the file's real size.

#include "shared-module/displayio/OnDiskBitmap.h"
#include "shared-module/displayio/Palette.h"
#include "shared-module/displayio/ColorConverter.h"
#include "py/runtime.h"
#include "py/stream.h"

// Builds the little-endian value byte by byte, so neither alignment nor the host's byte order
// matters. The casts come before the shifts because a byte shifted by 24 as a signed int could
// overflow. Bytes 28 00 00 00 give 40.
static uint32_t read_u32(const uint8_t *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static uint16_t read_u16(const uint8_t *p) {
    return (uint16_t)(p[0] | p[1] << 8);
}

// Does not return, so callers can go on as if the tested condition holds.
PX_NORETURN static void invalid_bmp(void) {
    px_raise_ValueError_varg(PX_ERROR_TEXT("Invalid %q"), (qstr)PX_QSTR_file);
}

// Reads exactly len bytes at offset; false on a short read.
static bool read_at(px_obj_t file, uint32_t offset, void *buf, size_t len) {
    int err = 0;
    px_stream_seek(file, (px_off_t)offset, PX_SEEK_SET, &err);
    if (err != 0) {
        px_raise_OSError(PX_EIO);
    }
    // A short count is not an error here: it comes back as false and the caller picks the message,
    // while a stream failure raises OSError.
    px_uint_t got = px_stream_rw(file, buf, len, &err, PX_STREAM_RW_READ);
    if (got == PX_STREAM_ERROR || err != 0) {
        px_raise_OSError(PX_EIO);
    }
    return got == len;
}

void common_hal_displayio_ondiskbitmap_construct(displayio_ondiskbitmap_t *self, px_obj_t file) {
    self->file = file;
    int err = 0;
    // Seeking to the end yields the file size and leaves the position there, which is why later
    // reads seek to an absolute offset first.
    px_off_t size = px_stream_seek(file, 0, PX_SEEK_END, &err);
    if (err != 0 || size < 0) {
        px_raise_OSError(PX_EIO);
    }
    self->file_size = (uint32_t)size;
    // The header: 14 file bytes, an info header of at most 124 bytes, and
    // the three masks that may follow a 40-byte info header.
    uint8_t header[14 + 124 + 12] = {0};
    // Small files are shorter than the largest header, so read what exists; the rest of the buffer
    // stays zero. The minimum of 26 is the 14 file bytes plus the 12-byte core header.
    size_t want = self->file_size < sizeof(header) ? self->file_size : sizeof(header);
    if (want < 26 || !read_at(file, 0, header, want) || header[0] != 'B' || header[1] != 'M') {
        invalid_bmp();
    }
    uint32_t header_size = read_u32(header + 14);
    if (header_size != 12 && header_size != 40 && header_size != 108 && header_size != 124) {
        px_raise_ValueError_varg(PX_ERROR_TEXT("Only Windows format, uncompressed BMP supported: given header size is %d"), (int)header_size);
    }
    // The whole info header must lie in the bytes read: a 40-byte one needs 54.
    if (14 + header_size > want) {
        invalid_bmp();
    }
    uint32_t data_offset = read_u32(header + 10);
    int32_t width, height;
    uint16_t bits_per_pixel;
    uint32_t compression = 0;
    uint32_t colors = 0;
    if (header_size == 12) {
        // The OS/2 core header: 16-bit sizes, no compression field.
        width = read_u16(header + 18);
        // Read as signed, so a negative height, which marks top-down rows, is refused by the range
        // check below.
        height = (int16_t)read_u16(header + 20);
        bits_per_pixel = read_u16(header + 24);
    } else {
        width = (int32_t)read_u32(header + 18);
        height = (int32_t)read_u32(header + 22);
        bits_per_pixel = read_u16(header + 28);
        compression = read_u32(header + 30);
        colors = read_u32(header + 46);
    }
    // Type 0 is plain pixels and type 3 is plain pixels with explicit channel masks; neither needs
    // decoding.
    if (compression != 0 && compression != 3) {
        px_raise_ValueError_varg(PX_ERROR_TEXT("Only Windows format, uncompressed BMP supported: given header size is %d"), (int)header_size);
    }
    // Bottom-up rows only, and sizes the display stack's 16-bit coordinates hold.
    if (width <= 0 || height <= 0 || width > 32767 || height > 32767) {
        invalid_bmp();
    }
    if (bits_per_pixel != 1 && bits_per_pixel != 2 && bits_per_pixel != 4 && bits_per_pixel != 8 &&
        bits_per_pixel != 16 && bits_per_pixel != 24 && bits_per_pixel != 32) {
        invalid_bmp();
    }
    self->width = (uint16_t)width;
    self->height = (uint16_t)height;
    self->bits_per_pixel = (uint8_t)bits_per_pixel;
    self->bitfield_compressed = compression == 3;
    self->r_bitmask = 0;
    self->g_bitmask = 0;
    self->b_bitmask = 0;
    // The masks sit at bytes 54 to 65, either just after a 40-byte header or inside a 108- or
    // 124-byte one, hence the need for 66 bytes.
    if (header_size > 55 || self->bitfield_compressed) {
        if (want < 66) {
            invalid_bmp();
        }
        self->r_bitmask = read_u32(header + 54);
        self->g_bitmask = read_u32(header + 58);
        self->b_bitmask = read_u32(header + 62);
    }
    uint32_t stride;
    if (bits_per_pixel <= 8) {
        // Rows are padded to whole 32-bit words. At 1 bit per pixel and width 33, (33 + 31) / 32 *
        // 4 gives 8 bytes.
        stride = (uint32_t)(((uint64_t)bits_per_pixel * width + 31) / 32 * 4);
    } else {
        uint32_t bytes_per_pixel = bits_per_pixel / 8;
        // The same padding counted in bytes: 5 pixels of 24 bits take 15 bytes, rounded up to 16.
        stride = ((uint32_t)width * bytes_per_pixel + 3) / 4 * 4;
    }
    // Rows must all lie inside the file: a pixel read never seeks past it.
    uint64_t data_end = (uint64_t)(data_offset & 0xffff) + (uint64_t)stride * (uint32_t)height;
    // stride is kept in 16 bits, so longer rows are refused: at 32 bits per pixel, width 16383
    // gives 65532 and passes, while 16384 gives 65536 and fails.
    if (stride > 0xffff || data_end > self->file_size) {
        invalid_bmp();
    }
    self->stride = (uint16_t)stride;
    self->data_offset = (uint16_t)(data_offset & 0xffff);

    // Without masks a 16-bit file is 5-5-5, with red in bits 10 to 14, green in 5 to 9 and blue in
    // 0 to 4.
    if (bits_per_pixel == 16 && self->r_bitmask == 0 && self->g_bitmask == 0 && self->b_bitmask == 0) {
        self->r_bitmask = 0x7c00;
        self->g_bitmask = 0x3e0;
        self->b_bitmask = 0x1f;
    }
    if (bits_per_pixel <= 8) {
        uint32_t max_colors = 1u << bits_per_pixel;
        // A count of zero stands for a full table, and the 12-byte header has no count at all.
        uint32_t count = (header_size >= 40 && colors != 0) ? colors : max_colors;
        // Values index at most 2^bits entries: a larger count only costs memory.
        if (count > max_colors) {
            count = max_colors;
        }
        displayio_palette_t *palette = px_obj_malloc(displayio_palette_t, &displayio_palette_type);
        self->pixel_shader = PX_OBJ_FROM_PTR(palette);
        // A one-entry table is replaced by a black and white pair, and the file's own entry is not
        // read.
        if (count == 1) {
            common_hal_displayio_palette_construct(palette, 2, false);
            common_hal_displayio_palette_set_color(palette, 0, 0x000000);
            common_hal_displayio_palette_set_color(palette, 1, 0xffffff);
        } else {
            common_hal_displayio_palette_construct(palette, count, false);
            uint32_t table_offset = 14 + header_size;
            uint8_t entry[4];
            for (uint32_t i = 0; i < count; i++) {
                if (!read_at(file, table_offset + 4 * i, entry, 4)) {
                    px_raise_ValueError(PX_ERROR_TEXT("Unable to read color palette data"));
                }
                // Entries are stored blue, green, red, spare, so the little-endian read already
                // gives 0xRRGGBB once the top byte is masked off. Bytes FF 00 00 00 become
                // 0x0000ff, blue.
                common_hal_displayio_palette_set_color(palette, i, read_u32(entry) & 0xffffff);
            }
        }
    } else {
        // get_pixel expands direct-colour pixels to RGB888 itself, so the converter is told to
        // expect that format.
        displayio_colorconverter_t *cc = px_obj_malloc(displayio_colorconverter_t, &displayio_colorconverter_type);
        common_hal_displayio_colorconverter_construct(cc, false, DISPLAYIO_COLORSPACE_RGB888);
        self->pixel_shader = PX_OBJ_FROM_PTR(cc);
    }
}

uint32_t common_hal_displayio_ondiskbitmap_get_pixel(displayio_ondiskbitmap_t *self, int16_t x, int16_t y) {
    if (x < 0 || y < 0 || x >= self->width || y >= self->height) {
        return 0;
    }
    uint32_t location;
    uint32_t bytes_per_pixel = self->bits_per_pixel >= 8 ? self->bits_per_pixel / 8 : 1;
    // Rows are stored bottom-up, so y 0 is the last row in the file. With height 10, stride 8 and
    // data_offset 62, y 0 starts at 62 + 9 * 8 = 134.
    uint32_t row = self->data_offset + (uint32_t)(self->height - 1 - y) * self->stride;
    if (self->bits_per_pixel < 8) {
        location = row + x / (8 / self->bits_per_pixel);
    } else {
        location = row + (uint32_t)x * bytes_per_pixel;
    }
    // Zeroed because fewer than four bytes may be read, yet read_u32 below combines all four.
    uint8_t b[4] = {0};
    int err = 0;
    px_stream_seek(self->file, (px_off_t)location, PX_SEEK_SET, &err);
    // Failures while reading a pixel give 0 instead of raising, unlike those in the constructor.
    if (err != 0) {
        return 0;
    }
    px_uint_t got = px_stream_rw(self->file, b, bytes_per_pixel, &err, PX_STREAM_RW_READ);
    if (got != bytes_per_pixel || err != 0) {
        return 0;
    }
    uint32_t v = read_u32(b);
    switch (self->bits_per_pixel) {
        case 24:
            return v & 0xffffff;
        case 32:
            return self->bitfield_compressed ? (v & 0xffffff) : v;
        case 16: {
            uint32_t r, g, bl;
            // A green mask of 0x7e0 marks 5-6-5; other masks take the 5-5-5 path. White 0xffff
            // becomes 0xf8fcf8 here, and 0x7fff becomes 0xf8f8f8 below, since the low bits are
            // filled with zeros.
            if (self->g_bitmask == 0x7e0) {
                r = (((v & self->r_bitmask) >> 11) << 3) & 0xff;
                g = (((v >> 5) & 0x3f) << 2) & 0xff;
                bl = ((v & self->b_bitmask) << 3) & 0xff;
            } else {
                r = (((v & self->r_bitmask) >> 10) << 3) & 0xff;
                g = (((v & self->g_bitmask) >> 4) << 2) & 0xff;
                bl = ((v & self->b_bitmask) << 3) & 0xff;
            }
            return r << 16 | g << 8 | bl;
        }
        default: {
            uint32_t bits = self->bits_per_pixel;
            uint32_t per_byte = 8 / bits;
            // The leftmost pixel is in the highest bits. At 4 bits, x 4 shifts by 4 and x 5 shifts
            // by 0; at 8 bits the shift is 0 throughout.
            return (b[0] >> ((8 - bits) - bits * (x % per_byte))) & ((1u << bits) - 1);
        }
    }
}

uint16_t common_hal_displayio_ondiskbitmap_get_height(displayio_ondiskbitmap_t *self) {
    return self->height;
}

uint16_t common_hal_displayio_ondiskbitmap_get_width(displayio_ondiskbitmap_t *self) {
    return self->width;
}

px_obj_t common_hal_displayio_ondiskbitmap_get_pixel_shader(displayio_ondiskbitmap_t *self) {
    return self->pixel_shader;
}
