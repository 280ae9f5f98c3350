// The vectorio module: Circle, Rectangle and Polygon shapes that join a
// Group through the drawing protocol.

#include "shared-module/vectorio/shapes.h"
#include "shared-module/displayio/Palette.h"
#include "shared-module/displayio/ColorConverter.h"
#include "shared-bindings/util/property.h"
#include "py/runtime.h"
#include "py/builtin.h"

// The drawing half sits in a field of each geometry struct, so the type is tested before the cast.
// Anything that is neither a circle nor a rectangle is read as a polygon without a test, so
// callers must pass one of the three shape types. A fourth shape would need a branch here and in
// color_index_slot.
static vectorio_vector_shape_t *vector_shape_of(px_obj_t obj) {
    px_obj_t v;
    if (px_obj_is_type(obj, &vectorio_circle_type)) {
        v = ((vectorio_circle_t *)PX_OBJ_TO_PTR(obj))->draw_protocol_instance;
    } else if (px_obj_is_type(obj, &vectorio_rectangle_type)) {
        v = ((vectorio_rectangle_t *)PX_OBJ_TO_PTR(obj))->draw_protocol_instance;
    } else {
        v = ((vectorio_polygon_t *)PX_OBJ_TO_PTR(obj))->draw_protocol_instance;
    }
    return (vectorio_vector_shape_t *)PX_OBJ_TO_PTR(v);
}

// The draw protocol works on the vector shape, not on the Circle, Rectangle or Polygon that Python
// holds, so this hook hands over the inner object.
static px_obj_t get_protocol_self(px_obj_t obj) {
    return PX_OBJ_FROM_PTR(vector_shape_of(obj));
}

static const draw_protocol_t vectorio_draw_protocol = {
    PX_QSTR_protocol_draw, get_protocol_self, &vectorio_vector_shape_draw_protocol_impl,
};

// attach and the pixel_shader setter both call this before storing anything, so a rejected shader
// raises TypeError and leaves an existing shape as it was.
static void validate_shader(px_obj_t shader) {
    if (!px_obj_is_type(shader, &displayio_palette_type) && !px_obj_is_type(shader, &displayio_colorconverter_type)) {
        px_raise_TypeError_varg(PX_ERROR_TEXT("unsupported %q type"), (qstr)PX_QSTR_pixel_shader);
    }
}

// The range check comes before the narrowing cast, so 40000 raises an error that names the
// argument instead of wrapping to -25536.
static int16_t coord_arg(px_obj_t o, qstr name) {
    return (int16_t)px_arg_validate_int_range(px_arg_validate_type_int(o, name), -32768, 32767, name);
}

// Receives the vector shape, not the geometry object: attach stores the two side by side in
// on_dirty, so a geometry change can mark the drawing half dirty.
static void shape_changed(px_obj_t vector_shape) {
    common_hal_vectorio_vector_shape_set_dirty(vector_shape);
}

// Builds the drawing half and links the geometry's change hook to it.
static px_obj_t attach(px_obj_t shape, vectorio_event_t *on_dirty, px_obj_t *instance_slot,
    vectorio_get_area_fun get_area, vectorio_get_pixel_fun get_pixel, px_obj_t shader, px_obj_t x, px_obj_t y) {
    // The shader and coordinates are checked before the vector shape is allocated, so bad input
    // raises with nothing half linked.
    validate_shader(shader);
    int16_t xi = coord_arg(x, PX_QSTR_x), yi = coord_arg(y, PX_QSTR_y);
    vectorio_vector_shape_t *vs = px_obj_malloc(vectorio_vector_shape_t, &vectorio_vector_shape_type);
    // Carries the geometry object together with its two callbacks, which is how one vector shape
    // type can serve circles, rectangles and polygons.
    vectorio_ishape_t ishape = {shape, get_area, get_pixel};
    common_hal_vectorio_vector_shape_construct(vs, ishape, shader, xi, yi);
    *instance_slot = PX_OBJ_FROM_PTR(vs);
    // The hook is linked last, once the vector shape is constructed; from here on, a change
    // reported through on_dirty reaches shape_changed with vs as its argument.
    vectorio_shape_set_on_dirty(on_dirty, {PX_OBJ_FROM_PTR(vs), shape_changed});
    return shape;
}

// Stored indexes are one higher than the Python value: 0 is kept as 1 and 65534 as 65535, the
// largest uint16_t, which is why the range stops at 65534. The result is never 0, and
// shape_get_color_index takes the one off again.
static uint16_t color_index_arg(px_obj_t o) {
    return (uint16_t)(px_arg_validate_int_range(px_obj_get_int(o), 0, 65534, PX_QSTR_color_index) + 1);
}

// Positions in the parsed argument array, shared by the three constructors. ARG_a and ARG_b hold
// the shape's own arguments: the radius, the width and height, or the points. The allowed tables
// must keep this order, or values are read from the wrong slot.
enum { ARG_pixel_shader, ARG_a, ARG_b, ARG_x, ARG_y, ARG_color_index };

// Fills in the geometry first, then lets attach add the drawing half and return the circle itself.
// The unnamed third table entry is not read; it keeps x, y and color_index at the positions the
// shared enum expects.
static px_obj_t circle_make_new(const px_obj_type_t *type, size_t n_args, size_t n_kw, const px_obj_t *all_args) {
    static const px_arg_t allowed[] = {
        {PX_QSTR_pixel_shader, PX_ARG_OBJ | PX_ARG_REQUIRED, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_radius, PX_ARG_INT | PX_ARG_REQUIRED, {.u_int = 0}},
        {PX_QSTR_, PX_ARG_INT, {.u_int = 0}},
        {PX_QSTR_x, PX_ARG_OBJ | PX_ARG_KW_ONLY, {.u_obj = PX_OBJ_NEW_SMALL_INT(0)}},
        {PX_QSTR_y, PX_ARG_OBJ | PX_ARG_KW_ONLY, {.u_obj = PX_OBJ_NEW_SMALL_INT(0)}},
        {PX_QSTR_color_index, PX_ARG_OBJ | PX_ARG_KW_ONLY, {.u_obj = PX_OBJ_NEW_SMALL_INT(0)}},
    };
    px_arg_val_t a[PX_ARRAY_SIZE(allowed)];
    px_arg_parse_all_kw_array(n_args, n_kw, all_args, PX_ARRAY_SIZE(allowed), allowed, a);
    vectorio_circle_t *self = px_obj_malloc(vectorio_circle_t, &vectorio_circle_type);
    // Zero and negative radii are refused here, whereas the radius setter takes the absolute value
    // first.
    self->radius = (uint16_t)px_arg_validate_int_range(a[ARG_a].u_int, 1, 32767, PX_QSTR_radius);
    self->color_index = color_index_arg(a[ARG_color_index].u_obj);
    // No vector shape exists yet, so the hook starts out empty until attach fills it in.
    self->on_dirty = {PX_OBJ_NULL, NULL};
    return attach(PX_OBJ_FROM_PTR(self), &self->on_dirty, &self->draw_protocol_instance,
        common_hal_vectorio_circle_get_area, common_hal_vectorio_circle_get_pixel,
        a[ARG_pixel_shader].u_obj, a[ARG_x].u_obj, a[ARG_y].u_obj);
}

// Follows the steps of circle_make_new, but with both shape slots in use: ARG_a is the width and
// ARG_b the height.
static px_obj_t rectangle_make_new(const px_obj_type_t *type, size_t n_args, size_t n_kw, const px_obj_t *all_args) {
    static const px_arg_t allowed[] = {
        {PX_QSTR_pixel_shader, PX_ARG_OBJ | PX_ARG_REQUIRED, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_width, PX_ARG_INT | PX_ARG_REQUIRED, {.u_int = 0}},
        {PX_QSTR_height, PX_ARG_INT | PX_ARG_REQUIRED, {.u_int = 0}},
        {PX_QSTR_x, PX_ARG_OBJ | PX_ARG_KW_ONLY, {.u_obj = PX_OBJ_NEW_SMALL_INT(0)}},
        {PX_QSTR_y, PX_ARG_OBJ | PX_ARG_KW_ONLY, {.u_obj = PX_OBJ_NEW_SMALL_INT(0)}},
        {PX_QSTR_color_index, PX_ARG_OBJ | PX_ARG_KW_ONLY, {.u_obj = PX_OBJ_NEW_SMALL_INT(0)}},
    };
    px_arg_val_t a[PX_ARRAY_SIZE(allowed)];
    px_arg_parse_all_kw_array(n_args, n_kw, all_args, PX_ARRAY_SIZE(allowed), allowed, a);
    vectorio_rectangle_t *self = px_obj_malloc(vectorio_rectangle_t, &vectorio_rectangle_type);
    self->width = (uint16_t)px_arg_validate_int_range(a[ARG_a].u_int, 1, 32767, PX_QSTR_width);
    self->height = (uint16_t)px_arg_validate_int_range(a[ARG_b].u_int, 1, 32767, PX_QSTR_height);
    self->color_index = color_index_arg(a[ARG_color_index].u_obj);
    self->on_dirty = {PX_OBJ_NULL, NULL};
    return attach(PX_OBJ_FROM_PTR(self), &self->on_dirty, &self->draw_protocol_instance,
        common_hal_vectorio_rectangle_get_area, common_hal_vectorio_rectangle_get_pixel,
        a[ARG_pixel_shader].u_obj, a[ARG_x].u_obj, a[ARG_y].u_obj);
}

// The points go through the same common_hal function as the points setter, so construction and
// later assignment treat them alike.
static px_obj_t polygon_make_new(const px_obj_type_t *type, size_t n_args, size_t n_kw, const px_obj_t *all_args) {
    static const px_arg_t allowed[] = {
        {PX_QSTR_pixel_shader, PX_ARG_OBJ | PX_ARG_REQUIRED, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_points, PX_ARG_OBJ | PX_ARG_REQUIRED, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_, PX_ARG_INT, {.u_int = 0}},
        {PX_QSTR_x, PX_ARG_OBJ | PX_ARG_KW_ONLY, {.u_obj = PX_OBJ_NEW_SMALL_INT(0)}},
        {PX_QSTR_y, PX_ARG_OBJ | PX_ARG_KW_ONLY, {.u_obj = PX_OBJ_NEW_SMALL_INT(0)}},
        {PX_QSTR_color_index, PX_ARG_OBJ | PX_ARG_KW_ONLY, {.u_obj = PX_OBJ_NEW_SMALL_INT(0)}},
    };
    px_arg_val_t a[PX_ARRAY_SIZE(allowed)];
    px_arg_parse_all_kw_array(n_args, n_kw, all_args, PX_ARRAY_SIZE(allowed), allowed, a);
    vectorio_polygon_t *self = px_obj_malloc(vectorio_polygon_t, &vectorio_polygon_type);
    // These fields are set before set_points runs, since it receives self and must find a defined,
    // empty polygon and an empty hook rather than whatever the allocation held.
    self->points_list = NULL;
    self->len = 0;
    self->on_dirty = {PX_OBJ_NULL, NULL};
    common_hal_vectorio_polygon_set_points(self, a[ARG_a].u_obj);
    self->color_index = color_index_arg(a[ARG_color_index].u_obj);
    return attach(PX_OBJ_FROM_PTR(self), &self->on_dirty, &self->draw_protocol_instance,
        common_hal_vectorio_polygon_get_area, common_hal_vectorio_polygon_get_pixel,
        a[ARG_pixel_shader].u_obj, a[ARG_x].u_obj, a[ARG_y].u_obj);
}

// Common members.
static px_obj_t shape_get_x(px_obj_t self) {
    // The position lives in the vector shape, not in the geometry object, so one pair of accessors
    // serves all three types.
    return PX_OBJ_NEW_SMALL_INT(vector_shape_of(self)->x);
}
static PX_DEFINE_CONST_FUN_OBJ_1(shape_get_x_obj, shape_get_x);
static px_obj_t shape_set_x(px_obj_t self, px_obj_t v) {
    common_hal_vectorio_vector_shape_set_x(vector_shape_of(self), coord_arg(v, PX_QSTR_x));
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_2(shape_set_x_obj, shape_set_x);
static PROPERTY_GETSET(shape_x_obj, shape_get_x_obj, shape_set_x_obj);

static px_obj_t shape_get_y(px_obj_t self) {
    return PX_OBJ_NEW_SMALL_INT(vector_shape_of(self)->y);
}
static PX_DEFINE_CONST_FUN_OBJ_1(shape_get_y_obj, shape_get_y);
static px_obj_t shape_set_y(px_obj_t self, px_obj_t v) {
    common_hal_vectorio_vector_shape_set_y(vector_shape_of(self), coord_arg(v, PX_QSTR_y));
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_2(shape_set_y_obj, shape_set_y);
static PROPERTY_GETSET(shape_y_obj, shape_get_y_obj, shape_set_y_obj);

// Builds a new tuple on each read, so it is a snapshot: later moves of the shape do not alter it.
static px_obj_t shape_get_location(px_obj_t self) {
    vectorio_vector_shape_t *vs = vector_shape_of(self);
    px_obj_t xy[2] = {PX_OBJ_NEW_SMALL_INT(vs->x), PX_OBJ_NEW_SMALL_INT(vs->y)};
    return px_obj_new_tuple(2, xy);
}
static PX_DEFINE_CONST_FUN_OBJ_1(shape_get_location_obj, shape_get_location);
static px_obj_t shape_set_location(px_obj_t self, px_obj_t v) {
    size_t n;
    px_obj_t *items;
    px_obj_get_array(v, &n, &items);
    px_arg_validate_length(n, 2, PX_QSTR_location);
    // Both coordinates are converted before either is stored: with (5, 40000) the second one
    // raises and the shape stays where it was.
    int16_t x = coord_arg(items[0], PX_QSTR_x), y = coord_arg(items[1], PX_QSTR_y);
    vectorio_vector_shape_t *vs = vector_shape_of(self);
    vs->x = x;
    vs->y = y;
    // The fields above were written directly, so the redraw has to be requested here, once for the
    // pair.
    common_hal_vectorio_vector_shape_set_dirty(PX_OBJ_FROM_PTR(vs));
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_2(shape_set_location_obj, shape_set_location);
static PROPERTY_GETSET(shape_location_obj, shape_get_location_obj, shape_set_location_obj);

static px_obj_t shape_get_hidden(px_obj_t self) {
    return px_obj_new_bool(vector_shape_of(self)->hidden);
}
static PX_DEFINE_CONST_FUN_OBJ_1(shape_get_hidden_obj, shape_get_hidden);
// Takes a value of any type and reduces it to its truth value, so 0, None and an empty list all
// show the shape.
static px_obj_t shape_set_hidden(px_obj_t self, px_obj_t v) {
    common_hal_vectorio_vector_shape_set_hidden(vector_shape_of(self), px_obj_is_true(v));
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_2(shape_set_hidden_obj, shape_set_hidden);
static PROPERTY_GETSET(shape_hidden_obj, shape_get_hidden_obj, shape_set_hidden_obj);

static px_obj_t shape_get_pixel_shader(px_obj_t self) {
    return vector_shape_of(self)->pixel_shader;
}
static PX_DEFINE_CONST_FUN_OBJ_1(shape_get_pixel_shader_obj, shape_get_pixel_shader);
static px_obj_t shape_set_pixel_shader(px_obj_t self, px_obj_t v) {
    validate_shader(v);
    common_hal_vectorio_vector_shape_set_pixel_shader(vector_shape_of(self), v);
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_2(shape_set_pixel_shader_obj, shape_set_pixel_shader);
static PROPERTY_GETSET(shape_pixel_shader_obj, shape_get_pixel_shader_obj, shape_set_pixel_shader_obj);

// Each geometry struct has its own color_index, unlike the position, which the vector shape holds.
// Returning a pointer lets the getter and the setter share the type test; as in vector_shape_of, a
// polygon is assumed when the other two tests fail.
static uint16_t *color_index_slot(px_obj_t self) {
    if (px_obj_is_type(self, &vectorio_circle_type)) {
        return &((vectorio_circle_t *)PX_OBJ_TO_PTR(self))->color_index;
    }
    if (px_obj_is_type(self, &vectorio_rectangle_type)) {
        return &((vectorio_rectangle_t *)PX_OBJ_TO_PTR(self))->color_index;
    }
    return &((vectorio_polygon_t *)PX_OBJ_TO_PTR(self))->color_index;
}

static px_obj_t shape_get_color_index(px_obj_t self) {
    // Undoes the offset added by color_index_arg: a stored 1 reads back as 0.
    return PX_OBJ_NEW_SMALL_INT(*color_index_slot(self) - 1);
}
static PX_DEFINE_CONST_FUN_OBJ_1(shape_get_color_index_obj, shape_get_color_index);
static px_obj_t shape_set_color_index(px_obj_t self, px_obj_t v) {
    *color_index_slot(self) = color_index_arg(v);
    // Writing the slot tells the drawing half nothing, so the shape is marked dirty here;
    // otherwise the old color could stay until something else caused a redraw.
    common_hal_vectorio_vector_shape_set_dirty(PX_OBJ_FROM_PTR(vector_shape_of(self)));
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_2(shape_set_color_index_obj, shape_set_color_index);
static PROPERTY_GETSET(shape_color_index_obj, shape_get_color_index_obj, shape_set_color_index_obj);

// The point must have exactly three items, of which the first two are used as x and y; a plain (x,
// y) pair raises. The hit test itself is left to the vector shape.
static px_obj_t shape_contains(px_obj_t self, px_obj_t point) {
    size_t n;
    px_obj_t *items;
    px_obj_get_array(point, &n, &items);
    px_arg_validate_length(n, 3, PX_QSTR_touch_tuple);
    int16_t x = (int16_t)px_obj_get_int(items[0]), y = (int16_t)px_obj_get_int(items[1]);
    return px_obj_new_bool(common_hal_vectorio_vector_shape_contains(vector_shape_of(self), x, y));
}
static PX_DEFINE_CONST_FUN_OBJ_2(shape_contains_obj, shape_contains);

// The last entry ends with a comma too, so a table writes COMMON_MEMBERS without one and adds its
// own entries directly after it.
#define COMMON_MEMBERS \
    {PX_ROM_QSTR(PX_QSTR_x), PX_ROM_PTR(&shape_x_obj)}, \
    {PX_ROM_QSTR(PX_QSTR_y), PX_ROM_PTR(&shape_y_obj)}, \
    {PX_ROM_QSTR(PX_QSTR_location), PX_ROM_PTR(&shape_location_obj)}, \
    {PX_ROM_QSTR(PX_QSTR_hidden), PX_ROM_PTR(&shape_hidden_obj)}, \
    {PX_ROM_QSTR(PX_QSTR_pixel_shader), PX_ROM_PTR(&shape_pixel_shader_obj)}, \
    {PX_ROM_QSTR(PX_QSTR_color_index), PX_ROM_PTR(&shape_color_index_obj)}, \
    {PX_ROM_QSTR(PX_QSTR_contains), PX_ROM_PTR(&shape_contains_obj)},

// For the radius, width and height setters, which write the geometry struct directly and must
// therefore request the redraw themselves.
static void changed(px_obj_t self) {
    common_hal_vectorio_vector_shape_set_dirty(PX_OBJ_FROM_PTR(vector_shape_of(self)));
}

static px_obj_t circle_get_radius(px_obj_t self) {
    return PX_OBJ_NEW_SMALL_INT(((vectorio_circle_t *)PX_OBJ_TO_PTR(self))->radius);
}
static PX_DEFINE_CONST_FUN_OBJ_1(circle_get_radius_obj, circle_get_radius);
static px_obj_t circle_set_radius(px_obj_t self, px_obj_t v) {
    px_int_t r = px_obj_get_int(v);
    // The sign is dropped before the range check, so -5 is stored as 5, while 0 is still refused.
    r = r < 0 ? -r : r;
    ((vectorio_circle_t *)PX_OBJ_TO_PTR(self))->radius = (uint16_t)px_arg_validate_int_range(r, 1, 32767, PX_QSTR_radius);
    changed(self);
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_2(circle_set_radius_obj, circle_set_radius);
static PROPERTY_GETSET(circle_radius_obj, circle_get_radius_obj, circle_set_radius_obj);

static const px_rom_map_elem_t circle_locals_table[] = {
    COMMON_MEMBERS
    {PX_ROM_QSTR(PX_QSTR_radius), PX_ROM_PTR(&circle_radius_obj)},
};
static PX_DEFINE_CONST_DICT(circle_locals_dict, circle_locals_table);
PX_DEFINE_CONST_OBJ_TYPE(vectorio_circle_type, PX_QSTR_Circle, PX_TYPE_FLAG_SPECIAL_ACCESSORS,
    make_new, circle_make_new,
    protocol, &vectorio_draw_protocol,
    locals_dict, (px_obj_dict_t *)&circle_locals_dict);

// Generates the getter, setter and property object for one rectangle field. The argument serves as
// the struct field, as part of the function names and as the qstr in the range error, so it must
// match the field's name. Negative values lose their sign as in circle_set_radius: -20 becomes 20,
// and 0 raises.
#define RECT_DIM(name) \
    static px_obj_t rectangle_get_##name(px_obj_t self) { \
        return PX_OBJ_NEW_SMALL_INT(((vectorio_rectangle_t *)PX_OBJ_TO_PTR(self))->name); \
    } \
    static PX_DEFINE_CONST_FUN_OBJ_1(rectangle_get_##name##_obj, rectangle_get_##name); \
    static px_obj_t rectangle_set_##name(px_obj_t self, px_obj_t v) { \
        px_int_t d = px_obj_get_int(v); \
        d = d < 0 ? -d : d; \
        ((vectorio_rectangle_t *)PX_OBJ_TO_PTR(self))->name = (uint16_t)px_arg_validate_int_range(d, 1, 32767, PX_QSTR_##name); \
        changed(self); \
        return px_const_none; \
    } \
    static PX_DEFINE_CONST_FUN_OBJ_2(rectangle_set_##name##_obj, rectangle_set_##name); \
    static PROPERTY_GETSET(rectangle_##name##_obj, rectangle_get_##name##_obj, rectangle_set_##name##_obj);
RECT_DIM(width)
RECT_DIM(height)

static const px_rom_map_elem_t rectangle_locals_table[] = {
    COMMON_MEMBERS
    {PX_ROM_QSTR(PX_QSTR_width), PX_ROM_PTR(&rectangle_width_obj)},
    {PX_ROM_QSTR(PX_QSTR_height), PX_ROM_PTR(&rectangle_height_obj)},
};
static PX_DEFINE_CONST_DICT(rectangle_locals_dict, rectangle_locals_table);
PX_DEFINE_CONST_OBJ_TYPE(vectorio_rectangle_type, PX_QSTR_Rectangle, PX_TYPE_FLAG_SPECIAL_ACCESSORS,
    make_new, rectangle_make_new,
    protocol, &vectorio_draw_protocol,
    locals_dict, (px_obj_dict_t *)&rectangle_locals_dict);

static px_obj_t polygon_get_points(px_obj_t self) {
    return common_hal_vectorio_polygon_get_points((vectorio_polygon_t *)PX_OBJ_TO_PTR(self));
}
static PX_DEFINE_CONST_FUN_OBJ_1(polygon_get_points_obj, polygon_get_points);
// The value is passed on unchecked and changed is not called here, so validating the points and
// reporting the change both rest with common_hal_vectorio_polygon_set_points.
static px_obj_t polygon_set_points(px_obj_t self, px_obj_t v) {
    common_hal_vectorio_polygon_set_points((vectorio_polygon_t *)PX_OBJ_TO_PTR(self), v);
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_2(polygon_set_points_obj, polygon_set_points);
static PROPERTY_GETSET(polygon_points_obj, polygon_get_points_obj, polygon_set_points_obj);

static const px_rom_map_elem_t polygon_locals_table[] = {
    COMMON_MEMBERS
    {PX_ROM_QSTR(PX_QSTR_points), PX_ROM_PTR(&polygon_points_obj)},
};
static PX_DEFINE_CONST_DICT(polygon_locals_dict, polygon_locals_table);
PX_DEFINE_CONST_OBJ_TYPE(vectorio_polygon_type, PX_QSTR_Polygon, PX_TYPE_FLAG_SPECIAL_ACCESSORS,
    make_new, polygon_make_new,
    protocol, &vectorio_draw_protocol,
    locals_dict, (px_obj_dict_t *)&polygon_locals_dict);

static const px_rom_map_elem_t vectorio_module_globals_table[] = {
    {PX_ROM_QSTR(PX_QSTR___name__), PX_ROM_QSTR(PX_QSTR_vectorio)},
    {PX_ROM_QSTR(PX_QSTR_Circle), PX_ROM_PTR(&vectorio_circle_type)},
    {PX_ROM_QSTR(PX_QSTR_Polygon), PX_ROM_PTR(&vectorio_polygon_type)},
    {PX_ROM_QSTR(PX_QSTR_Rectangle), PX_ROM_PTR(&vectorio_rectangle_type)},
};
static PX_DEFINE_CONST_DICT(vectorio_module_globals, vectorio_module_globals_table);

const px_obj_module_t px_module_vectorio = {
    {&px_type_module},
    (px_obj_dict_t *)&vectorio_module_globals,
};
