/*
 * Declares the scene-graph node that holds a list of layers together with its own position, scale
 * and hidden state. Two sets of functions share the struct: the common_hal ones edit the list and
 * the properties, and the displayio ones carry the node through a redraw. A redraw gathers refresh
 * areas, fills pixels through a mask and a buffer, and finishes by settling the change state.
 */
#pragma once

#include "py/obj.h"
#include "py/objlist.h"
#include "shared-module/displayio/area.h"
#include "shared-module/displayio/colorspace.h"

typedef struct {
    px_obj_base_t base;
    px_obj_list_t *members;
    // Stored by value, unlike the tile grid, which keeps just a pointer to the transform it is
    // given.
    displayio_buffer_transform_t absolute_transform;
    displayio_area_t dirty_area;  // area left uncovered by removed layers
    int16_t x;
    int16_t y;
    uint16_t scale;
    // Neighbouring one-bit fields share storage, so writing one rewrites the others around it and
    // none can have its address taken.
    bool item_removed : 1;
    bool in_group : 1;
    bool hidden : 1;
    // Kept apart from hidden, so a parent's change does not overwrite the group's own setting.
    bool hidden_by_parent : 1;
    bool readonly : 1;
} displayio_group_t;

extern const px_obj_type_t displayio_group_type;

void displayio_group_construct(displayio_group_t *self, px_obj_list_t *members, uint32_t scale, int16_t x, int16_t y);
void common_hal_displayio_group_construct(displayio_group_t *self, uint32_t scale, int16_t x, int16_t y);
bool common_hal_displayio_group_get_hidden(displayio_group_t *self);
void common_hal_displayio_group_set_hidden(displayio_group_t *self, bool hidden);
void displayio_group_set_hidden_by_parent(displayio_group_t *self, bool hidden);
uint32_t common_hal_displayio_group_get_scale(displayio_group_t *self);
void common_hal_displayio_group_set_scale(displayio_group_t *self, uint32_t scale);
int16_t common_hal_displayio_group_get_x(displayio_group_t *self);
void common_hal_displayio_group_set_x(displayio_group_t *self, int16_t x);
int16_t common_hal_displayio_group_get_y(displayio_group_t *self);
void common_hal_displayio_group_set_y(displayio_group_t *self, int16_t y);
void common_hal_displayio_group_append(displayio_group_t *self, px_obj_t layer);
void common_hal_displayio_group_insert(displayio_group_t *self, size_t index, px_obj_t layer);
size_t common_hal_displayio_group_get_len(displayio_group_t *self);
px_obj_t common_hal_displayio_group_pop(displayio_group_t *self, size_t index);
px_int_t common_hal_displayio_group_index(displayio_group_t *self, px_obj_t layer);
px_obj_t common_hal_displayio_group_get(displayio_group_t *self, size_t index);
void common_hal_displayio_group_set(displayio_group_t *self, size_t index, px_obj_t layer);

// The native group behind obj (a Group or a Python subclass of one), or none.
displayio_group_t *displayio_group_native(px_obj_t obj);
bool displayio_group_fill_area(displayio_group_t *group, const _displayio_colorspace_t *colorspace,
    const displayio_area_t *area, uint32_t *mask, uint32_t *buffer);
void displayio_group_update_transform(displayio_group_t *group, const displayio_buffer_transform_t *parent_transform);
bool displayio_group_get_previous_area(displayio_group_t *group, displayio_area_t *out);
// tail is the list to extend: in the tile grid counterpart new areas link to it through next, and
// tail itself comes back when nothing changed.
const displayio_area_t *displayio_group_get_refresh_areas(displayio_group_t *group, const displayio_area_t *tail);
void displayio_group_finish_refresh(displayio_group_t *group);
// A display (or anything outside the tree) takes the group as its root.
bool displayio_group_take_as_root(displayio_group_t *group, const displayio_buffer_transform_t *transform);
void displayio_group_release_root(displayio_group_t *group);
