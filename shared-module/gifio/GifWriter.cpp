// Writes animated GIF files from RGB565 or grey frames: a fixed 128-colour
// table and uncompressed (8-bit code) image data, flushed frame by frame.

#include "shared-module/gifio/GifWriter.h"
#include "shared-module/displayio/colorspace.h"
#include "py/runtime.h"

// The stored error is not cleared here, so once a write has failed, later flushes that have data
// raise it again.
static void handle_error(gifio_gifwriter_t *self) {
    if (self->error != 0) {
        px_raise_OSError(self->error);
    }
}

static void flush_data(gifio_gifwriter_t *self) {
    if (self->cur == 0) {
        return;
    }
    int error = 0;
    px_uint_t n = self->file_proto->write(self->file, self->data, self->cur, &error);
    if (n == PX_STREAM_ERROR || error != 0) {
        // A failure that comes without a code is reported as PX_EIO, so that handle_error still
        // sees a nonzero value.
        self->error = error ? error : PX_EIO;
    }
    // Emptied before the raise, so bytes of a failed write are not sent a second time.
    self->cur = 0;
    handle_error(self);
}

// Flushes first when the piece does not fit behind what is waiting. The piece itself must fit an
// empty buffer: the largest is a 128-byte block, and a one-pixel image already gets 132 bytes.
static void write_data(gifio_gifwriter_t *self, const void *data, size_t size) {
    if (self->cur + size > self->size) {
        flush_data(self);
    }
    memcpy(self->data + self->cur, data, size);
    self->cur += size;
}

static void write_byte(gifio_gifwriter_t *self, uint8_t b) {
    write_data(self, &b, 1);
}

// Writes 16 bits, low byte first as GIF wants: 320 (0x0140) goes out as 40 01.
static void write_long(gifio_gifwriter_t *self, uint16_t v) {
    uint8_t b[2] = {(uint8_t)v, (uint8_t)(v >> 8)};
    write_data(self, b, 2);
}

void shared_module_gifio_gifwriter_construct(gifio_gifwriter_t *self, px_obj_t file, int width, int height,
    int colorspace, bool loop, bool dither, bool own_file) {
    self->file = file;
    // ioctl is required along with write because deinit flushes and closes through it.
    self->file_proto = px_get_stream_raise(file, PX_STREAM_OP_WRITE | PX_STREAM_OP_IOCTL);
    if (self->file_proto->is_text) {
        px_raise_TypeError(PX_ERROR_TEXT("file must be a file opened in byte mode"));
    }
    self->width = (uint16_t)width;
    self->height = (uint16_t)height;
    self->colorspace = colorspace;
    self->dither = dither;
    self->own_file = own_file;
    self->error = 0;
    self->byteswap = colorspace == DISPLAYIO_COLORSPACE_RGB565_SWAPPED || colorspace == DISPLAYIO_COLORSPACE_BGR565_SWAPPED;
    // One frame's sub-blocks: 128 bytes per 126 pixels, plus framing.
    size_t pixels = px_checked_mul((size_t)width, (size_t)height);
    // For 320 x 240, 76800 pixels need 610 blocks, giving 610 * 128 + 4 = 78084 bytes. Framing
    // that does not fit only costs an additional flush in write_data.
    self->size = px_checked_add(px_checked_mul((pixels + 125) / 126, 128), 4);
    self->data = (uint8_t *)m_malloc_without_collect(self->size);
    self->cur = 0;

    write_data(self, "GIF89a", 6);
    write_long(self, (uint16_t)width);
    write_long(self, (uint16_t)height);
    { const uint8_t bytes_1[] = {0xf6, 0x00, 0x00}; write_data(self, bytes_1, 3); }
    bool bgr = colorspace == DISPLAYIO_COLORSPACE_BGR565 || colorspace == DISPLAYIO_COLORSPACE_BGR565_SWAPPED;
    // Spreads 128 greys over 0 to 255, entry 64 being 129 and entry 127 being 255. add_frame
    // halves a grey value to get its index.
    if (colorspace == DISPLAYIO_COLORSPACE_L8) {
        for (int i = 0; i < 128; i++) {
            uint8_t v = (uint8_t)((i * 255 + 63.5) / 127);
            { const uint8_t bytes_2[] = {v, v, v}; write_data(self, bytes_2, 3); }
        }
    } else {
        // The index is laid out as two bits red, three green, two blue, and add_frame must pack
        // pixels the same way. Entry 71 = 2 * 32 + 1 * 4 + 3 gives r 170, g 36, b 255.
        for (int i = 0; i < 128; i++) {
            uint8_t r = (uint8_t)(((i / 32) * 255 + 1.5) / 3);
            uint8_t g = (uint8_t)((((i / 4) % 8) * 255 + 3.5) / 7);
            uint8_t b = (uint8_t)(((i % 4) * 255 + 1.5) / 3);
            // Swapping the table entries instead of the pixels lets add_frame pack RGB and BGR
            // input with the same shifts.
            if (bgr) {
                { const uint8_t bytes_3[] = {b, g, r}; write_data(self, bytes_3, 3); }
            } else {
                { const uint8_t bytes_4[] = {r, g, b}; write_data(self, bytes_4, 3); }
            }
        }
    }
    if (loop) {
        { const uint8_t bytes_5[] = {0x21, 0xff, 0x0b}; write_data(self, bytes_5, 3); }
        write_data(self, "NETSCAPE2.0", 11);
        { const uint8_t bytes_6[] = {0x03, 0x01, 0x00, 0x00, 0x00}; write_data(self, bytes_6, 5); }
    }
    flush_data(self);
}

bool shared_module_gifio_gifwriter_deinited(gifio_gifwriter_t *self) {
    return self->file == PX_OBJ_NULL;
}

// A null file marks the writer as closed, so a second call returns at once.
void shared_module_gifio_gifwriter_deinit(gifio_gifwriter_t *self) {
    if (self->file == PX_OBJ_NULL) {
        return;
    }
    // The GIF trailer must be the last byte, after all frames.
    write_byte(self, 0x3b);
    flush_data(self);
    int error = 0;
    self->file_proto->ioctl(self->file, PX_STREAM_FLUSH, 0, &error);
    // A file that the writer does not own is flushed but left open for its owner.
    if (self->own_file) {
        self->file_proto->ioctl(self->file, PX_STREAM_CLOSE, 0, &error);
    }
    self->file = PX_OBJ_NULL;
    if (self->data != NULL) {
        m_free(self->data);
        self->data = NULL;
    }
}

// Thresholds for a 4 x 4 ordered dither. Red and blue keep two bits, a step of 64, so theirs run
// up to 63; green keeps three bits, a step of 32, so its run up to 31.
static const uint8_t rb_bayer[16] = {0, 33, 8, 42, 50, 16, 58, 25, 12, 46, 4, 37, 63, 29, 54, 21};
static const uint8_t g_bayer[16] = {0, 16, 4, 20, 24, 8, 28, 12, 6, 22, 2, 18, 31, 14, 26, 10};

// Stops at 0, since a negative difference such as 8 - 33 would wrap to a bright value in a
// uint8_t.
static uint8_t sub_clamp(int a, int b) {
    int v = a - b;
    return (uint8_t)(v < 0 ? 0 : v);
}

void shared_module_gifio_gifwriter_add_frame(gifio_gifwriter_t *self, const px_buffer_info_t *buf, size_t row_bytes, int16_t delay) {
    // A zero delay leaves out the whole control block. Otherwise the number goes out as given, and
    // GIF readers take it as hundredths of a second.
    if (delay) {
        { const uint8_t bytes_7[] = {0x21, 0xf9, 0x04, 0x04}; write_data(self, bytes_7, 4); }
        write_long(self, (uint16_t)delay);
        { const uint8_t bytes_8[] = {0x00, 0x00}; write_data(self, bytes_8, 2); }
    }
    { const uint8_t bytes_9[] = {0x2c, 0x00, 0x00, 0x00, 0x00}; write_data(self, bytes_9, 5); }
    write_long(self, self->width);
    write_long(self, self->height);
    { const uint8_t bytes_10[] = {0x00, 0x07}; write_data(self, bytes_10, 2); }
    size_t pixels = (size_t)self->width * self->height;
    const uint8_t *p8 = (const uint8_t *)buf->buf;
    const uint16_t *p16 = (const uint16_t *)buf->buf;
    size_t i = 0;
    while (i < pixels) {
        // At most 126 pixels follow each clear code. The decoder's next free code then climbs from
        // 130 to at most 255, short of the 256 that would widen the codes to 9 bits.
        size_t n = pixels - i < 126 ? pixels - i : 126;
        uint8_t block[128];
        // The length byte counts the clear code and the pixels but not itself, hence n + 1 here
        // and n + 2 bytes written below.
        block[0] = (uint8_t)(n + 1);
        block[1] = 0x80;  // clear: every code stays 8 bits wide
        for (size_t k = 0; k < n; k++, i++) {
            uint8_t index;
            size_t col = i % self->width, row = i / self->width;
            if (self->colorspace == DISPLAYIO_COLORSPACE_L8) {
                index = p8[row * row_bytes + col] >> 1;
            } else {
                // row_bytes is halved because p16 steps in 16-bit units. Indexing by row skips any
                // padding at the row ends.
                uint16_t p = p16[row * (row_bytes / 2) + col];
                if (self->byteswap) {
                    p = (uint16_t)(p << 8 | p >> 8);
                }
                if (!self->dither) {
                    // Keeps the top bits of each channel: pure green 0x07E0 gives index 28, whose
                    // table entry is full green.
                    index = (uint8_t)((p >> 14) << 5 | ((p >> 6) & 0x1c) | ((p >> 3) & 3));
                } else {
                    int x = (int)(i % self->width), y = (int)(i / self->width);
                    uint8_t r = (uint8_t)((p >> 11) << 3), g = (uint8_t)((p >> 3) & 0xfc), b = (uint8_t)((p << 3) & 0xff);
                    // The dither only darkens, by an amount that depends on the pixel's position.
                    // Green and blue read their tables shifted by two cells, so the channels do
                    // not all step at the same pixel.
                    r = sub_clamp(r, rb_bayer[(x % 4) * 4 + (y % 4)]);
                    g = sub_clamp(g, g_bayer[(x % 4) * 4 + ((y + 2) % 4)]);
                    b = sub_clamp(b, rb_bayer[((x + 2) % 4) * 4 + (y % 4)]);
                    index = (uint8_t)((r >> 6) << 5 | (g >> 5) << 2 | (b >> 6));
                }
            }
            block[2 + k] = index;
        }
        write_data(self, block, n + 2);
    }
    { const uint8_t bytes_11[] = {0x01, 0x81, 0x00}; write_data(self, bytes_11, 3); }
    flush_data(self);
}
