// displayio.ColorConverter: argument checking and the Python surface.

#include "shared-module/displayio/ColorConverter.h"
#include "shared-bindings/displayio/Colorspace.h"
#include "shared-bindings/util/property.h"
#include "py/runtime.h"

// Lets Python create a colour converter, run single colours through it and set its options. The
// constructor settles the input colour space and dithering, after which each method is a thin
// wrapper that unpacks its arguments and calls the matching common_hal function. The colour space
// is fixed once constructed, whereas dither and the transparent colour can be changed later. There
// is no deinit here, so the methods make no live check.
static px_obj_t colorconverter_make_new(const px_obj_type_t *type, size_t n_args, size_t n_kw, const px_obj_t *all_args) {
    enum { ARG_input_colorspace, ARG_dither };
    static const px_arg_t allowed_args[] = {
        {PX_QSTR_input_colorspace, PX_ARG_OBJ | PX_ARG_KW_ONLY, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_dither, PX_ARG_BOOL | PX_ARG_KW_ONLY, {.u_bool = false}},
    };
    px_arg_val_t args[PX_ARRAY_SIZE(allowed_args)];
    px_arg_parse_all_kw_array(n_args, n_kw, all_args, PX_ARRAY_SIZE(allowed_args), allowed_args, args);
    int cs = DISPLAYIO_COLORSPACE_RGB888;
    // PX_OBJ_NULL marks an argument that was left out, in which case RGB888 stays. It differs from
    // Python's None, which counts as given and raises TypeError because it is not a Colorspace
    // member.
    if (args[ARG_input_colorspace].u_obj != PX_OBJ_NULL) {
        cs = displayio_colorspace_get_value(args[ARG_input_colorspace].u_obj, PX_QSTR_input_colorspace);
    }
    // Allocated only after the arguments have been accepted, so a bad colour space raises before
    // an object exists.
    displayio_colorconverter_t *self = px_obj_malloc(displayio_colorconverter_t, &displayio_colorconverter_type);
    common_hal_displayio_colorconverter_construct(self, args[ARG_dither].u_bool, (uint8_t)cs);
    return PX_OBJ_FROM_PTR(self);
}

// Shared by convert, make_transparent and make_opaque, so a colour number is read the same way in
// all three. Non-integers are left to px_obj_get_int to deal with.
static uint32_t color_arg(px_obj_t color) {
    px_int_t c = px_obj_get_int(color);
    return (uint32_t)c;
}

static px_obj_t colorconverter_convert(px_obj_t self_in, px_obj_t color) {
    displayio_colorconverter_t *self = (displayio_colorconverter_t *)PX_OBJ_TO_PTR(self_in);
    // The result is built from an unsigned number, so a result with its top bit set does not turn
    // negative in Python.
    return px_obj_new_int_from_uint(common_hal_displayio_colorconverter_convert(self, color_arg(color)));
}
static PX_DEFINE_CONST_FUN_OBJ_2(colorconverter_convert_obj, colorconverter_convert);

static px_obj_t colorconverter_make_transparent(px_obj_t self_in, px_obj_t color) {
    common_hal_displayio_colorconverter_make_transparent((displayio_colorconverter_t *)PX_OBJ_TO_PTR(self_in), color_arg(color));
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_2(colorconverter_make_transparent_obj, colorconverter_make_transparent);

static px_obj_t colorconverter_make_opaque(px_obj_t self_in, px_obj_t color) {
    common_hal_displayio_colorconverter_make_opaque((displayio_colorconverter_t *)PX_OBJ_TO_PTR(self_in), color_arg(color));
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_2(colorconverter_make_opaque_obj, colorconverter_make_opaque);

static px_obj_t colorconverter_get_dither(px_obj_t self_in) {
    return px_obj_new_bool(common_hal_displayio_colorconverter_get_dither((displayio_colorconverter_t *)PX_OBJ_TO_PTR(self_in)));
}
static PX_DEFINE_CONST_FUN_OBJ_1(colorconverter_get_dither_obj, colorconverter_get_dither);
// Uses the truth value of the object, so dither = 1 works as well as True; the constructor's
// dither argument is keyword-only.
static px_obj_t colorconverter_set_dither(px_obj_t self_in, px_obj_t dither) {
    common_hal_displayio_colorconverter_set_dither((displayio_colorconverter_t *)PX_OBJ_TO_PTR(self_in), px_obj_is_true(dither));
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_2(colorconverter_set_dither_obj, colorconverter_set_dither);
// Joins the two function objects into one read-write property, which is why the getter and setter
// are not listed in the table below.
static PROPERTY_GETSET(colorconverter_dither_obj, colorconverter_get_dither_obj, colorconverter_set_dither_obj);

static const px_rom_map_elem_t colorconverter_locals_dict_table[] = {
    {PX_ROM_QSTR(PX_QSTR_convert), PX_ROM_PTR(&colorconverter_convert_obj)},
    {PX_ROM_QSTR(PX_QSTR_make_transparent), PX_ROM_PTR(&colorconverter_make_transparent_obj)},
    {PX_ROM_QSTR(PX_QSTR_make_opaque), PX_ROM_PTR(&colorconverter_make_opaque_obj)},
    {PX_ROM_QSTR(PX_QSTR_dither), PX_ROM_PTR(&colorconverter_dither_obj)},
};
static PX_DEFINE_CONST_DICT(colorconverter_locals_dict, colorconverter_locals_dict_table);

// The special accessors flag is needed for dither, the one property in the table; without it a
// lookup would not run the getter and setter.
PX_DEFINE_CONST_OBJ_TYPE(displayio_colorconverter_type, PX_QSTR_ColorConverter, PX_TYPE_FLAG_SPECIAL_ACCESSORS,
    make_new, colorconverter_make_new,
    locals_dict, (px_obj_dict_t *)&colorconverter_locals_dict);
