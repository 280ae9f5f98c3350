// Plays an animated GIF into a Bitmap one frame at a time.

#include "shared-module/gifio/OnDiskGif.h"
#include "py/runtime.h"
#include "py/stream.h"

// Decoder callback. A short count is passed back as it is, while a stream error raises straight
// through the decoder.
static int32_t gif_read(void *ctx, uint8_t *buf, int32_t len) {
    gifio_ondiskgif_t *self = (gifio_ondiskgif_t *)ctx;
    int err = 0;
    px_uint_t n = px_stream_rw(self->file, buf, (px_uint_t)len, &err, PX_STREAM_RW_READ);
    if (n == PX_STREAM_ERROR || err != 0) {
        px_raise_OSError(PX_EIO);
    }
    return (int32_t)n;
}

// Positions are absolute, from the start of the file. Failure is returned, not raised, unlike in
// gif_read.
static bool gif_seek(void *ctx, int32_t pos) {
    gifio_ondiskgif_t *self = (gifio_ondiskgif_t *)ctx;
    int err = 0;
    px_stream_seek(self->file, pos, PX_SEEK_SET, &err);
    return err == 0;
}

// Only the width limit gets a message of its own; other results are reported as an invalid file.
PX_NORETURN static void raise_open_error(int result) {
    if (result == GIF_TOO_WIDE) {
        px_raise_ValueError_varg(PX_ERROR_TEXT("%q must be <= %d"), (qstr)PX_QSTR_width, GIF_MAX_WIDTH);
    }
    px_raise_ValueError_varg(PX_ERROR_TEXT("Invalid %q"), (qstr)PX_QSTR_file);
}

void common_hal_gifio_ondiskgif_construct(gifio_ondiskgif_t *self, px_obj_t file, bool use_palette) {
    self->file = file;
    self->use_palette = use_palette;
    self->palette = px_const_none;
    self->bitmap = NULL;
    self->gif = (gif_decoder_t *)m_malloc_without_collect(sizeof(gif_decoder_t));
    memset(self->gif, 0, sizeof(gif_decoder_t));
    // Opening already reads through gif_read, which takes the stream from self, so self->file has
    // to be set before this.
    int r = gif_open(self->gif, gif_read, gif_seek, self);
    if (r != GIF_SUCCESS) {
        raise_open_error(r);
    }
    gif_info_t info;
    r = gif_get_info(self->gif, &info);
    if (r != GIF_SUCCESS) {
        raise_open_error(r);
    }
    self->duration_ms = info.duration_ms;
    self->frame_count = info.frame_count;
    self->min_delay_ms = info.min_delay_ms;
    self->max_delay_ms = info.max_delay_ms;
    displayio_bitmap_t *bitmap = px_obj_malloc(displayio_bitmap_t, &displayio_bitmap_type);
    // Created only now because the canvas size comes from the opened file. Eight bits hold palette
    // indexes, sixteen hold RGB565.
    common_hal_displayio_bitmap_construct(bitmap, self->gif->canvas_width, self->gif->canvas_height, use_palette ? 8 : 16);
    self->bitmap = bitmap;
    if (use_palette) {
        displayio_palette_t *palette = px_obj_malloc(displayio_palette_t, &displayio_palette_type);
        common_hal_displayio_palette_construct(palette, 256, false);
        self->palette = PX_OBJ_FROM_PTR(palette);
    }
}

// Called by gif_play_frame for a line of the frame. d->x and d->y place the frame on the canvas,
// and parts beyond the right or bottom edge are dropped because the bitmap writes are unchecked.
static void draw_line(void *user, const gif_draw_t *d) {
    gifio_ondiskgif_t *self = (gifio_ondiskgif_t *)user;
    displayio_bitmap_t *b = self->bitmap;
    int32_t y = (int32_t)d->y + d->line;
    if (y >= b->height) {
        return;
    }
    if (self->use_palette) {
        displayio_palette_t *p = (displayio_palette_t *)PX_OBJ_TO_PTR(self->palette);
        // The palette is rebuilt for each line drawn. All entries are made opaque first, so an
        // index that was transparent in an earlier frame does not stay so.
        for (int i = 0; i < 256; i++) {
            const uint8_t *c = d->palette + 3 * i;
            common_hal_displayio_palette_set_color(p, (uint32_t)i, (uint32_t)c[0] << 16 | (uint32_t)c[1] << 8 | c[2]);
            common_hal_displayio_palette_make_opaque(p, (uint32_t)i);
        }
        if (d->has_transparency) {
            common_hal_displayio_palette_make_transparent(p, d->transparent_index);
        }
    }
    for (int32_t i = 0; i < d->width; i++) {
        int32_t x = (int32_t)d->x + i;
        if (x >= b->width) {
            break;
        }
        uint8_t v = d->pixels[i];
        if (self->use_palette) {
            // The transparent index is stored like any other here; the palette entry makes it
            // transparent.
            displayio_bitmap_write_unchecked(b, (int16_t)x, (int16_t)y, v);
            continue;
        }
        // RGB565 has no transparent value, so the pixel is skipped and what earlier frames drew
        // stays visible.
        if (d->has_transparency && v == d->transparent_index) {
            continue;
        }
        const uint8_t *c = d->palette + 3 * v;
        // Drops the low bits of each channel: (255, 128, 0) becomes 0xFC00.
        uint16_t rgb565 = (uint16_t)((c[0] >> 3) << 11 | (c[1] >> 2) << 5 | (c[2] >> 3));
        displayio_bitmap_write_unchecked(b, (int16_t)x, (int16_t)y, rgb565);
    }
}

px_float_t common_hal_gifio_ondiskgif_next_frame(gifio_ondiskgif_t *self) {
    int32_t delay = 0;
    int r = gif_play_frame(self->gif, &delay, draw_line, self);
    // Only negative results are errors; zero and above count as played.
    if (r < 0) {
        px_raise_ValueError_varg(PX_ERROR_TEXT("Invalid %q"), (qstr)PX_QSTR_file);
    }
    // Marks the whole canvas, even when the frame covers only part of it.
    displayio_area_t all = {0, 0, (int16_t)self->bitmap->width, (int16_t)self->bitmap->height, NULL};
    displayio_bitmap_set_dirty_area(self->bitmap, &all);
    // Milliseconds to seconds: 100 becomes 0.1.
    return (px_float_t)delay / 1000;
}

// Each resource is tested and then cleared, so a second call does nothing. The file is closed here
// even though the caller supplied it, and a null gif is what deinited reports.
void common_hal_gifio_ondiskgif_deinit(gifio_ondiskgif_t *self) {
    if (self->gif != NULL) {
        m_free(self->gif);
        self->gif = NULL;
    }
    self->bitmap = NULL;
    self->palette = px_const_none;
    if (self->file != PX_OBJ_NULL) {
        px_stream_close(self->file);
        self->file = PX_OBJ_NULL;
    }
}

bool common_hal_gifio_ondiskgif_deinited(gifio_ondiskgif_t *self) {
    return self->gif == NULL;
}
