/*
 * Gives each tile of a grid its own lookup from bitmap value to shader input, so tiles with the
 * same bitmap values can show different colours. A mapper is constructed around a pixel shader,
 * then bound to one grid, which sizes and allocates the table; set_mapping then edits single
 * tiles. While drawing, get_color looks up the pixel's tile and value and hands the result to the
 * shader. The refresh calls pass through to a palette shader.
 */
#pragma once

#include "py/obj.h"
#include "shared-module/displayio/colorspace.h"

typedef struct {
    px_obj_base_t base;
    px_obj_t pixel_shader;
    // None until bind succeeds, which is how a second bind is detected.
    px_obj_t tilegrid;
    uint16_t width_in_tiles;
    uint16_t height_in_tiles;
    // Length of each row and the bound for lookups; values at or above it bypass the table.
    uint16_t input_color_count;
    uint32_t **tile_mappings;  // one table of input_color_count entries per tile
} tilepalettemapper_tilepalettemapper_t;

extern const px_obj_type_t tilepalettemapper_tilepalettemapper_type;

void common_hal_tilepalettemapper_tilepalettemapper_construct(tilepalettemapper_tilepalettemapper_t *self,
    px_obj_t pixel_shader, uint16_t input_color_count);
px_obj_t common_hal_tilepalettemapper_tilepalettemapper_get_pixel_shader(tilepalettemapper_tilepalettemapper_t *self);
px_obj_t common_hal_tilepalettemapper_tilepalettemapper_get_tilegrid(tilepalettemapper_tilepalettemapper_t *self);
uint16_t common_hal_tilepalettemapper_tilepalettemapper_get_width(tilepalettemapper_tilepalettemapper_t *self);
uint16_t common_hal_tilepalettemapper_tilepalettemapper_get_height(tilepalettemapper_tilepalettemapper_t *self);
// The mapping of one tile as a tuple (all zeros before binding).
px_obj_t common_hal_tilepalettemapper_tilepalettemapper_get_mapping(tilepalettemapper_tilepalettemapper_t *self, uint16_t x, uint16_t y);
void common_hal_tilepalettemapper_tilepalettemapper_set_mapping(tilepalettemapper_tilepalettemapper_t *self,
    uint16_t x, uint16_t y, size_t len, const px_obj_t *items);

// Binds the mapper to its tile grid (once; RuntimeError on a second binding).
void tilepalettemapper_tilepalettemapper_bind(tilepalettemapper_tilepalettemapper_t *self, px_obj_t tilegrid);
void tilepalettemapper_tilepalettemapper_get_color(tilepalettemapper_tilepalettemapper_t *self,
    const _displayio_colorspace_t *colorspace, const displayio_input_pixel_t *input_pixel,
    displayio_output_pixel_t *output_color, uint16_t x_tile_index, uint16_t y_tile_index);
bool tilepalettemapper_tilepalettemapper_needs_refresh(tilepalettemapper_tilepalettemapper_t *self);
void tilepalettemapper_tilepalettemapper_finish_refresh(tilepalettemapper_tilepalettemapper_t *self);
