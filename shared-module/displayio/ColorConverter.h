/*
 * Declares a converter that turns input pixels into a display's colour format, with an optional
 * transparent colour and dithering. The state is set at construction and by the setters, and the
 * conversion call also updates a cache of its last undithered result.
 */
#pragma once

#include "py/obj.h"
#include "shared-module/displayio/colorspace.h"

typedef struct {
    px_obj_base_t base;
    bool dither;
    uint8_t input_colorspace;
    _displayio_colorspace_t output_colorspace;
    uint32_t transparent_color;  // NO_TRANSPARENT_COLOR when none
    // The three cached fields belong together: the other two mean something only while this is not
    // NULL.
    const _displayio_colorspace_t *cached_colorspace;
    uint32_t cached_input_pixel;
    uint32_t cached_output_color;
} displayio_colorconverter_t;

// One above the largest 24-bit colour, so no RGB888 pixel can equal it.
#define NO_TRANSPARENT_COLOR (0x1000000)

extern const px_obj_type_t displayio_colorconverter_type;

void common_hal_displayio_colorconverter_construct(displayio_colorconverter_t *self, bool dither, uint8_t input_colorspace);
uint32_t common_hal_displayio_colorconverter_convert(displayio_colorconverter_t *self, uint32_t color);
void common_hal_displayio_colorconverter_set_dither(displayio_colorconverter_t *self, bool dither);
bool common_hal_displayio_colorconverter_get_dither(displayio_colorconverter_t *self);
void common_hal_displayio_colorconverter_make_transparent(displayio_colorconverter_t *self, uint32_t color);
void common_hal_displayio_colorconverter_make_opaque(displayio_colorconverter_t *self, uint32_t color);

void displayio_colorconverter_convert(displayio_colorconverter_t *self, const _displayio_colorspace_t *colorspace,
    const displayio_input_pixel_t *input_pixel, displayio_output_pixel_t *output_color);
bool displayio_colorconverter_needs_refresh(displayio_colorconverter_t *self);
void displayio_colorconverter_finish_refresh(displayio_colorconverter_t *self);
