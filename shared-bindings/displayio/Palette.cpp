// displayio.Palette: argument checking and the Python surface.

#include "shared-module/displayio/Palette.h"
#include "shared-bindings/util/property.h"
#include "py/runtime.h"

// Presents a table of colours to Python, with a dither flag and a transparency mark for its
// entries. The number of entries is given once, at construction, and later bounds the indices
// taken here. Subscripts go through px_get_index and accept negative positions, while the
// transparency methods share validate_palette_index, which does not. Colours being assigned are
// first reduced to one 24-bit RGB number by palette_color_from_obj.
static px_obj_t palette_make_new(const px_obj_type_t *type, size_t n_args, size_t n_kw, const px_obj_t *all_args) {
    enum { ARG_color_count, ARG_dither };
    static const px_arg_t allowed_args[] = {
        {PX_QSTR_color_count, PX_ARG_REQUIRED | PX_ARG_INT, {.u_int = 0}},
        {PX_QSTR_dither, PX_ARG_BOOL | PX_ARG_KW_ONLY, {.u_bool = false}},
    };
    px_arg_val_t args[PX_ARRAY_SIZE(allowed_args)];
    px_arg_parse_all_kw_array(n_args, n_kw, all_args, PX_ARRAY_SIZE(allowed_args), allowed_args, args);
    // At least one entry is required, so a palette with no valid index cannot be requested.
    px_int_t count = px_arg_validate_int_range(args[ARG_color_count].u_int, 1, 32767, PX_QSTR_color_count);
    displayio_palette_t *self = px_obj_malloc(displayio_palette_t, &displayio_palette_type);
    common_hal_displayio_palette_construct(self, (uint32_t)count, args[ARG_dither].u_bool);
    return PX_OBJ_FROM_PTR(self);
}

static px_obj_t palette_get_dither(px_obj_t self_in) {
    return px_obj_new_bool(common_hal_displayio_palette_get_dither((displayio_palette_t *)PX_OBJ_TO_PTR(self_in)));
}
static PX_DEFINE_CONST_FUN_OBJ_1(palette_get_dither_obj, palette_get_dither);
static px_obj_t palette_set_dither(px_obj_t self_in, px_obj_t dither) {
    common_hal_displayio_palette_set_dither((displayio_palette_t *)PX_OBJ_TO_PTR(self_in), px_obj_is_true(dither));
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_2(palette_set_dither_obj, palette_set_dither);
static PROPERTY_GETSET(palette_dither_obj, palette_get_dither_obj, palette_set_dither_obj);

static px_obj_t palette_unary_op(px_unary_op_t op, px_obj_t self_in) {
    displayio_palette_t *self = (displayio_palette_t *)PX_OBJ_TO_PTR(self_in);
    switch (op) {
        case PX_UNARY_OP_BOOL:
            // The answer is fixed instead of being taken from the length; the constructor does not
            // accept an empty palette anyway.
            return px_const_true;
        case PX_UNARY_OP_LEN:
            return PX_OBJ_NEW_SMALL_INT(common_hal_displayio_palette_get_len(self));
        default:
            return PX_OBJ_NULL;
    }
}

// An integer colour, or 3 or 4 bytes (R, G, B[, pad]).
static uint32_t palette_color_from_obj(px_obj_t color_obj) {
    if (px_obj_is_int(color_obj)) {
        px_int_t c;
        // The order of the tests matters: c is set only if the conversion succeeds, so it must not
        // be compared before that. An integer outside the range raises TypeError, while a buffer
        // of the wrong size raises ValueError further down.
        if (!px_obj_get_int_maybe(color_obj, &c) || c < 0 || c > 0xffffff) {
            px_raise_TypeError(PX_ERROR_TEXT("color must be between 0x000000 and 0xffffff"));
        }
        return (uint32_t)c;
    }
    // Lists and tuples expose no buffer, so a bytes object is built from them first. From here on
    // a single path handles them together with bytes, bytearray and byte arrays.
    if (px_obj_is_type(color_obj, &px_type_list) || px_obj_is_type(color_obj, &px_type_tuple)) {
        px_obj_t bytes_type = PX_OBJ_FROM_PTR(&px_type_bytes);
        color_obj = px_call_function_1(bytes_type, color_obj);
    }
    px_buffer_info_t info;
    if (!px_get_buffer(color_obj, &info, PX_BUFFER_READ)) {
        px_raise_TypeError(PX_ERROR_TEXT("color buffer must be a buffer, tuple, list, or int"));
    }
    // The length is counted in bytes, so an array of two 16-bit items would also have length 4;
    // the typecode test is what keeps it out. A bytearray is recognised by its type as well,
    // whatever typecode it reports.
    bool bytes_like = info.typecode == 'B' || info.typecode == 'b' || px_obj_is_type(color_obj, &px_type_bytearray);
    if (!bytes_like || (info.len != 3 && info.len != 4)) {
        px_raise_ValueError(PX_ERROR_TEXT("color buffer must be 3 bytes (RGB) or 4 bytes (RGB + pad byte)"));
    }
    const uint8_t *b = (const uint8_t *)info.buf;
    // Red ends up in the highest byte: 0x12, 0x34, 0x56 gives 0x123456. A fourth byte is allowed
    // but not read.
    return (uint32_t)b[0] << 16 | (uint32_t)b[1] << 8 | b[2];
}

static px_obj_t palette_subscr(px_obj_t self_in, px_obj_t index_in, px_obj_t value) {
    if (value == PX_OBJ_NULL) {
        return PX_OBJ_NULL;  // deletion is not supported
    }
    displayio_palette_t *self = (displayio_palette_t *)PX_OBJ_TO_PTR(self_in);
    if (px_obj_is_type(index_in, &px_type_slice)) {
        // Slices are declined the same way as deletion: returning PX_OBJ_NULL leaves it to the
        // runtime to raise the error.
        return PX_OBJ_NULL;
    }
    // With four colours, -1 resolves to 3, while 4 and -5 raise IndexError.
    size_t index = px_get_index(&displayio_palette_type, self->color_count, index_in, false);
    if (value == PX_OBJ_SENTINEL) {
        return px_obj_new_int_from_uint(common_hal_displayio_palette_get_color(self, index));
    }
    // The colour is converted before the setter is entered, so a value that cannot be read as a
    // colour leaves the entry unchanged.
    common_hal_displayio_palette_set_color(self, index, palette_color_from_obj(value));
    return px_const_none;
}

// Accepts 0 to color_count - 1 only. With four colours that is 0 to 3, and -1 raises instead of
// meaning the last entry as it does in a subscript. The count is cast to a signed type so that the
// subtraction and the comparison with negative input stay signed.
static uint32_t validate_palette_index(displayio_palette_t *self, px_obj_t index) {
    return (uint32_t)px_arg_validate_int_range(px_obj_get_int(index), 0, (px_int_t)self->color_count - 1, PX_QSTR_palette_index);
}

static px_obj_t palette_make_transparent(px_obj_t self_in, px_obj_t index) {
    displayio_palette_t *self = (displayio_palette_t *)PX_OBJ_TO_PTR(self_in);
    common_hal_displayio_palette_make_transparent(self, validate_palette_index(self, index));
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_2(palette_make_transparent_obj, palette_make_transparent);

static px_obj_t palette_make_opaque(px_obj_t self_in, px_obj_t index) {
    displayio_palette_t *self = (displayio_palette_t *)PX_OBJ_TO_PTR(self_in);
    common_hal_displayio_palette_make_opaque(self, validate_palette_index(self, index));
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_2(palette_make_opaque_obj, palette_make_opaque);

static px_obj_t palette_is_transparent(px_obj_t self_in, px_obj_t index) {
    displayio_palette_t *self = (displayio_palette_t *)PX_OBJ_TO_PTR(self_in);
    return px_obj_new_bool(common_hal_displayio_palette_is_transparent(self, validate_palette_index(self, index)));
}
static PX_DEFINE_CONST_FUN_OBJ_2(palette_is_transparent_obj, palette_is_transparent);

static const px_rom_map_elem_t palette_locals_dict_table[] = {
    {PX_ROM_QSTR(PX_QSTR_dither), PX_ROM_PTR(&palette_dither_obj)},
    {PX_ROM_QSTR(PX_QSTR_make_transparent), PX_ROM_PTR(&palette_make_transparent_obj)},
    {PX_ROM_QSTR(PX_QSTR_make_opaque), PX_ROM_PTR(&palette_make_opaque_obj)},
    {PX_ROM_QSTR(PX_QSTR_is_transparent), PX_ROM_PTR(&palette_is_transparent_obj)},
};
static PX_DEFINE_CONST_DICT(palette_locals_dict, palette_locals_dict_table);

// Deletion and slicing need no extra entry here, since palette_subscr turns both down itself.
PX_DEFINE_CONST_OBJ_TYPE(displayio_palette_type, PX_QSTR_Palette, PX_TYPE_FLAG_SPECIAL_ACCESSORS,
    make_new, palette_make_new,
    unary_op, palette_unary_op,
    subscr, palette_subscr,
    locals_dict, (px_obj_dict_t *)&palette_locals_dict);
