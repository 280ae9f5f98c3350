// What every display kind shares: size, rotation, colour space, the root
// group, and the fill of an area from the scene graph in the sub-rectangles
// a refresh sends.  A bus display drives it; so does the simulator's
// screenshot, so both compose pixels through the same code.
#pragma once

#include "shared-module/displayio/Group.h"
#include "shared-module/displayio/area.h"
#include "shared-module/displayio/colorspace.h"

typedef struct {
    displayio_group_t *current_group;
    uint16_t width;
    uint16_t height;
    uint16_t rotation;
    _displayio_colorspace_t colorspace;
    displayio_buffer_transform_t transform;
    displayio_area_t area;
    bool full_refresh;
    bool refresh_in_progress;
} displayio_display_core_t;

// The pixel buffer of one sub-rectangle: 128 words, as a refresh uses.
#define DISPLAYIO_SUBRECTANGLE_WORDS (128)

void displayio_display_core_construct(displayio_display_core_t *self, uint16_t width, uint16_t height,
    uint16_t rotation, uint16_t color_depth, bool grayscale, bool pixels_in_byte_share_row,
    uint8_t bytes_per_cell, bool reverse_pixels_in_byte, bool reverse_bytes_in_word);
void displayio_display_core_set_rotation(displayio_display_core_t *self, int rotation);
// False when the group is already shown elsewhere or inside another group.
bool displayio_display_core_set_root_group(displayio_display_core_t *self, displayio_group_t *root_group);
bool displayio_display_core_clip_area(displayio_display_core_t *self, const displayio_area_t *area, displayio_area_t *clipped);
// Fills area (display coordinates) from the root group into buffer.
bool displayio_display_core_fill_area(displayio_display_core_t *self, displayio_area_t *area, uint32_t *mask, uint32_t *buffer);
// The areas to redraw: the whole display on a full refresh, else the root
// group's refresh list.
const displayio_area_t *displayio_display_core_get_refresh_areas(displayio_display_core_t *self);
void displayio_display_core_finish_refresh(displayio_display_core_t *self);

// Plans area in sub-rectangles (rows from the top) and, for each, zeroes a
// stack buffer and mask, fills them from the root group and hands the bytes
// to emit.  emit returns false to abandon the rest of the area.
typedef bool (*displayio_emit_fun_t)(void *ctx, const displayio_area_t *subrect, const uint8_t *pixels, size_t n_bytes);
void displayio_display_core_refresh_area(displayio_display_core_t *self, const displayio_area_t *area,
    displayio_emit_fun_t emit, void *ctx);
