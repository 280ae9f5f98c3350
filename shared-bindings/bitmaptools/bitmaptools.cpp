// The bitmaptools module: argument checking for the pixel operations.

#include "shared-module/bitmaptools/bitmaptools.h"
#include "shared-module/displayio/colorspace.h"
#include "shared-bindings/displayio/Colorspace.h"
#include "shared-bindings/util/enum.h"
#include "shared-bindings/util/property.h"
#include "py/runtime.h"
#include "py/builtin.h"
#include "py/stream.h"
#include "py/binary.h"

#include <cmath>

// Script-facing layer of the bitmaptools module: it turns Python arguments into checked C values
// and hands them to the common_hal_bitmaptools functions, which do the pixel work. Each entry
// point follows one path: parse the arguments into an array, resolve bitmaps through bitmap_arg,
// validate the remaining values, call displayio_bitmap_check_writable on the bitmap to be
// modified, then make the common_hal call and return None. Checks that raise therefore come before
// any pixel is touched. Small helpers share the recurring rules for pixel values, coordinate
// ranges, clamping and optional indices, and two enum types supply the blend and dither choices.
extern const px_obj_type_t bitmaptools_blendmode_type;
// Declared ahead of their definitions because the references form a loop: the members below point
// to their type, while the type points to a dictionary that holds the members. The extern also
// matters in C++, where a namespace-scope const object would otherwise have internal linkage.
extern const px_obj_type_t bitmaptools_ditheralgorithm_type;

// Ties a script-visible name to the integer constant that the common_hal code receives;
// enum_member_get_value later turns the object back into that integer. The Normal object is also
// the default blendmode in alphablend, so renaming it means changing that argument table too.
ENUM_MEMBER(bitmaptools_blendmode_type, blendmode_normal_obj, BITMAPTOOLS_BLENDMODE_NORMAL, PX_QSTR_Normal);
ENUM_MEMBER(bitmaptools_blendmode_type, blendmode_screen_obj, BITMAPTOOLS_BLENDMODE_SCREEN, PX_QSTR_Screen);
// Gives scripts access to the members as attributes of BlendMode. A new mode needs both an
// ENUM_MEMBER object and a row here, or it exists in C but cannot be reached by name.
static const px_rom_map_elem_t blendmode_locals_table[] = {
    {PX_ROM_QSTR(PX_QSTR_Normal), PX_ROM_PTR(&blendmode_normal_obj)},
    {PX_ROM_QSTR(PX_QSTR_Screen), PX_ROM_PTR(&blendmode_screen_obj)},
};
static PX_DEFINE_CONST_DICT(blendmode_locals_dict, blendmode_locals_table);
// Shared by both enum types. It only adds the module name to what enum_member_print is given, so
// an enum type belonging to another module could not reuse it unchanged.
static void bitmaptools_enum_print(const px_print_t *print, px_obj_t self_in, px_print_kind_t kind) {
    enum_member_print(print, self_in, PX_QSTR_bitmaptools);
}
// Closes the loop opened by the extern declarations, so it has to follow the dictionary. There is
// no constructor slot here: the members are the statically built objects above.
PX_DEFINE_CONST_OBJ_TYPE(bitmaptools_blendmode_type, PX_QSTR_BlendMode, PX_TYPE_FLAG_NONE,
    print, bitmaptools_enum_print,
    locals_dict, (px_obj_dict_t *)&blendmode_locals_dict);

// Same pattern as the blend modes. The Atkinson object doubles as the default algorithm in dither,
// where its address is placed in a constant argument table, so it must be a static object.
ENUM_MEMBER(bitmaptools_ditheralgorithm_type, dither_atkinson_obj, DITHER_ALGO_ATKINSON, PX_QSTR_Atkinson);
ENUM_MEMBER(bitmaptools_ditheralgorithm_type, dither_fs_obj, DITHER_ALGO_FLOYD_STENBERG, PX_QSTR_FloydStenberg);
static const px_rom_map_elem_t ditheralgorithm_locals_table[] = {
    {PX_ROM_QSTR(PX_QSTR_Atkinson), PX_ROM_PTR(&dither_atkinson_obj)},
    {PX_ROM_QSTR(PX_QSTR_FloydStenberg), PX_ROM_PTR(&dither_fs_obj)},
};
static PX_DEFINE_CONST_DICT(ditheralgorithm_locals_dict, ditheralgorithm_locals_table);
PX_DEFINE_CONST_OBJ_TYPE(bitmaptools_ditheralgorithm_type, PX_QSTR_DitherAlgorithm, PX_TYPE_FLAG_NONE,
    print, bitmaptools_enum_print,
    locals_dict, (px_obj_dict_t *)&ditheralgorithm_locals_dict);

// Entry check for bitmap arguments. The type test has to come first, because the cast and the
// deinited test are meaningful only on a real bitmap object; name is the argument that the type
// error reports. The returned pointer refers to the caller's object, not to a copy.
static displayio_bitmap_t *bitmap_arg(px_obj_t obj, qstr name) {
    displayio_bitmap_t *b = (displayio_bitmap_t *)PX_OBJ_TO_PTR(px_arg_validate_type(obj, &displayio_bitmap_type, name));
    // A deinitialised bitmap still passes the type test, so it needs its own rejection before code
    // reads its dimensions or pixels.
    if (common_hal_displayio_bitmap_deinited(b)) {
        raise_deinited_error();
    }
    return b;
}

// A value a bitmap can hold, compared unsigned (so negatives fail); every
// 32-bit value fits a 32-bit bitmap.
static uint32_t value_arg(displayio_bitmap_t *b, px_obj_t obj, px_rom_error_text_t msg) {
    // The conversion happens here rather than in the argument parser, which is why callers declare
    // their value argument as an object.
    px_int_t v = px_obj_get_int(obj);
    // For an 8-bit bitmap the limit is 1 << 8 = 256: 255 passes, 256 fails, and -1 becomes
    // 4294967295 and fails as well. The width test must stay in front, since shifting a 32-bit 1
    // by 32 places is undefined in C++.
    if (b->bits_per_value < 32 && (uint32_t)v >= (1u << b->bits_per_value)) {
        px_raise_ValueError(msg);
    }
    return (uint32_t)v;
}

// x1/x2 (or y1/y2) against a limit: 0 <= x1 <= limit, x1 <= x2 <= limit, None meaning the limit.
static void coord_range_pair(const px_arg_val_t *v1, const px_arg_val_t *v2, int limit, qstr n1, qstr n2, int16_t *a, int16_t *b) {
    // The first coordinate gets no None handling; its default of 0 comes from the callers'
    // argument tables. The limit itself is accepted, because the pair describes a half-open span
    // whose end may sit on the bitmap edge.
    px_int_t first = px_arg_validate_int_range(px_arg_validate_type_int(v1->u_obj, n1), 0, limit, n1);
    px_int_t second = limit;
    if (v2->u_obj != px_const_none) {
        // Using first as the lower bound guarantees second - first is never negative, which
        // arrayblit relies on when it multiplies the two spans as unsigned sizes. With a limit of
        // 10, (3, None) gives 3 and 10, (3, 3) gives an empty span, and (3, 2) is rejected.
        second = px_arg_validate_int_range(px_arg_validate_type_int(v2->u_obj, n2), first, limit, n2);
    }
    *a = (int16_t)first;
    *b = (int16_t)second;
}

// Saturates instead of letting the narrowing cast wrap. A coordinate of 40000 becomes 32767, still
// far to the right, whereas a bare cast would typically give -25536 and move it to the opposite
// side.
static int16_t clamp16(px_int_t v) {
    return (int16_t)(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

// Fills a rectangle given by two corners. Unlike blit, it does not reject corners outside the
// bitmap: they are only saturated to 16 bits and passed on, so the common_hal function receives
// coordinates that may be negative or beyond the edge.
static px_obj_t bitmaptools_fill_region(size_t n_args, const px_obj_t *pos_args, px_map_t *kw_args) {
    // These indices must stay in the same order as the rows of allowed, because the parser fills
    // a[i] from allowed[i]. Inserting a row without its index would silently shift the later
    // arguments. The other entry points depend on the same pairing.
    enum { ARG_dest, ARG_x1, ARG_y1, ARG_x2, ARG_y2, ARG_value };
    // The flag in a row decides which union field is valid after parsing: PX_ARG_INT fills u_int
    // and PX_ARG_OBJ fills u_obj. Changing a flag means changing the reads below as well.
    static const px_arg_t allowed[] = {
        {PX_QSTR_dest_bitmap, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_x1, PX_ARG_REQUIRED | PX_ARG_INT, {.u_int = 0}},
        {PX_QSTR_y1, PX_ARG_REQUIRED | PX_ARG_INT, {.u_int = 0}},
        {PX_QSTR_x2, PX_ARG_REQUIRED | PX_ARG_INT, {.u_int = 0}},
        {PX_QSTR_y2, PX_ARG_REQUIRED | PX_ARG_INT, {.u_int = 0}},
        {PX_QSTR_value, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
    };
    px_arg_val_t a[PX_ARRAY_SIZE(allowed)];
    px_arg_parse_all(n_args, pos_args, kw_args, PX_ARRAY_SIZE(allowed), allowed, a);
    displayio_bitmap_t *dest = bitmap_arg(a[ARG_dest].u_obj, PX_QSTR_dest_bitmap);
    // Needs the resolved bitmap, since the permitted range depends on its bits_per_value.
    uint32_t value = value_arg(dest, a[ARG_value].u_obj, PX_ERROR_TEXT("out of range of target"));
    displayio_bitmap_check_writable(dest);
    common_hal_bitmaptools_fill_region(dest, clamp16(a[ARG_x1].u_int), clamp16(a[ARG_y1].u_int),
        clamp16(a[ARG_x2].u_int), clamp16(a[ARG_y2].u_int), value);
    return px_const_none;
}
// The minimum of 0 positional arguments lets callers pass even required ones by keyword. Missing
// arguments are caught by PX_ARG_REQUIRED during parsing, not by this count.
static PX_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_fill_region_obj, 0, bitmaptools_fill_region);

// Starts a fill from one seed pixel. The optional replaced_color_value selects which value may be
// overwritten; when it is omitted, the sentinel INT32_MAX travels through to the common_hal
// function unchanged.
static px_obj_t bitmaptools_boundary_fill(size_t n_args, const px_obj_t *pos_args, px_map_t *kw_args) {
    enum { ARG_dest, ARG_x, ARG_y, ARG_fill, ARG_replaced };
    static const px_arg_t allowed[] = {
        {PX_QSTR_dest_bitmap, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_x, PX_ARG_REQUIRED | PX_ARG_INT, {.u_int = 0}},
        {PX_QSTR_y, PX_ARG_REQUIRED | PX_ARG_INT, {.u_int = 0}},
        {PX_QSTR_fill_color_value, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_replaced_color_value, PX_ARG_INT, {.u_int = INT32_MAX}},
    };
    px_arg_val_t a[PX_ARRAY_SIZE(allowed)];
    px_arg_parse_all(n_args, pos_args, kw_args, PX_ARRAY_SIZE(allowed), allowed, a);
    displayio_bitmap_t *dest = bitmap_arg(a[ARG_dest].u_obj, PX_QSTR_dest_bitmap);
    uint32_t fill = value_arg(dest, a[ARG_fill].u_obj, PX_ERROR_TEXT("value out of range of target"));
    uint32_t replaced = (uint32_t)a[ARG_replaced].u_int;
    // The sentinel must bypass value_arg, because 2147483647 is out of range for bitmaps of, say,
    // 8 bits and the default call would raise. A caller who passes exactly that number gets the
    // same behaviour as leaving the argument out.
    if (replaced != INT32_MAX) {
        // The parsed integer is boxed again so that value_arg can apply the same range rule as for
        // the fill value, with a message that names the background value.
        replaced = value_arg(dest, px_obj_new_int(a[ARG_replaced].u_int), PX_ERROR_TEXT("background value out of range of target"));
    }
    px_int_t x = a[ARG_x].u_int, y = a[ARG_y].u_int;
    // The seed has to be an actual pixel, so here the width and height themselves are excluded.
    // Clamping would be wrong for a seed: it would start the fill from a different pixel than the
    // one requested.
    if (x < 0 || x >= dest->width || y < 0 || y >= dest->height) {
        px_raise_ValueError(PX_ERROR_TEXT("out of range of target"));
    }
    displayio_bitmap_check_writable(dest);
    common_hal_bitmaptools_boundary_fill(dest, (int16_t)x, (int16_t)y, fill, replaced);
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_boundary_fill_obj, 0, bitmaptools_boundary_fill);

// Endpoints may lie off the bitmap, so they are saturated rather than rejected; only the pixel
// value is range-checked against the destination.
static px_obj_t bitmaptools_draw_line(size_t n_args, const px_obj_t *pos_args, px_map_t *kw_args) {
    enum { ARG_dest, ARG_x1, ARG_y1, ARG_x2, ARG_y2, ARG_value };
    static const px_arg_t allowed[] = {
        {PX_QSTR_dest_bitmap, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_x1, PX_ARG_REQUIRED | PX_ARG_INT, {.u_int = 0}},
        {PX_QSTR_y1, PX_ARG_REQUIRED | PX_ARG_INT, {.u_int = 0}},
        {PX_QSTR_x2, PX_ARG_REQUIRED | PX_ARG_INT, {.u_int = 0}},
        {PX_QSTR_y2, PX_ARG_REQUIRED | PX_ARG_INT, {.u_int = 0}},
        {PX_QSTR_value, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
    };
    px_arg_val_t a[PX_ARRAY_SIZE(allowed)];
    px_arg_parse_all(n_args, pos_args, kw_args, PX_ARRAY_SIZE(allowed), allowed, a);
    displayio_bitmap_t *dest = bitmap_arg(a[ARG_dest].u_obj, PX_QSTR_dest_bitmap);
    uint32_t value = value_arg(dest, a[ARG_value].u_obj, PX_ERROR_TEXT("out of range of target"));
    displayio_bitmap_check_writable(dest);
    common_hal_bitmaptools_draw_line(dest, clamp16(a[ARG_x1].u_int), clamp16(a[ARG_y1].u_int),
        clamp16(a[ARG_x2].u_int), clamp16(a[ARG_y2].u_int), value);
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_draw_line_obj, 0, bitmaptools_draw_line);

// Takes the vertices as two parallel buffers, one of x and one of y coordinates, and passes the
// raw memory on without copying it here. Element size and point count are derived from the
// buffers, and close defaults to true.
static px_obj_t bitmaptools_draw_polygon(size_t n_args, const px_obj_t *pos_args, px_map_t *kw_args) {
    enum { ARG_dest, ARG_xs, ARG_ys, ARG_value, ARG_close };
    static const px_arg_t allowed[] = {
        {PX_QSTR_dest_bitmap, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_xs, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_ys, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_value, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_close, PX_ARG_BOOL, {.u_bool = true}},
    };
    px_arg_val_t a[PX_ARRAY_SIZE(allowed)];
    px_arg_parse_all(n_args, pos_args, kw_args, PX_ARRAY_SIZE(allowed), allowed, a);
    displayio_bitmap_t *dest = bitmap_arg(a[ARG_dest].u_obj, PX_QSTR_dest_bitmap);
    px_buffer_info_t xs, ys;
    px_get_buffer_raise(a[ARG_xs].u_obj, &xs, PX_BUFFER_READ);
    px_get_buffer_raise(a[ARG_ys].u_obj, &ys, PX_BUFFER_READ);
    // The '@' asks for native sizes, matching how an array object stores its elements in memory.
    size_t xsize = px_binary_get_size('@', xs.typecode, NULL);
    size_t ysize = px_binary_get_size('@', ys.typecode, NULL);
    // Only one element size is handed to the drawing function, so both buffers must use the same
    // width; otherwise one of them would be read with the wrong stride.
    if (xsize != ysize) {
        px_raise_ValueError(PX_ERROR_TEXT("Coordinate arrays types have different sizes"));
    }
    // Buffer lengths are in bytes, so they are divided by the element size to get points. Two
    // arrays of 2-byte elements with 8 bytes each give 4 vertices; 8 bytes against 6 is 4 against
    // 3 and raises.
    if (xs.len / xsize != ys.len / ysize) {
        px_raise_ValueError(PX_ERROR_TEXT("Coordinate arrays have different lengths"));
    }
    uint32_t value = value_arg(dest, a[ARG_value].u_obj, PX_ERROR_TEXT("out of range of target"));
    displayio_bitmap_check_writable(dest);
    common_hal_bitmaptools_draw_polygon(dest, xs.buf, ys.buf, xs.len / xsize, (int)xsize, value, a[ARG_close].u_bool);
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_draw_polygon_obj, 0, bitmaptools_draw_polygon);

static px_obj_t bitmaptools_draw_circle(size_t n_args, const px_obj_t *pos_args, px_map_t *kw_args) {
    enum { ARG_dest, ARG_x, ARG_y, ARG_radius, ARG_value };
    static const px_arg_t allowed[] = {
        {PX_QSTR_dest_bitmap, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_x, PX_ARG_REQUIRED | PX_ARG_INT, {.u_int = 0}},
        {PX_QSTR_y, PX_ARG_REQUIRED | PX_ARG_INT, {.u_int = 0}},
        {PX_QSTR_radius, PX_ARG_REQUIRED | PX_ARG_INT, {.u_int = 0}},
        {PX_QSTR_value, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
    };
    px_arg_val_t a[PX_ARRAY_SIZE(allowed)];
    px_arg_parse_all(n_args, pos_args, kw_args, PX_ARRAY_SIZE(allowed), allowed, a);
    displayio_bitmap_t *dest = bitmap_arg(a[ARG_dest].u_obj, PX_QSTR_dest_bitmap);
    uint32_t value = value_arg(dest, a[ARG_value].u_obj, PX_ERROR_TEXT("out of range of target"));
    // Stricter than the line and polygon calls: a centre outside the range raises instead of being
    // saturated. The bounds are inclusive, so a centre equal to the width or height is accepted.
    px_int_t x = px_arg_validate_int_range(a[ARG_x].u_int, 0, dest->width, PX_QSTR_x);
    px_int_t y = px_arg_validate_int_range(a[ARG_y].u_int, 0, dest->height, PX_QSTR_y);
    // The upper bound is the largest int16_t, which keeps the narrowing cast in the call below
    // from changing the radius.
    px_int_t r = px_arg_validate_int_range(a[ARG_radius].u_int, 0, 32767, PX_QSTR_radius);
    displayio_bitmap_check_writable(dest);
    common_hal_bitmaptools_draw_circle(dest, (int16_t)x, (int16_t)y, (int16_t)r, value);
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_draw_circle_obj, 0, bitmaptools_draw_circle);

// Returns true when the argument is None, that is, when there is no value; the sense is easy to
// invert by mistake. In that case *v is left untouched, so callers initialise it to 0. Values are
// truncated to 32 bits instead of range-checked: -1 becomes 0xffffffff.
static bool optional_value(px_obj_t obj, uint32_t *v) {
    if (obj == px_const_none) {
        return true;
    }
    *v = (uint32_t)px_obj_get_int_truncated(obj);
    return false;
}

// Copies a source rectangle to position x, y in the destination. The two sides are checked against
// different bitmaps: x and y against dest, the rectangle against source. Nothing here requires the
// copied area to fit in the destination.
static px_obj_t bitmaptools_blit(size_t n_args, const px_obj_t *pos_args, px_map_t *kw_args) {
    enum { ARG_dest, ARG_source, ARG_x, ARG_y, ARG_x1, ARG_y1, ARG_x2, ARG_y2, ARG_skip_source, ARG_skip_dest };
    // The defaults select the whole source: x1 and y1 start at 0, and None for x2 and y2 is
    // resolved to the source width and height in coord_range_pair.
    static const px_arg_t allowed[] = {
        {PX_QSTR_dest_bitmap, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_source_bitmap, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_x, PX_ARG_REQUIRED | PX_ARG_INT, {.u_int = 0}},
        {PX_QSTR_y, PX_ARG_REQUIRED | PX_ARG_INT, {.u_int = 0}},
        {PX_QSTR_x1, PX_ARG_OBJ, {.u_obj = PX_OBJ_NEW_SMALL_INT(0)}},
        {PX_QSTR_y1, PX_ARG_OBJ, {.u_obj = PX_OBJ_NEW_SMALL_INT(0)}},
        {PX_QSTR_x2, PX_ARG_OBJ, {.u_rom_obj = PX_ROM_NONE}},
        {PX_QSTR_y2, PX_ARG_OBJ, {.u_rom_obj = PX_ROM_NONE}},
        {PX_QSTR_skip_source_index, PX_ARG_OBJ | PX_ARG_KW_ONLY, {.u_rom_obj = PX_ROM_NONE}},
        {PX_QSTR_skip_dest_index, PX_ARG_OBJ | PX_ARG_KW_ONLY, {.u_rom_obj = PX_ROM_NONE}},
    };
    px_arg_val_t a[PX_ARRAY_SIZE(allowed)];
    px_arg_parse_all(n_args, pos_args, kw_args, PX_ARRAY_SIZE(allowed), allowed, a);
    displayio_bitmap_t *dest = bitmap_arg(a[ARG_dest].u_obj, PX_QSTR_dest_bitmap);
    displayio_bitmap_t *source = bitmap_arg(a[ARG_source].u_obj, PX_QSTR_source_bitmap);
    px_int_t x = px_arg_validate_int_range(a[ARG_x].u_int, 0, dest->width, PX_QSTR_x);
    px_int_t y = px_arg_validate_int_range(a[ARG_y].u_int, 0, dest->height, PX_QSTR_y);
    int16_t x1, x2, y1, y2;
    coord_range_pair(&a[ARG_x1], &a[ARG_x2], source->width, PX_QSTR_x1, PX_QSTR_x2, &x1, &x2);
    coord_range_pair(&a[ARG_y1], &a[ARG_y2], source->height, PX_QSTR_y1, PX_QSTR_y2, &y1, &y2);
    // A wider source could hold values that the destination cannot store. Copying 8-bit pixels
    // into a 4-bit bitmap is refused even if the actual values are small, because only the depths
    // are compared; a 4-bit source into an 8-bit bitmap is fine.
    if (dest->bits_per_value < source->bits_per_value) {
        px_raise_ValueError(PX_ERROR_TEXT("source palette too large"));
    }
    uint32_t skip_s = 0, skip_d = 0;
    // The flag is kept beside the value because 0 is a legitimate index to skip, so the number
    // alone could not express "skip nothing".
    bool skip_s_none = optional_value(a[ARG_skip_source].u_obj, &skip_s);
    bool skip_d_none = optional_value(a[ARG_skip_dest].u_obj, &skip_d);
    displayio_bitmap_check_writable(dest);
    common_hal_bitmaptools_blit(dest, source, (int16_t)x, (int16_t)y, x1, y1, x2, y2, skip_s, skip_s_none, skip_d, skip_d_none);
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_blit_obj, 0, bitmaptools_blit);

// Writes elements from a flat buffer into a rectangle of the bitmap. Here the rectangle is a
// destination area, so its limits come from the bitmap being written.
static px_obj_t bitmaptools_arrayblit(size_t n_args, const px_obj_t *pos_args, px_map_t *kw_args) {
    enum { ARG_bitmap, ARG_data, ARG_x1, ARG_y1, ARG_x2, ARG_y2, ARG_skip_index };
    static const px_arg_t allowed[] = {
        {PX_QSTR_bitmap, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_data, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_x1, PX_ARG_OBJ, {.u_obj = PX_OBJ_NEW_SMALL_INT(0)}},
        {PX_QSTR_y1, PX_ARG_OBJ, {.u_obj = PX_OBJ_NEW_SMALL_INT(0)}},
        {PX_QSTR_x2, PX_ARG_OBJ, {.u_rom_obj = PX_ROM_NONE}},
        {PX_QSTR_y2, PX_ARG_OBJ, {.u_rom_obj = PX_ROM_NONE}},
        {PX_QSTR_skip_index, PX_ARG_OBJ, {.u_rom_obj = PX_ROM_NONE}},
    };
    px_arg_val_t a[PX_ARRAY_SIZE(allowed)];
    px_arg_parse_all(n_args, pos_args, kw_args, PX_ARRAY_SIZE(allowed), allowed, a);
    displayio_bitmap_t *bitmap = bitmap_arg(a[ARG_bitmap].u_obj, PX_QSTR_bitmap);
    px_buffer_info_t data;
    px_get_buffer_raise(a[ARG_data].u_obj, &data, PX_BUFFER_READ);
    int16_t x1, x2, y1, y2;
    coord_range_pair(&a[ARG_x1], &a[ARG_x2], bitmap->width, PX_QSTR_x1, PX_QSTR_x2, &x1, &x2);
    coord_range_pair(&a[ARG_y1], &a[ARG_y2], bitmap->height, PX_QSTR_y1, PX_QSTR_y2, &y1, &y2);
    size_t element_size = px_binary_get_size('@', data.typecode, NULL);
    // Both differences are non-negative thanks to coord_range_pair, so the casts to size_t cannot
    // turn a negative span into a huge count. For x 2 to 6 and y 1 to 4 this needs 4 * 3 = 12
    // elements.
    size_t needed = (size_t)(x2 - x1) * (size_t)(y2 - y1);
    // Compares whole elements, not bytes: 20 bytes of 2-byte data are only 10 elements and fail a
    // need for 12. A longer buffer is accepted, and an empty rectangle needs no data at all.
    if (data.len / element_size < needed) {
        px_raise_IndexError(PX_ERROR_TEXT("index out of range"));
    }
    uint32_t skip = 0;
    bool skip_none = optional_value(a[ARG_skip_index].u_obj, &skip);
    displayio_bitmap_check_writable(bitmap);
    // This function takes a "skip enabled" flag before the index, so the None result is negated.
    // The blit and rotozoom calls take the index first and the None flag unnegated.
    common_hal_bitmaptools_arrayblit(bitmap, data.buf, (int)element_size, x1, y1, x2, y2, !skip_none, skip);
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_arrayblit_obj, 0, bitmaptools_arrayblit);

static px_obj_t bitmaptools_replace_color(size_t n_args, const px_obj_t *pos_args, px_map_t *kw_args) {
    enum { ARG_bitmap, ARG_old, ARG_new };
    static const px_arg_t allowed[] = {
        {PX_QSTR_bitmap, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_old_color, PX_ARG_REQUIRED | PX_ARG_INT, {.u_int = 0}},
        {PX_QSTR_new_color, PX_ARG_REQUIRED | PX_ARG_INT, {.u_int = 0}},
    };
    px_arg_val_t a[PX_ARRAY_SIZE(allowed)];
    px_arg_parse_all(n_args, pos_args, kw_args, PX_ARRAY_SIZE(allowed), allowed, a);
    displayio_bitmap_t *bitmap = bitmap_arg(a[ARG_bitmap].u_obj, PX_QSTR_bitmap);
    // The 32-bit case is split off to avoid an undefined shift by 32. The loop below tests the
    // depth again, so at 32 bits the limit is not consulted and 0xffffffff stays a usable colour.
    uint32_t limit = bitmap->bits_per_value >= 32 ? 0xffffffffu : (1u << bitmap->bits_per_value);
    // Walks the argument indices directly, which works only while ARG_old and ARG_new are adjacent
    // and both rows are PX_ARG_INT. The cast makes negative colours large, so they fail below 32
    // bits.
    for (int i = ARG_old; i <= ARG_new; i++) {
        if (bitmap->bits_per_value < 32 && (uint32_t)a[i].u_int >= limit) {
            px_raise_ValueError_varg(PX_ERROR_TEXT("%q out of range"), (qstr)PX_QSTR_color);
        }
    }
    displayio_bitmap_check_writable(bitmap);
    common_hal_bitmaptools_replace_color(bitmap, (uint32_t)a[ARG_old].u_int, (uint32_t)a[ARG_new].u_int);
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_replace_color_obj, 0, bitmaptools_replace_color);

// Loads pixel data from a stream into the bitmap. The checks cover the two layout numbers and
// their combination; the three booleans are passed on as they are.
static px_obj_t bitmaptools_readinto(size_t n_args, const px_obj_t *pos_args, px_map_t *kw_args) {
    enum { ARG_bitmap, ARG_file, ARG_bits, ARG_element_size, ARG_reverse, ARG_swap, ARG_reverse_rows };
    static const px_arg_t allowed[] = {
        {PX_QSTR_bitmap, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_file, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_bits_per_pixel, PX_ARG_REQUIRED | PX_ARG_INT, {.u_int = 0}},
        {PX_QSTR_element_size, PX_ARG_INT, {.u_int = 1}},
        {PX_QSTR_reverse_pixels_in_element, PX_ARG_BOOL, {.u_bool = false}},
        {PX_QSTR_swap_bytes_in_element, PX_ARG_BOOL, {.u_bool = false}},
        {PX_QSTR_reverse_rows, PX_ARG_BOOL, {.u_bool = false}},
    };
    px_arg_val_t a[PX_ARRAY_SIZE(allowed)];
    px_arg_parse_all(n_args, pos_args, kw_args, PX_ARRAY_SIZE(allowed), allowed, a);
    displayio_bitmap_t *bitmap = bitmap_arg(a[ARG_bitmap].u_obj, PX_QSTR_bitmap);
    px_int_t es = a[ARG_element_size].u_int;
    if (es != 1 && es != 2 && es != 4) {
        px_raise_ValueError_varg(PX_ERROR_TEXT("invalid element_size %d, must be, 1, 2, or 4"), (int)es);
    }
    px_int_t bpp = a[ARG_bits].u_int;
    if (bpp != 1 && bpp != 2 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) {
        px_raise_ValueError_varg(PX_ERROR_TEXT("invalid bits_per_pixel %d, must be, 1, 2, 4, 8, 16, 24, or 32"), (int)bpp);
    }
    // Pixels of 8 bits or fewer work with any element size. A 16-bit pixel needs elements of 2 or
    // 4 bytes and a 32-bit pixel needs 4, as a pixel may not be larger than its element. 24 bits
    // fits none of the element sizes evenly, so it is accepted only with single bytes.
    if ((bpp == 24 && es != 1) || (bpp > 8 && bpp != 24 && bpp > es * 8)) {
        px_raise_ValueError_varg(PX_ERROR_TEXT("invalid element size %d for bits_per_pixel %d\n"), (int)es, (int)bpp);
    }
    // Called only for its check that the object is a readable stream; the result is dropped and
    // the object itself is passed on. Doing this first reports a bad file argument before the load
    // begins.
    px_get_stream_raise(a[ARG_file].u_obj, PX_STREAM_OP_READ);
    displayio_bitmap_check_writable(bitmap);
    common_hal_bitmaptools_readinto(bitmap, a[ARG_file].u_obj, (int)es, (int)bpp, a[ARG_reverse].u_bool,
        a[ARG_swap].u_bool, a[ARG_reverse_rows].u_bool);
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_readinto_obj, 0, bitmaptools_readinto);

// A clip point: None keeps the default; else exactly two ints.
static void clip_point(px_obj_t obj, int16_t *x, int16_t *y) {
    // Returning early leaves *x and *y as they were, so callers must store the default corner in
    // them beforehand.
    if (obj == px_const_none) {
        return;
    }
    // Catches values such as small integers, which are not heap objects and cannot be a sequence,
    // with a message that says what is expected. Other objects go on to the unpacking step.
    if (!px_obj_is_obj(obj)) {
        px_raise_ValueError(PX_ERROR_TEXT("clip point must be (x,y) tuple"));
    }
    px_obj_t items[2];
    // Raises unless the sequence has exactly two items. For (3, 7) the array holds 7 then 3, which
    // is why x is read from items[1].
    px_unpack_sequence(obj, 2, items);
    // unpacked in reverse order
    *x = clamp16(px_obj_get_int(items[1]));
    *y = clamp16(px_obj_get_int(items[0]));
}

// Normalises one axis of a clip rectangle, so a caller may give any two opposite corners. Swapping
// comes before limiting: with a limit of 100, the pair 120 and -5 becomes -5 and 120, then 0 and
// 100. A span entirely past the edge, such as 120 to 150, collapses to 100 and 100, which is
// empty.
static void order_clip(int16_t *a, int16_t *b, int limit) {
    if (*a > *b) {
        int16_t t = *a;
        *a = *b;
        *b = t;
    }
    *a = (int16_t)(*a < 0 ? 0 : *a > limit ? limit : *a);
    *b = (int16_t)(*b < 0 ? 0 : *b > limit ? limit : *b);
}

// Prepares a rotated and scaled copy. Unset anchor points default to the bitmap centres, unset
// clip corners to the full bitmap, the angle to 0 and the scale to 1, so a call with just two
// bitmaps is complete.
static px_obj_t bitmaptools_rotozoom(size_t n_args, const px_obj_t *pos_args, px_map_t *kw_args) {
    enum { ARG_dest, ARG_source, ARG_ox, ARG_oy, ARG_dc0, ARG_dc1, ARG_px, ARG_py, ARG_sc0, ARG_sc1, ARG_angle, ARG_scale, ARG_skip };
    static const px_arg_t allowed[] = {
        {PX_QSTR_dest_bitmap, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_source_bitmap, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_ox, PX_ARG_OBJ | PX_ARG_KW_ONLY, {.u_rom_obj = PX_ROM_NONE}},
        {PX_QSTR_oy, PX_ARG_OBJ | PX_ARG_KW_ONLY, {.u_rom_obj = PX_ROM_NONE}},
        {PX_QSTR_dest_clip0, PX_ARG_OBJ | PX_ARG_KW_ONLY, {.u_rom_obj = PX_ROM_NONE}},
        {PX_QSTR_dest_clip1, PX_ARG_OBJ | PX_ARG_KW_ONLY, {.u_rom_obj = PX_ROM_NONE}},
        {PX_QSTR_px, PX_ARG_OBJ | PX_ARG_KW_ONLY, {.u_rom_obj = PX_ROM_NONE}},
        {PX_QSTR_py, PX_ARG_OBJ | PX_ARG_KW_ONLY, {.u_rom_obj = PX_ROM_NONE}},
        {PX_QSTR_source_clip0, PX_ARG_OBJ | PX_ARG_KW_ONLY, {.u_rom_obj = PX_ROM_NONE}},
        {PX_QSTR_source_clip1, PX_ARG_OBJ | PX_ARG_KW_ONLY, {.u_rom_obj = PX_ROM_NONE}},
        {PX_QSTR_angle, PX_ARG_OBJ | PX_ARG_KW_ONLY, {.u_rom_obj = PX_ROM_NONE}},
        {PX_QSTR_scale, PX_ARG_OBJ | PX_ARG_KW_ONLY, {.u_rom_obj = PX_ROM_NONE}},
        {PX_QSTR_skip_index, PX_ARG_OBJ | PX_ARG_KW_ONLY, {.u_rom_obj = PX_ROM_NONE}},
    };
    px_arg_val_t a[PX_ARRAY_SIZE(allowed)];
    px_arg_parse_all(n_args, pos_args, kw_args, PX_ARRAY_SIZE(allowed), allowed, a);
    displayio_bitmap_t *dest = bitmap_arg(a[ARG_dest].u_obj, PX_QSTR_dest_bitmap);
    displayio_bitmap_t *source = bitmap_arg(a[ARG_source].u_obj, PX_QSTR_source_bitmap);
    if (dest->bits_per_value < source->bits_per_value) {
        px_raise_ValueError(PX_ERROR_TEXT("source palette too large"));
    }
    // Supplies the default for None and saturates explicit values. The anchors are not limited to
    // the bitmap, so ox or px may lie outside it; with a width of 101 the default is 50, as the
    // division rounds down.
    auto int_or = [](px_obj_t o, int16_t d) { return o == px_const_none ? d : clamp16(px_obj_get_int(o)); };
    int16_t ox = int_or(a[ARG_ox].u_obj, (int16_t)(dest->width / 2));
    int16_t oy = int_or(a[ARG_oy].u_obj, (int16_t)(dest->height / 2));
    int16_t px = int_or(a[ARG_px].u_obj, (int16_t)(source->width / 2));
    int16_t py = int_or(a[ARG_py].u_obj, (int16_t)(source->height / 2));
    // The clip rectangle starts as the whole destination, and clip_point overwrites only the
    // corners that were given. Ordering has to wait until both corners are known, because a swap
    // mixes coordinates from the two points.
    int16_t dc0x = 0, dc0y = 0, dc1x = (int16_t)dest->width, dc1y = (int16_t)dest->height;
    clip_point(a[ARG_dc0].u_obj, &dc0x, &dc0y);
    clip_point(a[ARG_dc1].u_obj, &dc1x, &dc1y);
    order_clip(&dc0x, &dc1x, dest->width);
    order_clip(&dc0y, &dc1y, dest->height);
    int16_t sc0x = 0, sc0y = 0, sc1x = (int16_t)source->width, sc1y = (int16_t)source->height;
    clip_point(a[ARG_sc0].u_obj, &sc0x, &sc0y);
    clip_point(a[ARG_sc1].u_obj, &sc1x, &sc1y);
    order_clip(&sc0x, &sc1x, source->width);
    order_clip(&sc0y, &sc1y, source->height);
    float angle = a[ARG_angle].u_obj == px_const_none ? 0.0f : (float)px_obj_get_float(a[ARG_angle].u_obj);
    float scale = a[ARG_scale].u_obj == px_const_none ? 1.0f : (float)px_obj_get_float(a[ARG_scale].u_obj);
    // A negative scale becomes 1; zero (or a NaN) has no inverse mapping.
    if (scale < 0 || !(scale == scale)) {
        scale = 1.0f;
    }
    // After the replacement above, what still raises is a scale of zero, a scale of positive
    // infinity, or an angle that is infinite or NaN. The message names scale in the angle case
    // too.
    if (scale == 0.0f || !std::isfinite(angle) || !std::isfinite(scale)) {
        px_raise_ValueError_varg(PX_ERROR_TEXT("%q must be a finite number > 0"), (qstr)PX_QSTR_scale);
    }
    uint32_t skip = 0;
    bool skip_none = optional_value(a[ARG_skip].u_obj, &skip);
    displayio_bitmap_check_writable(dest);
    common_hal_bitmaptools_rotozoom(dest, ox, oy, dc0x, dc0y, dc1x, dc1y, source, px, py, sc0x, sc0y, sc1x, sc1y,
        angle, scale, skip, skip_none);
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_rotozoom_obj, 0, bitmaptools_rotozoom);

// Groups the four 16-bit layouts, covering both channel orders and both byte orders. Alphablend
// and dither share it, so adding a colorspace here widens what both accept.
static bool is_565(int cs) {
    return cs == DISPLAYIO_COLORSPACE_RGB565 || cs == DISPLAYIO_COLORSPACE_RGB565_SWAPPED ||
           cs == DISPLAYIO_COLORSPACE_BGR565 || cs == DISPLAYIO_COLORSPACE_BGR565_SWAPPED;
}

// Blends two bitmaps into a third. Pixel position and format must correspond one to one, so all
// three bitmaps need equal width, height and depth; no conversion or offset is offered.
static px_obj_t bitmaptools_alphablend(size_t n_args, const px_obj_t *pos_args, px_map_t *kw_args) {
    enum { ARG_dest, ARG_s1, ARG_s2, ARG_cs, ARG_f1, ARG_f2, ARG_mode, ARG_skip1, ARG_skip2 };
    static const px_arg_t allowed[] = {
        {PX_QSTR_dest_bitmap, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_source_bitmap_1, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_source_bitmap_2, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_colorspace, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_factor_1, PX_ARG_OBJ, {.u_rom_obj = PX_ROM_NONE}},
        {PX_QSTR_factor_2, PX_ARG_OBJ, {.u_rom_obj = PX_ROM_NONE}},
        {PX_QSTR_blendmode, PX_ARG_OBJ | PX_ARG_KW_ONLY, {.u_rom_obj = PX_ROM_PTR(&blendmode_normal_obj)}},
        {PX_QSTR_skip_source1_index, PX_ARG_OBJ | PX_ARG_KW_ONLY, {.u_rom_obj = PX_ROM_NONE}},
        {PX_QSTR_skip_source2_index, PX_ARG_OBJ | PX_ARG_KW_ONLY, {.u_rom_obj = PX_ROM_NONE}},
    };
    px_arg_val_t a[PX_ARRAY_SIZE(allowed)];
    px_arg_parse_all(n_args, pos_args, kw_args, PX_ARRAY_SIZE(allowed), allowed, a);
    displayio_bitmap_t *dest = bitmap_arg(a[ARG_dest].u_obj, PX_QSTR_dest_bitmap);
    displayio_bitmap_t *s1 = bitmap_arg(a[ARG_s1].u_obj, PX_QSTR_source_bitmap_1);
    displayio_bitmap_t *s2 = bitmap_arg(a[ARG_s2].u_obj, PX_QSTR_source_bitmap_2);
    int cs = displayio_colorspace_get_value(a[ARG_cs].u_obj, PX_QSTR_colorspace);
    if (dest->width != s1->width || dest->width != s2->width || dest->height != s1->height ||
        dest->height != s2->height || dest->bits_per_value != s1->bits_per_value || dest->bits_per_value != s2->bits_per_value) {
        px_raise_ValueError(PX_ERROR_TEXT("Bitmap size and bits per value must match"));
    }
    // The colorspace fixes the depth: L8 requires 8 bits and the 565 family requires 16. A 565
    // colorspace on an 8-bit bitmap therefore ends in the "Unsupported colorspace" branch,
    // although the colorspace itself is known.
    if (cs == DISPLAYIO_COLORSPACE_L8) {
        if (dest->bits_per_value != 8) {
            px_raise_ValueError(PX_ERROR_TEXT("For L8 colorspace, input bitmap must have 8 bits per pixel"));
        }
    } else if (!is_565(cs) || dest->bits_per_value != 16) {
        px_raise_ValueError(PX_ERROR_TEXT("Unsupported colorspace"));
    }
    float f1 = a[ARG_f1].u_obj == px_const_none ? 0.5f : (float)px_obj_get_float(a[ARG_f1].u_obj);
    // The second factor depends on the first, so f1 must be resolved before it. With neither
    // given, both are 0.5; with factor_1 at 0.25, factor_2 becomes 0.75. An explicit pair need not
    // add up to 1.
    float f2 = a[ARG_f2].u_obj == px_const_none ? 1.0f - f1 : (float)px_obj_get_float(a[ARG_f2].u_obj);
    int mode = enum_member_get_value(a[ARG_mode].u_obj, &bitmaptools_blendmode_type, PX_QSTR_blendmode);
    uint32_t k1 = 0, k2 = 0;
    bool k1_none = optional_value(a[ARG_skip1].u_obj, &k1);
    bool k2_none = optional_value(a[ARG_skip2].u_obj, &k2);
    displayio_bitmap_check_writable(dest);
    common_hal_bitmaptools_alphablend(dest, s1, s2, cs, f1, f2, mode, k1, k1_none, k2, k2_none);
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_alphablend_obj, 0, bitmaptools_alphablend);

// Converts a colour or greyscale bitmap to a reduced one of the same size. Mismatched bitmaps and
// colorspaces raise TypeError here, whereas alphablend uses ValueError for similar faults, which
// matters to scripts that catch them.
static px_obj_t bitmaptools_dither(size_t n_args, const px_obj_t *pos_args, px_map_t *kw_args) {
    enum { ARG_dest, ARG_source, ARG_cs, ARG_algo };
    static const px_arg_t allowed[] = {
        {PX_QSTR_dest_bitmap, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_source_bitmap, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_source_colorspace, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_algorithm, PX_ARG_OBJ, {.u_rom_obj = PX_ROM_PTR(&dither_atkinson_obj)}},
    };
    px_arg_val_t a[PX_ARRAY_SIZE(allowed)];
    px_arg_parse_all(n_args, pos_args, kw_args, PX_ARRAY_SIZE(allowed), allowed, a);
    displayio_bitmap_t *dest = bitmap_arg(a[ARG_dest].u_obj, PX_QSTR_dest_bitmap);
    displayio_bitmap_t *source = bitmap_arg(a[ARG_source].u_obj, PX_QSTR_source_bitmap);
    int cs = displayio_colorspace_get_value(a[ARG_cs].u_obj, PX_QSTR_source_colorspace);
    int algo = enum_member_get_value(a[ARG_algo].u_obj, &bitmaptools_ditheralgorithm_type, PX_QSTR_algorithm);
    if (dest->width != source->width || dest->height != source->height) {
        px_raise_TypeError(PX_ERROR_TEXT("bitmap sizes must match"));
    }
    // The output depth is limited to 16 or 1 bits, independently of the source depth, which is
    // tied to the colorspace just below.
    if (dest->bits_per_value != 16 && dest->bits_per_value != 1) {
        px_raise_TypeError(PX_ERROR_TEXT("unsupported bitmap depth"));
    }
    // Accepts exactly two pairings, a 565 layout with 16-bit pixels or L8 with 8-bit pixels. An L8
    // colorspace with a 16-bit source fails, since its pixels would be interpreted in the wrong
    // format.
    bool ok = (is_565(cs) && source->bits_per_value == 16) || (cs == DISPLAYIO_COLORSPACE_L8 && source->bits_per_value == 8);
    if (!ok) {
        px_raise_TypeError(PX_ERROR_TEXT("unsupported colorspace for dither"));
    }
    displayio_bitmap_check_writable(dest);
    common_hal_bitmaptools_dither(dest, source, cs, algo);
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_dither_obj, 0, bitmaptools_dither);

// Decides what scripts can see: a function object defined above stays unreachable until it has a
// row here. The two enum types are listed as well, so that callers can name a member such as
// BlendMode.Screen when passing arguments.
static const px_rom_map_elem_t bitmaptools_module_globals_table[] = {
    {PX_ROM_QSTR(PX_QSTR___name__), PX_ROM_QSTR(PX_QSTR_bitmaptools)},
    {PX_ROM_QSTR(PX_QSTR_readinto), PX_ROM_PTR(&bitmaptools_readinto_obj)},
    {PX_ROM_QSTR(PX_QSTR_rotozoom), PX_ROM_PTR(&bitmaptools_rotozoom_obj)},
    {PX_ROM_QSTR(PX_QSTR_arrayblit), PX_ROM_PTR(&bitmaptools_arrayblit_obj)},
    {PX_ROM_QSTR(PX_QSTR_alphablend), PX_ROM_PTR(&bitmaptools_alphablend_obj)},
    {PX_ROM_QSTR(PX_QSTR_replace_color), PX_ROM_PTR(&bitmaptools_replace_color_obj)},
    {PX_ROM_QSTR(PX_QSTR_fill_region), PX_ROM_PTR(&bitmaptools_fill_region_obj)},
    {PX_ROM_QSTR(PX_QSTR_boundary_fill), PX_ROM_PTR(&bitmaptools_boundary_fill_obj)},
    {PX_ROM_QSTR(PX_QSTR_draw_line), PX_ROM_PTR(&bitmaptools_draw_line_obj)},
    {PX_ROM_QSTR(PX_QSTR_draw_polygon), PX_ROM_PTR(&bitmaptools_draw_polygon_obj)},
    {PX_ROM_QSTR(PX_QSTR_draw_circle), PX_ROM_PTR(&bitmaptools_draw_circle_obj)},
    {PX_ROM_QSTR(PX_QSTR_blit), PX_ROM_PTR(&bitmaptools_blit_obj)},
    {PX_ROM_QSTR(PX_QSTR_dither), PX_ROM_PTR(&bitmaptools_dither_obj)},
    {PX_ROM_QSTR(PX_QSTR_BlendMode), PX_ROM_PTR(&bitmaptools_blendmode_type)},
    {PX_ROM_QSTR(PX_QSTR_DitherAlgorithm), PX_ROM_PTR(&bitmaptools_ditheralgorithm_type)},
};
static PX_DEFINE_CONST_DICT(bitmaptools_module_globals, bitmaptools_module_globals_table);

// The module object joins the module type to the globals dictionary, so attribute lookups on the
// module resolve through the table above.
const px_obj_module_t px_module_bitmaptools = {
    {&px_type_module},
    (px_obj_dict_t *)&bitmaptools_module_globals,
};
