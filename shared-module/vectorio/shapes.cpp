// Membership tests of circles, rectangles and polygons, in shape-local
// coordinates, integer arithmetic only.

#include "shared-module/vectorio/shapes.h"
#include "py/runtime.h"

// A geometry reports changes to one listener. A slot whose obj is neither null nor None is taken,
// and a second claim raises without touching it.
void vectorio_shape_set_on_dirty(vectorio_event_t *slot, vectorio_event_t event) {
    if (slot->obj != PX_OBJ_NULL && slot->obj != px_const_none) {
        px_raise_TypeError(PX_ERROR_TEXT("can only have one parent"));
    }
    *slot = event;
}

void common_hal_vectorio_circle_get_area(px_obj_t self_in, displayio_area_t *out) {
    vectorio_circle_t *self = (vectorio_circle_t *)PX_OBJ_TO_PTR(self_in);
    int16_t r = (int16_t)self->radius;
    out->x1 = (int16_t)(-r - 1);
    out->y1 = (int16_t)(-r - 1);
    // x2 and y2 are exclusive, so r + 1 takes in the pixel at distance r: radius 5 gives -6 to 6,
    // whose last column is 5.
    out->x2 = (int16_t)(r + 1);
    out->y2 = (int16_t)(r + 1);
}

// Returns color_index as it stands, so the field must already hold the shader index plus one; 0
// would read as outside. The same goes for the rectangle and the polygon.
uint32_t common_hal_vectorio_circle_get_pixel(px_obj_t self_in, int16_t x, int16_t y) {
    vectorio_circle_t *self = (vectorio_circle_t *)PX_OBJ_TO_PTR(self_in);
    int32_t r = self->radius;
    int32_t a = x < 0 ? -(int32_t)x : x, b = y < 0 ? -(int32_t)y : y;
    // Two cheap tests come before the squares: a + b <= r is surely inside, and a or b beyond r
    // surely outside. With r = 5, neither settles (3, 4), and 9 + 16 = 25 puts it inside; (4, 4)
    // gives 32 and is outside.
    if (a + b <= r) {
        return self->color_index;
    }
    if (a > r || b > r) {
        return 0;
    }
    return a * a + b * b <= r * r ? self->color_index : 0;
}

void common_hal_vectorio_rectangle_get_area(px_obj_t self_in, displayio_area_t *out) {
    vectorio_rectangle_t *self = (vectorio_rectangle_t *)PX_OBJ_TO_PTR(self_in);
    out->x1 = 0;
    out->y1 = 0;
    out->x2 = (int16_t)self->width;
    out->y2 = (int16_t)self->height;
}

uint32_t common_hal_vectorio_rectangle_get_pixel(px_obj_t self_in, int16_t x, int16_t y) {
    vectorio_rectangle_t *self = (vectorio_rectangle_t *)PX_OBJ_TO_PTR(self_in);
    return x >= 0 && y >= 0 && x < self->width && y < self->height ? self->color_index : 0;
}

void common_hal_vectorio_polygon_get_area(px_obj_t self_in, displayio_area_t *out) {
    vectorio_polygon_t *self = (vectorio_polygon_t *)PX_OBJ_TO_PTR(self_in);
    if (self->len < 2) {
        out->x1 = out->y1 = out->x2 = out->y2 = 0;
        return;
    }
    int16_t minx = self->points_list[0], maxx = minx, miny = self->points_list[1], maxy = miny;
    for (uint16_t i = 2; i + 1 < self->len; i += 2) {
        int16_t x = self->points_list[i], y = self->points_list[i + 1];
        minx = x < minx ? x : minx;
        maxx = x > maxx ? x : maxx;
        miny = y < miny ? y : miny;
        maxy = y > maxy ? y : maxy;
    }
    out->x1 = minx;
    out->y1 = miny;
    // The largest coordinates serve as exclusive bounds without adding 1. This agrees with
    // get_pixel, which treats points at the largest x or y as outside.
    out->x2 = maxx;
    out->y2 = maxy;
}

// Winding number of the point against the closed polygon; non-zero is inside.
uint32_t common_hal_vectorio_polygon_get_pixel(px_obj_t self_in, int16_t x, int16_t y) {
    vectorio_polygon_t *self = (vectorio_polygon_t *)PX_OBJ_TO_PTR(self_in);
    // len counts coordinates, two per point.
    uint16_t n = self->len / 2;
    if (n == 0) {
        return 0;
    }
    int32_t winding = 0;
    const int16_t *p = self->points_list;
    for (uint16_t k = 0; k < n; k++) {
        int32_t x1 = p[2 * k], y1 = p[2 * k + 1];
        uint16_t k2 = (uint16_t)((k + 1) % n);
        int32_t x2 = p[2 * k2], y2 = p[2 * k2 + 1];
        // 64-bit products: coordinates span the full 16-bit range.
        int64_t side = (int64_t)(x2 - x1) * (y - y1) - (int64_t)(x - x1) * (y2 - y1);
        // Counts edges crossed by a ray towards larger x, +1 where y rises and -1 where it falls.
        // Each span leaves out its larger y, so a vertex the outline passes through counts once.
        // In the square (0, 0), (10, 0), (10, 10), (0, 10), point (0, 5) gets +1 from the edge at
        // x 10 and nothing from the one at x 0, so it is inside; (10, 5) gets nothing from either
        // and is outside.
        if (y1 <= y && y < y2 && side > 0) {
            winding++;
        } else if (y2 <= y && y < y1 && side < 0) {
            winding--;
        }
    }
    return winding != 0 ? self->color_index : 0;
}

void common_hal_vectorio_polygon_set_points(vectorio_polygon_t *self, px_obj_t points_list) {
    if (!px_obj_is_type(points_list, &px_type_list)) {
        px_raise_TypeError_varg(PX_ERROR_TEXT("%q must be of type %q, not %q"), (qstr)PX_QSTR_points,
            (qstr)PX_QSTR_list, (qstr)px_obj_get_type(points_list)->name);
    }
    size_t len;
    px_obj_t *items;
    px_obj_get_array(points_list, &len, &items);
    if (len < 3) {
        px_raise_TypeError(PX_ERROR_TEXT("Polygon needs at least 3 points"));
    }
    // Keeps the coordinate count within uint16_t: 2 * 32767 = 65534.
    if (len > 32767) {
        px_raise_ValueError_varg(PX_ERROR_TEXT("%q length must be <= %d"), (qstr)PX_QSTR_points, 32767);
    }
    // Validate everything before the old points are touched.
    int16_t *pts = (int16_t *)m_malloc_without_collect(px_checked_mul(len, 2 * sizeof(int16_t)));
    for (size_t i = 0; i < len; i++) {
        size_t n;
        px_obj_t *xy;
        if (!px_obj_is_type(items[i], &px_type_tuple)) {
            px_raise_TypeError_varg(PX_ERROR_TEXT("%q must be of type %q, not %q"), (qstr)PX_QSTR_point,
                (qstr)PX_QSTR_tuple, (qstr)px_obj_get_type(items[i])->name);
        }
        px_obj_get_array(items[i], &n, &xy);
        px_arg_validate_length(n, 2, PX_QSTR_point);
        pts[2 * i] = (int16_t)px_arg_validate_int_range(px_arg_validate_type_int(xy[0], PX_QSTR_x), -32768, 32767, PX_QSTR_x);
        pts[2 * i + 1] = (int16_t)px_arg_validate_int_range(px_arg_validate_type_int(xy[1], PX_QSTR_y), -32768, 32767, PX_QSTR_y);
    }
    // The new points go in before the event fires, because a listener such as set_dirty measures
    // the area from them.
    self->points_list = pts;
    self->len = (uint16_t)(2 * len);
    if (self->on_dirty.obj != PX_OBJ_NULL && self->on_dirty.event != NULL) {
        self->on_dirty.event(self->on_dirty.obj);
    }
}

// Builds a fresh list on each call, so editing the result does not alter the polygon; it has to be
// handed back through set_points.
px_obj_t common_hal_vectorio_polygon_get_points(vectorio_polygon_t *self) {
    px_obj_t list = px_obj_new_list(0, NULL);
    for (uint16_t i = 0; i + 1 < self->len; i += 2) {
        px_obj_t xy[2] = {PX_OBJ_NEW_SMALL_INT(self->points_list[i]), PX_OBJ_NEW_SMALL_INT(self->points_list[i + 1])};
        px_obj_list_append(list, px_obj_new_tuple(2, xy));
    }
    return list;
}
