// Decodes a JPEG from a file or a buffer into a Bitmap, through our
// decoder's 3500-byte work area.

#include "shared-module/jpegio/JpegDecoder.h"
#include "py/runtime.h"
#include "py/stream.h"

// Read callback of the decoder: copies up to n bytes into buf, or skips n bytes when buf is null.
// Returns how many it got, and 0 for a stream error.
static size_t input(jpeg_decoder_t *jd, uint8_t *buf, size_t n) {
    jpegio_jpegdecoder_t *self = (jpegio_jpegdecoder_t *)jd->device;
    if (self->source == PX_OBJ_NULL) {
        return 0;
    }
    if (!self->source_is_stream) {
        px_buffer_info_t info;
        // The buffer is looked up on each call because its owner may resize it between reads. The
        // length test then keeps a position beyond a shrunken end from wrapping around.
        px_get_buffer_raise(self->source, &info, PX_BUFFER_READ);
        size_t left = info.len > self->position ? info.len - self->position : 0;
        // With 100 bytes and position 90, a request for 20 yields 10.
        if (n > left) {
            n = left;
        }
        if (buf != NULL) {
            memcpy(buf, (const uint8_t *)info.buf + self->position, n);
        }
        self->position += n;
        return n;
    }
    int err = 0;
    if (buf == NULL) {
        // A stream is skipped by a relative seek, and a successful one counts as all n bytes.
        px_stream_seek(self->source, (px_off_t)n, PX_SEEK_CUR, &err);
        return err == 0 ? n : 0;
    }
    px_uint_t got = px_stream_rw(self->source, buf, n, &err, PX_STREAM_RW_READ);
    if (got == PX_STREAM_ERROR || err != 0) {
        return 0;
    }
    return got;
}

// The cases need no break because each one raises.
PX_NORETURN static void raise_result(jpeg_result_t r) {
    switch (r) {
        case JPEG_INTERRUPTED:
            px_raise_RuntimeError(PX_ERROR_TEXT("Interrupted by output function"));
        case JPEG_INPUT_ERROR:
            px_raise_RuntimeError(PX_ERROR_TEXT("Device error or wrong termination of input stream"));
        case JPEG_POOL_TOO_SMALL:
            px_raise_RuntimeError(PX_ERROR_TEXT("Insufficient memory pool for the image"));
        case JPEG_BUFFER_TOO_SMALL:
            px_raise_RuntimeError(PX_ERROR_TEXT("Insufficient stream input buffer"));
        case JPEG_PARAMETER:
            px_raise_RuntimeError(PX_ERROR_TEXT("Parameter error"));
        case JPEG_FORMAT:
            px_raise_RuntimeError(PX_ERROR_TEXT("Data format error (may be broken data)"));
        case JPEG_UNSUPPORTED:
            px_raise_RuntimeError(PX_ERROR_TEXT("Right format but not supported"));
        default:
            px_raise_RuntimeError(PX_ERROR_TEXT("Unsupported JPEG (may be progressive)"));
    }
}

void common_hal_jpegio_jpegdecoder_construct(jpegio_jpegdecoder_t *self) {
    // Allocated once and used again by each open.
    self->work = (uint8_t *)m_malloc_without_collect(JPEG_WORK_AREA_SIZE);
    self->source = PX_OBJ_NULL;
    self->prepared = false;
}

void common_hal_jpegio_jpegdecoder_close(jpegio_jpegdecoder_t *self) {
    // The fields are copied and cleared before the stream is closed, so the decoder already counts
    // as closed should closing raise. own_stream matters only while a source is set.
    px_obj_t source = self->source;
    bool own = self->own_stream;
    self->source = PX_OBJ_NULL;
    self->prepared = false;
    if (source != PX_OBJ_NULL && own) {
        px_stream_close(source);
    }
}

px_obj_t common_hal_jpegio_jpegdecoder_open(jpegio_jpegdecoder_t *self, px_obj_t source, bool is_stream, bool own_stream) {
    // Lets go of an earlier source before its fields are overwritten; otherwise an owned stream
    // would stay open.
    common_hal_jpegio_jpegdecoder_close(self);
    self->source = source;
    self->source_is_stream = is_stream;
    self->own_stream = own_stream;
    self->position = 0;
    // Preparing already reads the header through input, so the source fields and position must be
    // set first. The last argument is the self that input gets back as jd->device.
    jpeg_result_t r = jpeg_prepare(&self->decoder, input, self->work, JPEG_WORK_AREA_SIZE, self);
    if (r != JPEG_OK) {
        // Closed before raising, so a failed open does not hold on to the source.
        common_hal_jpegio_jpegdecoder_close(self);
        raise_result(r);
    }
    self->prepared = true;
    px_obj_t wh[2] = {PX_OBJ_NEW_SMALL_INT(self->decoder.width), PX_OBJ_NEW_SMALL_INT(self->decoder.height)};
    return px_obj_new_tuple(2, wh);
}

// What output needs for placing pixels. The clip's x2 and y2 are exclusive. The two none flags
// switch the skip tests off, as any pixel value could be a real skip value.
typedef struct {
    displayio_bitmap_t *bitmap;
    int32_t x, y;  // destination of the image's corner
    int32_t x1, y1, x2, y2;  // destination clip
    uint32_t skip_source;
    uint32_t skip_dest;
    bool skip_source_none;
    bool skip_dest_none;
} target_t;

// Points to a local of decode and is valid only while jpeg_decompress runs. Being shared, it
// serves one decode at a time.
static target_t *current_target;

// Receives one decoded rectangle, its pixels packed row after row without padding, and copies
// those that pass the clip and skip tests.
static bool output(jpeg_decoder_t *jd, const uint16_t *pixels, const jpeg_rect_t *rect) {
    target_t *t = current_target;
    // The edges are inclusive: left 8 and right 15 make 8 pixels.
    int rw = rect->right - rect->left + 1;
    for (int j = 0; j <= rect->bottom - rect->top; j++) {
        int32_t dy = t->y + rect->top + j;
        if (dy < t->y1 || dy >= t->y2) {
            continue;
        }
        for (int i = 0; i < rw; i++) {
            int32_t dx = t->x + rect->left + i;
            if (dx < t->x1 || dx >= t->x2) {
                continue;
            }
            uint32_t v = pixels[j * rw + i];
            if (!t->skip_source_none && v == t->skip_source) {
                continue;
            }
            // Protects pixels already in the bitmap that hold the skip value.
            if (!t->skip_dest_none && displayio_bitmap_read_unchecked(t->bitmap, (int16_t)dx, (int16_t)dy) == t->skip_dest) {
                continue;
            }
            displayio_bitmap_write_unchecked(t->bitmap, (int16_t)dx, (int16_t)dy, v);
        }
    }
    return true;
}

void common_hal_jpegio_jpegdecoder_decode(jpegio_jpegdecoder_t *self, displayio_bitmap_t *bitmap, int scale,
    int16_t x, int16_t y, int16_t x1, int16_t y1, int16_t x2, int16_t y2,
    uint32_t skip_source_index, bool skip_source_index_none, uint32_t skip_dest_index, bool skip_dest_index_none) {
    displayio_bitmap_check_writable(bitmap);
    // The clip is cut to the bitmap here and just below because output reads and writes unchecked.
    // On a 320-wide bitmap, x1 = -5 and x2 = 400 become 0 and 320.
    target_t t = {bitmap, x, y, x1, y1, x2 < bitmap->width ? x2 : bitmap->width, y2 < bitmap->height ? y2 : bitmap->height,
                  skip_source_index, skip_dest_index, skip_source_index_none, skip_dest_index_none};
    if (t.x1 < 0) {
        t.x1 = 0;
    }
    if (t.y1 < 0) {
        t.y1 = 0;
    }
    current_target = &t;
    jpeg_result_t r = jpeg_decompress(&self->decoder, output, (uint8_t)scale);
    current_target = NULL;
    // Marks the whole clip before any error is raised, as a failed decode may already have drawn
    // some rectangles.
    displayio_area_t area = {(int16_t)t.x1, (int16_t)t.y1, (int16_t)t.x2, (int16_t)t.y2, NULL};
    displayio_bitmap_set_dirty_area(bitmap, &area);
    // The source is used up either way, so another decode needs a new open.
    common_hal_jpegio_jpegdecoder_close(self);
    if (r != JPEG_OK) {
        raise_result(r);
    }
}
