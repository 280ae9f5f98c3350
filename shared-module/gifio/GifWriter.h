#pragma once

#include "py/obj.h"
#include "py/stream.h"

typedef struct {
    px_obj_base_t base;
    px_obj_t file;  // none after close
    const px_stream_p_t *file_proto;
    uint16_t width;
    uint16_t height;
    int error;
    uint8_t *data;
    size_t cur;
    size_t size;
    int colorspace;
    bool dither;
    bool own_file;
    bool byteswap;
} gifio_gifwriter_t;

extern const px_obj_type_t gifio_gifwriter_type;

void shared_module_gifio_gifwriter_construct(gifio_gifwriter_t *self, px_obj_t file, int width, int height,
    int colorspace, bool loop, bool dither, bool own_file);
// row_bytes: the distance between rows in buf (a Bitmap pads its rows to words).
void shared_module_gifio_gifwriter_add_frame(gifio_gifwriter_t *self, const px_buffer_info_t *buf, size_t row_bytes, int16_t delay);
void shared_module_gifio_gifwriter_deinit(gifio_gifwriter_t *self);
bool shared_module_gifio_gifwriter_deinited(gifio_gifwriter_t *self);
