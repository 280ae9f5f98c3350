/*
 * Declares the state and calls for playing a GIF: construct opens the file and sizes the bitmap,
 * next_frame draws into that same bitmap, and deinit ends playback.
 */
#pragma once

#include "py/obj.h"
#include "shared-module/displayio/Bitmap.h"
#include "shared-module/displayio/Palette.h"
#include "ports/zephyr-zv/platform/imagecodec/gif_decoder.h"

typedef struct {
    px_obj_base_t base;
    gif_decoder_t *gif;  // none after deinit
    px_obj_t file;
    // Reused for every frame, as a frame may redraw only part of the canvas.
    displayio_bitmap_t *bitmap;
    px_obj_t palette;  // a Palette with use_palette, else None
    int32_t duration_ms;
    int32_t frame_count;
    int32_t min_delay_ms;
    int32_t max_delay_ms;
    // Fixes the bitmap depth at construction, so it must not change later.
    bool use_palette;
} gifio_ondiskgif_t;

extern const px_obj_type_t gifio_ondiskgif_type;

void common_hal_gifio_ondiskgif_construct(gifio_ondiskgif_t *self, px_obj_t file, bool use_palette);
void common_hal_gifio_ondiskgif_deinit(gifio_ondiskgif_t *self);
bool common_hal_gifio_ondiskgif_deinited(gifio_ondiskgif_t *self);
// Seconds until the following frame.
px_float_t common_hal_gifio_ondiskgif_next_frame(gifio_ondiskgif_t *self);
