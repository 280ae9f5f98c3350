// displayio.TileGrid: argument checking and the Python surface.

#include "shared-module/displayio/TileGrid.h"
#include "shared-module/displayio/Bitmap.h"
#include "shared-module/displayio/OnDiskBitmap.h"
#include "shared-bindings/util/property.h"
#include "py/runtime.h"

// Width and height of a bitmap kind a grid can show; TypeError otherwise.
static void bitmap_size(px_obj_t bitmap, uint16_t *w, uint16_t *h) {
    // The comparison is with the exact type, and the two structs are read separately because they
    // are unrelated. Both outputs are written in each accepted branch, and the last branch raises,
    // so a caller that gets control back has valid sizes.
    if (px_obj_is_type(bitmap, &displayio_bitmap_type)) {
        displayio_bitmap_t *b = (displayio_bitmap_t *)PX_OBJ_TO_PTR(bitmap);
        *w = b->width;
        *h = b->height;
    } else if (px_obj_is_type(bitmap, &displayio_ondiskbitmap_type)) {
        displayio_ondiskbitmap_t *b = (displayio_ondiskbitmap_t *)PX_OBJ_TO_PTR(bitmap);
        *w = b->width;
        *h = b->height;
    } else {
        px_raise_TypeError_varg(PX_ERROR_TEXT("unsupported %q type"), (qstr)PX_QSTR_bitmap);
    }
}

// Checks everything that can be checked from the arguments, fills in the tile size from the
// bitmap, and only then allocates. The bitmap may be given by position or by name, and
// pixel_shader is also required but must be named. The remaining arguments are optional and
// keyword-only.
static px_obj_t tilegrid_make_new(const px_obj_type_t *type, size_t n_args, size_t n_kw, const px_obj_t *all_args) {
    enum { ARG_bitmap, ARG_pixel_shader, ARG_width, ARG_height, ARG_tile_width, ARG_tile_height, ARG_default_tile, ARG_x, ARG_y };
    static const px_arg_t allowed_args[] = {
        {PX_QSTR_bitmap, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_pixel_shader, PX_ARG_OBJ | PX_ARG_KW_ONLY | PX_ARG_REQUIRED, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_width, PX_ARG_INT | PX_ARG_KW_ONLY, {.u_int = 1}},
        {PX_QSTR_height, PX_ARG_INT | PX_ARG_KW_ONLY, {.u_int = 1}},
        {PX_QSTR_tile_width, PX_ARG_INT | PX_ARG_KW_ONLY, {.u_int = 0}},
        {PX_QSTR_tile_height, PX_ARG_INT | PX_ARG_KW_ONLY, {.u_int = 0}},
        {PX_QSTR_default_tile, PX_ARG_INT | PX_ARG_KW_ONLY, {.u_int = 0}},
        {PX_QSTR_x, PX_ARG_INT | PX_ARG_KW_ONLY, {.u_int = 0}},
        {PX_QSTR_y, PX_ARG_INT | PX_ARG_KW_ONLY, {.u_int = 0}},
    };
    px_arg_val_t args[PX_ARRAY_SIZE(allowed_args)];
    px_arg_parse_all_kw_array(n_args, n_kw, all_args, PX_ARRAY_SIZE(allowed_args), allowed_args, args);
    px_obj_t bitmap = args[ARG_bitmap].u_obj;
    uint16_t bw, bh;
    // This also rejects unsupported bitmap types. It has to come first because the default tile
    // size and the divisibility checks need the dimensions.
    bitmap_size(bitmap, &bw, &bh);
    px_obj_t shader = args[ARG_pixel_shader].u_obj;
    displayio_tilegrid_validate_pixel_shader(shader, PX_QSTR_pixel_shader);
    px_int_t tile_width = px_arg_validate_int_range(args[ARG_tile_width].u_int, 0, 32767, PX_QSTR_tile_width);
    px_int_t tile_height = px_arg_validate_int_range(args[ARG_tile_height].u_int, 0, 32767, PX_QSTR_tile_height);
    // Zero stands for a size that was not given, and passing 0 explicitly has the same effect. A
    // single tile then spans the full width of the bitmap, and likewise the full height below.
    if (tile_width == 0) {
        tile_width = bw;
    }
    if (tile_height == 0) {
        tile_height = bh;
    }
    // The zero test must stay in front of the remainder: a bitmap of width 0 leaves tile_width at
    // 0 even after the default, and the remainder would divide by zero. For a bitmap 96 wide, a
    // tile width of 16 passes, while 20 leaves a remainder of 16 and raises.
    if (tile_width == 0 || bw % tile_width != 0) {
        px_raise_ValueError(PX_ERROR_TEXT("Tile width must exactly divide bitmap width"));
    }
    if (tile_height == 0 || bh % tile_height != 0) {
        px_raise_ValueError(PX_ERROR_TEXT("Tile height must exactly divide bitmap height"));
    }
    // Width and height count tiles, not pixels. Each must be at least 1, so the grid has at least
    // one cell.
    px_int_t width = px_arg_validate_int_range(args[ARG_width].u_int, 1, 32767, PX_QSTR_width);
    px_int_t height = px_arg_validate_int_range(args[ARG_height].u_int, 1, 32767, PX_QSTR_height);
    px_int_t x = px_arg_validate_int_range(args[ARG_x].u_int, -32768, 32767, PX_QSTR_x);
    px_int_t y = px_arg_validate_int_range(args[ARG_y].u_int, -32768, 32767, PX_QSTR_y);
    px_int_t default_tile = px_arg_validate_int_range(args[ARG_default_tile].u_int, 0, 65535, PX_QSTR_default_tile);
    // Allocated after the last check, so arguments refused above never produce a grid.
    displayio_tilegrid_t *self = px_obj_malloc(displayio_tilegrid_t, &displayio_tilegrid_type);
    // The divisions are exact thanks to the checks above and give the number of tiles across and
    // down in the bitmap. A bitmap of 96 by 32 with tiles of 16 by 16 gives 6 and 2.
    common_hal_displayio_tilegrid_construct(self, bitmap, bw / tile_width, bh / tile_height, shader,
        (uint16_t)width, (uint16_t)height, (uint16_t)tile_width, (uint16_t)tile_height, (uint16_t)x, (uint16_t)y,
        (uint16_t)default_tile);
    return PX_OBJ_FROM_PTR(self);
}

// Finds the native grid inside an instance of a Python subclass. It raises instead of returning
// NULL, so callers can use the pointer at once.
static displayio_tilegrid_t *native_tilegrid(px_obj_t self_in) {
    px_obj_t native = px_obj_cast_to_native_base(self_in, &displayio_tilegrid_type);
    if (native == PX_OBJ_NULL) {
        px_raise_TypeError_varg(PX_ERROR_TEXT("Must be a %q subclass."), (qstr)PX_QSTR_TileGrid);
    }
    return (displayio_tilegrid_t *)PX_OBJ_TO_PTR(native);
}

// Builds the getter, the setter, their function objects and the property object for one flag. The
// name is pasted into the common_hal calls too, so it must match a native getter and setter pair
// exactly. Setters go by truthiness and take any object.
#define BOOL_PROPERTY(name) \
    static px_obj_t tilegrid_get_##name(px_obj_t self_in) { \
        return px_obj_new_bool(common_hal_displayio_tilegrid_get_##name(native_tilegrid(self_in))); \
    } \
    static PX_DEFINE_CONST_FUN_OBJ_1(tilegrid_get_##name##_obj, tilegrid_get_##name); \
    static px_obj_t tilegrid_set_##name(px_obj_t self_in, px_obj_t v) { \
        common_hal_displayio_tilegrid_set_##name(native_tilegrid(self_in), px_obj_is_true(v)); \
        return px_const_none; \
    } \
    static PX_DEFINE_CONST_FUN_OBJ_2(tilegrid_set_##name##_obj, tilegrid_set_##name); \
    static PROPERTY_GETSET(tilegrid_##name##_obj, tilegrid_get_##name##_obj, tilegrid_set_##name##_obj);

// Each use defines an object that the name table below refers to, such as tilegrid_flip_x_obj, so
// dropping one breaks the build there. The coordinate macro further down checks for -32768 to
// 32767 before its cast to int16_t. The size macro defines only a getter, which makes width,
// height, tile_width and tile_height read-only: they are settled when the grid is built.
BOOL_PROPERTY(hidden)
BOOL_PROPERTY(flip_x)
BOOL_PROPERTY(flip_y)
BOOL_PROPERTY(transpose_xy)

#define COORD_PROPERTY(name) \
    static px_obj_t tilegrid_get_##name(px_obj_t self_in) { \
        return PX_OBJ_NEW_SMALL_INT(common_hal_displayio_tilegrid_get_##name(native_tilegrid(self_in))); \
    } \
    static PX_DEFINE_CONST_FUN_OBJ_1(tilegrid_get_##name##_obj, tilegrid_get_##name); \
    static px_obj_t tilegrid_set_##name(px_obj_t self_in, px_obj_t v) { \
        px_int_t c = px_arg_validate_int_range(px_obj_get_int(v), -32768, 32767, PX_QSTR_##name); \
        common_hal_displayio_tilegrid_set_##name(native_tilegrid(self_in), (int16_t)c); \
        return px_const_none; \
    } \
    static PX_DEFINE_CONST_FUN_OBJ_2(tilegrid_set_##name##_obj, tilegrid_set_##name); \
    static PROPERTY_GETSET(tilegrid_##name##_obj, tilegrid_get_##name##_obj, tilegrid_set_##name##_obj);

COORD_PROPERTY(x)
COORD_PROPERTY(y)

#define SIZE_GETTER(name) \
    static px_obj_t tilegrid_get_##name(px_obj_t self_in) { \
        return PX_OBJ_NEW_SMALL_INT(common_hal_displayio_tilegrid_get_##name(native_tilegrid(self_in))); \
    } \
    static PX_DEFINE_CONST_FUN_OBJ_1(tilegrid_get_##name##_obj, tilegrid_get_##name); \
    static PROPERTY_GETTER(tilegrid_##name##_obj, tilegrid_get_##name##_obj);

SIZE_GETTER(width)
SIZE_GETTER(height)
SIZE_GETTER(tile_width)
SIZE_GETTER(tile_height)

static px_obj_t tilegrid_get_pixel_shader(px_obj_t self_in) {
    return common_hal_displayio_tilegrid_get_pixel_shader(native_tilegrid(self_in));
}
static PX_DEFINE_CONST_FUN_OBJ_1(tilegrid_get_pixel_shader_obj, tilegrid_get_pixel_shader);
static px_obj_t tilegrid_set_pixel_shader(px_obj_t self_in, px_obj_t shader) {
    displayio_tilegrid_t *self = native_tilegrid(self_in);
    // Applies the same check as the constructor, and does so before storing, so a refused shader
    // leaves the current one in place.
    displayio_tilegrid_validate_pixel_shader(shader, PX_QSTR_pixel_shader);
    common_hal_displayio_tilegrid_set_pixel_shader(self, shader);
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_2(tilegrid_set_pixel_shader_obj, tilegrid_set_pixel_shader);
static PROPERTY_GETSET(tilegrid_pixel_shader_obj, tilegrid_get_pixel_shader_obj, tilegrid_set_pixel_shader_obj);

static px_obj_t tilegrid_get_bitmap(px_obj_t self_in) {
    return common_hal_displayio_tilegrid_get_bitmap(native_tilegrid(self_in));
}
static PX_DEFINE_CONST_FUN_OBJ_1(tilegrid_get_bitmap_obj, tilegrid_get_bitmap);
// Swaps the pixel source while the tile layout stays. The new bitmap must match the old one in
// size because the tile size and the tile count were worked out from those dimensions at
// construction.
static px_obj_t tilegrid_set_bitmap(px_obj_t self_in, px_obj_t bitmap) {
    displayio_tilegrid_t *self = native_tilegrid(self_in);
    uint16_t nw, nh, ow = 0, oh = 0;
    // Doubles as the type check for the new bitmap: an unsupported object raises here, before
    // anything changes.
    bitmap_size(bitmap, &nw, &nh);
    if (self->bitmap != px_const_none) {
        bitmap_size(self->bitmap, &ow, &oh);
    }
    // Only the dimensions are compared, so a Bitmap may replace an OnDiskBitmap of the same size,
    // or the other way round.
    if (nw != ow || nh != oh) {
        px_raise_ValueError(PX_ERROR_TEXT("New bitmap must be same size as old bitmap"));
    }
    common_hal_displayio_tilegrid_set_bitmap(self, bitmap);
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_2(tilegrid_set_bitmap_obj, tilegrid_set_bitmap);
static PROPERTY_GETSET(tilegrid_bitmap_obj, tilegrid_get_bitmap_obj, tilegrid_set_bitmap_obj);

static px_obj_t tilegrid_contains(px_obj_t self_in, px_obj_t touch) {
    displayio_tilegrid_t *self = native_tilegrid(self_in);
    size_t n_items;
    px_obj_t *items;
    px_obj_get_array(touch, &n_items, &items);
    // Exactly three items are required, though only the first two, x and y, are used. A plain pair
    // is therefore refused.
    px_arg_validate_length(n_items, 3, PX_QSTR_touch_tuple);
    uint16_t x = (uint16_t)px_obj_get_int(items[0]);
    uint16_t y = (uint16_t)px_obj_get_int(items[1]);
    return px_obj_new_bool(common_hal_displayio_tilegrid_contains(self, x, y));
}
static PX_DEFINE_CONST_FUN_OBJ_2(tilegrid_contains_obj, tilegrid_contains);

// Reads or sets the tile shown in one cell. The cell can be named by a single running number or by
// an (x, y) pair; both are turned into x and y before the native call.
static px_obj_t tilegrid_subscr(px_obj_t self_in, px_obj_t index_obj, px_obj_t value_obj) {
    displayio_tilegrid_t *self = native_tilegrid(self_in);
    // Deleting a cell has no meaning in a grid of fixed size, so the runtime is told that it is
    // unsupported.
    if (value_obj == PX_OBJ_NULL) {
        return PX_OBJ_NULL;
    }
    if (px_obj_is_type(index_obj, &px_type_slice)) {
        px_raise_NotImplementedError(PX_ERROR_TEXT("Slices not supported"));
    }
    px_int_t x, y;
    if (px_obj_is_int(index_obj)) {
        px_int_t i = px_obj_get_int(index_obj);
        // Negative numbers are refused, so -1 does not mean the last cell. The largest grid the
        // constructor allows, 32767 by 32767, has 1073676289 cells, which still fits a signed
        // 32-bit integer.
        if (i < 0 || i >= (px_int_t)self->width_in_tiles * self->height_in_tiles) {
            px_raise_IndexError(PX_ERROR_TEXT("Tile index out of bounds"));
        }
        // Cells are numbered row by row from the top left. In a grid 5 tiles wide, index 7 gives x
        // = 2 and y = 1.
        x = i % self->width_in_tiles;
        y = i / self->width_in_tiles;
    } else {
        size_t n_items;
        px_obj_t *items;
        px_obj_get_array(index_obj, &n_items, &items);
        px_arg_validate_length(n_items, 2, PX_QSTR_index);
        x = px_obj_get_int(items[0]);
        y = px_obj_get_int(items[1]);
        // Each axis is checked on its own. In a grid 5 tiles wide, (5, 0) therefore raises instead
        // of spilling over into the first cell of the next row.
        if (x < 0 || y < 0 || x >= self->width_in_tiles || y >= self->height_in_tiles) {
            px_raise_IndexError(PX_ERROR_TEXT("Tile index out of bounds"));
        }
    }
    // A read ends here, before value_obj is converted, because the sentinel is a marker and not a
    // Python integer.
    if (value_obj == PX_OBJ_SENTINEL) {
        return PX_OBJ_NEW_SMALL_INT(common_hal_displayio_tilegrid_get_tile(self, (uint16_t)x, (uint16_t)y));
    }
    px_int_t tile = px_obj_get_int(value_obj);
    // The stored number selects a tile of the bitmap, so it is bounded by the tile count and not
    // by the grid size. With 12 tiles, 0 to 11 are valid. A bad tile raises ValueError, while a
    // bad cell raises IndexError with the same text.
    if (tile < 0 || tile >= self->tiles_in_bitmap) {
        px_raise_ValueError(PX_ERROR_TEXT("Tile index out of bounds"));
    }
    common_hal_displayio_tilegrid_set_tile(self, (uint16_t)x, (uint16_t)y, (uint16_t)tile);
    return px_const_none;
}

// Names found on a grid from Python. All are property objects except contains, which is an
// ordinary method and has to be called.
static const px_rom_map_elem_t tilegrid_locals_dict_table[] = {
    {PX_ROM_QSTR(PX_QSTR_hidden), PX_ROM_PTR(&tilegrid_hidden_obj)},
    {PX_ROM_QSTR(PX_QSTR_x), PX_ROM_PTR(&tilegrid_x_obj)},
    {PX_ROM_QSTR(PX_QSTR_y), PX_ROM_PTR(&tilegrid_y_obj)},
    {PX_ROM_QSTR(PX_QSTR_width), PX_ROM_PTR(&tilegrid_width_obj)},
    {PX_ROM_QSTR(PX_QSTR_height), PX_ROM_PTR(&tilegrid_height_obj)},
    {PX_ROM_QSTR(PX_QSTR_tile_width), PX_ROM_PTR(&tilegrid_tile_width_obj)},
    {PX_ROM_QSTR(PX_QSTR_tile_height), PX_ROM_PTR(&tilegrid_tile_height_obj)},
    {PX_ROM_QSTR(PX_QSTR_flip_x), PX_ROM_PTR(&tilegrid_flip_x_obj)},
    {PX_ROM_QSTR(PX_QSTR_flip_y), PX_ROM_PTR(&tilegrid_flip_y_obj)},
    {PX_ROM_QSTR(PX_QSTR_transpose_xy), PX_ROM_PTR(&tilegrid_transpose_xy_obj)},
    {PX_ROM_QSTR(PX_QSTR_contains), PX_ROM_PTR(&tilegrid_contains_obj)},
    {PX_ROM_QSTR(PX_QSTR_pixel_shader), PX_ROM_PTR(&tilegrid_pixel_shader_obj)},
    {PX_ROM_QSTR(PX_QSTR_bitmap), PX_ROM_PTR(&tilegrid_bitmap_obj)},
};
static PX_DEFINE_CONST_DICT(tilegrid_locals_dict, tilegrid_locals_dict_table);

// No unary operator handler is given, so len() is not provided for a grid; its size is read from
// width and height.
PX_DEFINE_CONST_OBJ_TYPE(displayio_tilegrid_type, PX_QSTR_TileGrid, PX_TYPE_FLAG_SPECIAL_ACCESSORS,
    make_new, tilegrid_make_new,
    subscr, tilegrid_subscr,
    locals_dict, (px_obj_dict_t *)&tilegrid_locals_dict);
