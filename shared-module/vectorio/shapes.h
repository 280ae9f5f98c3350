// The geometry of the vector shapes.
#pragma once

#include "shared-module/vectorio/VectorShape.h"

typedef struct {
    px_obj_base_t base;
    uint16_t radius;
    uint16_t color_index;  // index + 1
    vectorio_event_t on_dirty;
    px_obj_t draw_protocol_instance;
} vectorio_circle_t;

typedef struct {
    px_obj_base_t base;
    uint16_t width;
    uint16_t height;
    uint16_t color_index;
    vectorio_event_t on_dirty;
    px_obj_t draw_protocol_instance;
} vectorio_rectangle_t;

typedef struct {
    px_obj_base_t base;
    int16_t *points_list;  // x, y pairs
    uint16_t len;  // int16 values: twice the point count
    uint16_t color_index;
    vectorio_event_t on_dirty;
    px_obj_t draw_protocol_instance;
} vectorio_polygon_t;

extern const px_obj_type_t vectorio_circle_type;
extern const px_obj_type_t vectorio_rectangle_type;
extern const px_obj_type_t vectorio_polygon_type;

void common_hal_vectorio_circle_get_area(px_obj_t self, displayio_area_t *out_area);
uint32_t common_hal_vectorio_circle_get_pixel(px_obj_t self, int16_t x, int16_t y);
void common_hal_vectorio_rectangle_get_area(px_obj_t self, displayio_area_t *out_area);
uint32_t common_hal_vectorio_rectangle_get_pixel(px_obj_t self, int16_t x, int16_t y);
void common_hal_vectorio_polygon_get_area(px_obj_t self, displayio_area_t *out_area);
uint32_t common_hal_vectorio_polygon_get_pixel(px_obj_t self, int16_t x, int16_t y);
// Replaces the points from a list of (x, y) tuples (validated).
void common_hal_vectorio_polygon_set_points(vectorio_polygon_t *self, px_obj_t points_list);
px_obj_t common_hal_vectorio_polygon_get_points(vectorio_polygon_t *self);
// A shape's change hook: one listener only (TypeError for a second).
void vectorio_shape_set_on_dirty(vectorio_event_t *slot, vectorio_event_t event);
