#pragma once

#include "py/obj.h"
#include "shared-module/displayio/Bitmap.h"
#include "ports/zephyr-zv/platform/imagecodec/jpeg_decoder.h"

typedef struct {
    px_obj_base_t base;
    jpeg_decoder_t decoder;
    uint8_t *work;  // JPEG_WORK_AREA_SIZE bytes
    px_obj_t source;  // the buffer or stream being read, or null
    bool source_is_stream;
    bool own_stream;
    size_t position;  // in a buffer source
    bool prepared;
} jpegio_jpegdecoder_t;

extern const px_obj_type_t jpegio_jpegdecoder_type;

void common_hal_jpegio_jpegdecoder_construct(jpegio_jpegdecoder_t *self);
// (width, height) of the image; the source stays open for decode().
px_obj_t common_hal_jpegio_jpegdecoder_open(jpegio_jpegdecoder_t *self, px_obj_t source, bool is_stream, bool own_stream);
void common_hal_jpegio_jpegdecoder_decode(jpegio_jpegdecoder_t *self, displayio_bitmap_t *bitmap, int scale,
    int16_t x, int16_t y, int16_t x1, int16_t y1, int16_t x2, int16_t y2,
    uint32_t skip_source_index, bool skip_source_index_none, uint32_t skip_dest_index, bool skip_dest_index_none);
void common_hal_jpegio_jpegdecoder_close(jpegio_jpegdecoder_t *self);
