/*
 * Splits a vector shape into geometry and drawing. The geometry supplies an object and two
 * functions, one for its bounds and one for the colour at a point; the drawing half adds position,
 * shader, transform and a record of what must be redrawn. A geometry reports its own changes
 * through an event whose function has the same signature as set_dirty, which the setters here also
 * use. A refresh then asks for the changed areas, fills them and ends with finish_refresh.
 */
#pragma once

#include "py/obj.h"
#include "shared-module/displayio/area.h"
#include "shared-module/displayio/colorspace.h"
#include "shared-module/displayio/draw_protocol.h"

typedef void (*vectorio_event_fun_t)(px_obj_t listener);
typedef struct {
    px_obj_t obj;  // listener, or none
    vectorio_event_fun_t event;
} vectorio_event_t;

typedef void (*vectorio_get_area_fun)(px_obj_t shape, displayio_area_t *out_area);
typedef uint32_t (*vectorio_get_pixel_fun)(px_obj_t shape, int16_t x, int16_t y);

typedef struct {
    px_obj_t shape;
    vectorio_get_area_fun get_area;
    vectorio_get_pixel_fun get_pixel;  // 0 outside, else color_index + 1
} vectorio_ishape_t;

typedef struct {
    px_obj_base_t base;
    vectorio_ishape_t ishape;
    px_obj_t pixel_shader;
    int16_t x;
    int16_t y;
    // Borrowed, not copied; NULL is treated as null_transform.
    const displayio_buffer_transform_t *absolute_transform;
    // Areas the shape has given up since the last refresh, merged into one box; empty if it has
    // not moved.
    displayio_area_t ephemeral_dirty_area;
    // Display bounds cached by set_dirty; they go stale if x, y, the transform or the geometry
    // changes without that call.
    displayio_area_t current_area;
    bool current_area_dirty;
    bool hidden;
    bool in_group;
} vectorio_vector_shape_t;

// The hidden drawing-protocol type of the shapes' native halves.
extern const px_obj_type_t vectorio_vector_shape_type;
extern const draw_protocol_impl_t vectorio_vector_shape_draw_protocol_impl;

void common_hal_vectorio_vector_shape_construct(vectorio_vector_shape_t *self, vectorio_ishape_t ishape,
    px_obj_t pixel_shader, int32_t x, int32_t y);
bool common_hal_vectorio_vector_shape_contains(vectorio_vector_shape_t *self, int16_t x, int16_t y);
void common_hal_vectorio_vector_shape_set_dirty(px_obj_t self);
void common_hal_vectorio_vector_shape_set_x(vectorio_vector_shape_t *self, int16_t x);
void common_hal_vectorio_vector_shape_set_y(vectorio_vector_shape_t *self, int16_t y);
void common_hal_vectorio_vector_shape_set_hidden(vectorio_vector_shape_t *self, bool hidden);
void common_hal_vectorio_vector_shape_set_pixel_shader(vectorio_vector_shape_t *self, px_obj_t pixel_shader);

bool vectorio_vector_shape_fill_area(px_obj_t self, const _displayio_colorspace_t *colorspace,
    const displayio_area_t *area, uint32_t *mask, uint32_t *buffer);
bool vectorio_vector_shape_get_dirty_area(px_obj_t self, displayio_area_t *out_area);
void vectorio_vector_shape_update_transform(px_obj_t self, const displayio_buffer_transform_t *group_transform);
void vectorio_vector_shape_finish_refresh(px_obj_t self);
const displayio_area_t *vectorio_vector_shape_get_refresh_areas(px_obj_t self, const displayio_area_t *tail);
bool vectorio_vector_shape_set_in_group(px_obj_t self, bool in_group);
