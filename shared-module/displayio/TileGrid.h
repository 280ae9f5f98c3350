/*
 * Holds the state of a grid of tiles taken from one bitmap and coloured by a pixel shader, with
 * the calls that place, change, draw and refresh it. A grid has to be constructed before any other
 * call uses it. Its position on the display depends on both its own x and y and the transform
 * passed down by its group. A refresh follows the display core's order: collect areas, fill their
 * pixels, then finish.
 */
#pragma once

#include "py/obj.h"
#include "shared-module/displayio/area.h"
#include "shared-module/displayio/colorspace.h"

typedef struct {
    // Stays first, so that a pointer to the struct is also a pointer to its object header.
    px_obj_base_t base;
    px_obj_t bitmap;
    px_obj_t pixel_shader;
    int16_t x;
    int16_t y;
    uint16_t pixel_width;
    uint16_t pixel_height;
    uint16_t bitmap_width_in_tiles;
    uint16_t tiles_in_bitmap;
    uint16_t width_in_tiles;
    uint16_t height_in_tiles;
    uint16_t tile_width;
    uint16_t tile_height;
    uint16_t top_left_x;
    uint16_t top_left_y;
    // Test inline_tiles before following this pointer: when the storage is inline, these bytes are
    // tile indexes, not an address. An entry is one byte, so it holds 0 to 255.
    uint8_t *tiles;  // or the inline storage itself
    // Points to a transform stored elsewhere, which must outlive its use here.
    const displayio_buffer_transform_t *absolute_transform;
    // Kept in a different coordinate system from the two areas below, so it can't be compared or
    // merged with them until it is converted.
    displayio_area_t dirty_area;  // grid pixel coordinates
    displayio_area_t previous_area;  // display coordinates
    displayio_area_t current_area;  // display coordinates
    bool partial_change : 1;
    bool full_change : 1;
    bool moved : 1;
    bool inline_tiles : 1;
    bool in_group : 1;
    bool flip_x : 1;
    bool flip_y : 1;
    bool transpose_xy : 1;
    bool hidden : 1;
    // Kept apart from hidden, so a change in the parent need not overwrite the grid's own setting.
    bool hidden_by_parent : 1;
    bool rendered_hidden : 1;
} displayio_tilegrid_t;

extern const px_obj_type_t displayio_tilegrid_type;

// x and y are unsigned here but signed in the struct: -5 arrives as 65531 and becomes -5 again
// when stored in 16 signed bits.
void common_hal_displayio_tilegrid_construct(displayio_tilegrid_t *self, px_obj_t bitmap,
    uint16_t bitmap_width_in_tiles, uint16_t bitmap_height_in_tiles,
    px_obj_t pixel_shader, uint16_t width, uint16_t height,
    uint16_t tile_width, uint16_t tile_height, uint16_t x, uint16_t y, uint16_t default_tile);

bool common_hal_displayio_tilegrid_get_hidden(displayio_tilegrid_t *self);
void common_hal_displayio_tilegrid_set_hidden(displayio_tilegrid_t *self, bool hidden);
void displayio_tilegrid_set_hidden_by_parent(displayio_tilegrid_t *self, bool hidden);
int16_t common_hal_displayio_tilegrid_get_x(displayio_tilegrid_t *self);
void common_hal_displayio_tilegrid_set_x(displayio_tilegrid_t *self, int16_t x);
int16_t common_hal_displayio_tilegrid_get_y(displayio_tilegrid_t *self);
void common_hal_displayio_tilegrid_set_y(displayio_tilegrid_t *self, int16_t y);
px_obj_t common_hal_displayio_tilegrid_get_pixel_shader(displayio_tilegrid_t *self);
void common_hal_displayio_tilegrid_set_pixel_shader(displayio_tilegrid_t *self, px_obj_t pixel_shader);
px_obj_t common_hal_displayio_tilegrid_get_bitmap(displayio_tilegrid_t *self);
void common_hal_displayio_tilegrid_set_bitmap(displayio_tilegrid_t *self, px_obj_t bitmap);
bool common_hal_displayio_tilegrid_get_flip_x(displayio_tilegrid_t *self);
void common_hal_displayio_tilegrid_set_flip_x(displayio_tilegrid_t *self, bool flip_x);
bool common_hal_displayio_tilegrid_get_flip_y(displayio_tilegrid_t *self);
void common_hal_displayio_tilegrid_set_flip_y(displayio_tilegrid_t *self, bool flip_y);
bool common_hal_displayio_tilegrid_get_transpose_xy(displayio_tilegrid_t *self);
void common_hal_displayio_tilegrid_set_transpose_xy(displayio_tilegrid_t *self, bool transpose_xy);
bool common_hal_displayio_tilegrid_contains(displayio_tilegrid_t *self, uint16_t x, uint16_t y);
uint16_t common_hal_displayio_tilegrid_get_width(displayio_tilegrid_t *self);
uint16_t common_hal_displayio_tilegrid_get_height(displayio_tilegrid_t *self);
uint16_t common_hal_displayio_tilegrid_get_tile_width(displayio_tilegrid_t *self);
uint16_t common_hal_displayio_tilegrid_get_tile_height(displayio_tilegrid_t *self);
uint16_t common_hal_displayio_tilegrid_get_tile(displayio_tilegrid_t *self, uint16_t x, uint16_t y);
void common_hal_displayio_tilegrid_set_tile(displayio_tilegrid_t *self, uint16_t x, uint16_t y, uint16_t tile_index);
void common_hal_displayio_tilegrid_set_top_left(displayio_tilegrid_t *self, uint16_t x, uint16_t y);

// The pixel shader kinds a tile grid accepts, else TypeError naming `name`.
void displayio_tilegrid_validate_pixel_shader(px_obj_t pixel_shader, qstr name);
// The display core passes buffer and mask down already zeroed, with room in the mask for at least
// one bit per pixel of the area.
bool displayio_tilegrid_fill_area(displayio_tilegrid_t *self, const _displayio_colorspace_t *colorspace,
    const displayio_area_t *area, uint32_t *mask, uint32_t *buffer);
void displayio_tilegrid_update_transform(displayio_tilegrid_t *self, const displayio_buffer_transform_t *group_transform);
bool displayio_tilegrid_get_previous_area(displayio_tilegrid_t *self, displayio_area_t *area);
// Takes the list gathered so far as tail and returns a list, so results can be threaded from one
// node to the next. The display core starts the chain with NULL.
const displayio_area_t *displayio_tilegrid_get_refresh_areas(displayio_tilegrid_t *self, const displayio_area_t *tail);
void displayio_tilegrid_finish_refresh(displayio_tilegrid_t *self);
void displayio_tilegrid_mark_tile_dirty(displayio_tilegrid_t *self, uint16_t x, uint16_t y);
// Converts one value through a shader (None copies it); false when transparent.
bool displayio_shade_pixel(px_obj_t shader, const _displayio_colorspace_t *colorspace,
    const displayio_input_pixel_t *input, displayio_output_pixel_t *output);
