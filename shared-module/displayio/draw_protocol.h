// The drawing protocol through which objects other than tile grids and
// groups (the vector shapes) join a Group.
#pragma once

#include "py/obj.h"
#include "shared-module/displayio/area.h"
#include "shared-module/displayio/colorspace.h"

// Turns the object found in a group into the one that the other functions here take as
// draw_protocol_self, so call it first and pass on its result.
typedef px_obj_t (*draw_get_protocol_self_fun)(px_obj_t protocol_container);
typedef bool (*draw_fill_area_fun)(px_obj_t draw_protocol_self, const _displayio_colorspace_t *colorspace,
    const displayio_area_t *area, uint32_t *mask, uint32_t *buffer);
typedef bool (*draw_get_dirty_area_fun)(px_obj_t draw_protocol_self, displayio_area_t *out_area);
typedef void (*draw_update_transform_fun)(px_obj_t draw_protocol_self, const displayio_buffer_transform_t *group_transform);
typedef void (*draw_finish_refresh_fun)(px_obj_t draw_protocol_self);
// Both tail and the result are const: a caller can walk the areas but not change them through
// these pointers.
typedef const displayio_area_t *(*draw_get_refresh_areas_fun)(px_obj_t draw_protocol_self, const displayio_area_t *tail);
typedef void (*draw_set_dirty_fun)(px_obj_t draw_protocol_self);
typedef bool (*draw_set_in_group_fun)(px_obj_t draw_protocol_self, bool in_group);

// Holds plain function pointers and no object state; what an entry works on arrives as its first
// argument.
typedef struct {
    draw_fill_area_fun draw_fill_area;
    draw_get_dirty_area_fun draw_get_dirty_area;
    draw_update_transform_fun draw_update_transform;
    draw_finish_refresh_fun draw_finish_refresh;
    draw_get_refresh_areas_fun draw_get_refresh_areas;
    draw_set_dirty_fun draw_set_dirty;
    draw_set_in_group_fun draw_set_in_group;
} draw_protocol_impl_t;

// The lookup goes by type, so nothing in here may depend on a single object. Per-object data is
// reached through draw_get_protocol_self.
typedef struct {
    uint16_t name;  // PX_QSTR_protocol_draw
    draw_get_protocol_self_fun draw_get_protocol_self;
    const draw_protocol_impl_t *draw_protocol_impl;
} draw_protocol_t;

// The protocol of an object's type, or none.
const draw_protocol_t *displayio_get_draw_protocol(px_obj_t obj);
