// The jpegio module: JpegDecoder decodes baseline JPEG images into Bitmaps.

#include "shared-module/jpegio/JpegDecoder.h"
#include "shared-bindings/util/file.h"
#include "shared-bindings/util/property.h"
#include "py/runtime.h"
#include "py/builtin.h"
#include "py/stream.h"

static px_obj_t jpegdecoder_make_new(const px_obj_type_t *type, size_t n_args, size_t n_kw, const px_obj_t *args) {
    // The constructor accepts no arguments; the image is supplied later through open, which has to
    // come before decode.
    px_arg_check_num(n_args, n_kw, 0, 0, false);
    jpegio_jpegdecoder_t *self = px_obj_malloc(jpegio_jpegdecoder_t, &jpegio_jpegdecoder_type);
    common_hal_jpegio_jpegdecoder_construct(self);
    return PX_OBJ_FROM_PTR(self);
}

// Sorts the source into a path, a binary stream or a buffer. Of the two flags passed on, the first
// says whether the source is read as a stream, and the second is true only for a file opened here,
// to which the script has no handle. The order of the tests matters: an object that offers both a
// binary stream and a buffer is read as a stream.
static px_obj_t jpegdecoder_open(px_obj_t self_in, px_obj_t source) {
    jpegio_jpegdecoder_t *self = (jpegio_jpegdecoder_t *)PX_OBJ_TO_PTR(self_in);
    if (px_obj_is_str(source)) {
        px_obj_t file = open_binary_file(source, PX_QSTR_data);
        return common_hal_jpegio_jpegdecoder_open(self, file, true, true);
    }
    const px_stream_p_t *proto = px_get_stream(source);
    // A text stream fails this test and moves on to the buffer test; if it has no buffer either,
    // it ends in the TypeError.
    if (proto != NULL && proto->read != NULL && !proto->is_text) {
        return common_hal_jpegio_jpegdecoder_open(self, source, true, false);
    }
    px_buffer_info_t info;
    if (px_get_buffer(source, &info, PX_BUFFER_READ)) {
        return common_hal_jpegio_jpegdecoder_open(self, source, false, false);
    }
    px_raise_TypeError_varg(PX_ERROR_TEXT("%q must be of type %q, %q, or %q, not %q"), (qstr)PX_QSTR_data,
        (qstr)PX_QSTR_str, (qstr)PX_QSTR_BufferedReader, (qstr)PX_QSTR_ReadableBuffer, (qstr)px_obj_get_type(source)->name);
}
static PX_DEFINE_CONST_FUN_OBJ_2(jpegdecoder_open_obj, jpegdecoder_open);

// Returns true for None and then leaves *v as it was, so the caller must initialise it. The
// separate flag is needed because any 32-bit number, 0 included, can be passed as an index, which
// leaves no value free to mean "not given".
static bool optional_value(px_obj_t obj, uint32_t *v) {
    if (obj == px_const_none) {
        return true;
    }
    *v = (uint32_t)px_obj_get_int_truncated(obj);
    return false;
}

static px_obj_t jpegdecoder_decode(size_t n_args, const px_obj_t *pos_args, px_map_t *kw_args) {
    enum { ARG_bitmap, ARG_scale, ARG_x, ARG_y, ARG_x1, ARG_y1, ARG_x2, ARG_y2, ARG_skip_source, ARG_skip_dest };
    static const px_arg_t allowed[] = {
        {PX_QSTR_bitmap, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_scale, PX_ARG_INT, {.u_int = 0}},
        {PX_QSTR_x, PX_ARG_INT, {.u_int = 0}},
        {PX_QSTR_y, PX_ARG_INT, {.u_int = 0}},
        {PX_QSTR_x1, PX_ARG_INT, {.u_int = 0}},
        {PX_QSTR_y1, PX_ARG_INT, {.u_int = 0}},
        {PX_QSTR_x2, PX_ARG_OBJ, {.u_rom_obj = PX_ROM_NONE}},
        {PX_QSTR_y2, PX_ARG_OBJ, {.u_rom_obj = PX_ROM_NONE}},
        {PX_QSTR_skip_source_index, PX_ARG_OBJ | PX_ARG_KW_ONLY, {.u_rom_obj = PX_ROM_NONE}},
        {PX_QSTR_skip_dest_index, PX_ARG_OBJ | PX_ARG_KW_ONLY, {.u_rom_obj = PX_ROM_NONE}},
    };
    jpegio_jpegdecoder_t *self = (jpegio_jpegdecoder_t *)PX_OBJ_TO_PTR(pos_args[0]);
    px_arg_val_t a[PX_ARRAY_SIZE(allowed)];
    px_arg_parse_all(n_args - 1, pos_args + 1, kw_args, PX_ARRAY_SIZE(allowed), allowed, a);
    displayio_bitmap_t *bitmap = (displayio_bitmap_t *)PX_OBJ_TO_PTR(
        px_arg_validate_type(a[ARG_bitmap].u_obj, &displayio_bitmap_type, PX_QSTR_bitmap));
    // Comes before the range checks, which take their limits from bitmap->width and
    // bitmap->height.
    if (common_hal_displayio_bitmap_deinited(bitmap)) {
        raise_deinited_error();
    }
    // A script that has not called open gets "decode() without open()" instead of a decode with no
    // image set up.
    if (!self->prepared) {
        px_raise_RuntimeError_varg(PX_ERROR_TEXT("%q() without %q()"), (qstr)PX_QSTR_decode, (qstr)PX_QSTR_open);
    }
    px_int_t scale = px_arg_validate_int_range(a[ARG_scale].u_int, 0, 3, PX_QSTR_scale);
    px_int_t x = px_arg_validate_int_range(a[ARG_x].u_int, 0, bitmap->width, PX_QSTR_x);
    px_int_t y = px_arg_validate_int_range(a[ARG_y].u_int, 0, bitmap->height, PX_QSTR_y);
    px_int_t x1 = px_arg_validate_int_range(a[ARG_x1].u_int, 0, bitmap->width, PX_QSTR_x1);
    px_int_t y1 = px_arg_validate_int_range(a[ARG_y1].u_int, 0, bitmap->height, PX_QSTR_y1);
    // x1 and y1 are already validated and serve as the lower limits, so x1 <= x2 and y1 <= y2 hold
    // for the decoder. In a bitmap 100 wide with x1 = 20, x2 may be 20 to 100, and None gives 100.
    // x2 and y2 are parsed as objects so that None can be told from a number.
    px_int_t x2 = a[ARG_x2].u_obj == px_const_none ? bitmap->width
        : px_arg_validate_int_range(px_obj_get_int(a[ARG_x2].u_obj), x1, bitmap->width, PX_QSTR_x2);
    px_int_t y2 = a[ARG_y2].u_obj == px_const_none ? bitmap->height
        : px_arg_validate_int_range(px_obj_get_int(a[ARG_y2].u_obj), y1, bitmap->height, PX_QSTR_y2);
    // Zeroed because optional_value does not write them for None, yet they are passed to the
    // decoder either way.
    uint32_t ks = 0, kd = 0;
    bool ks_none = optional_value(a[ARG_skip_source].u_obj, &ks);
    bool kd_none = optional_value(a[ARG_skip_dest].u_obj, &kd);
    common_hal_jpegio_jpegdecoder_decode(self, bitmap, (int)scale, (int16_t)x, (int16_t)y, (int16_t)x1, (int16_t)y1,
        (int16_t)x2, (int16_t)y2, ks, ks_none, kd, kd_none);
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_KW(jpegdecoder_decode_obj, 1, jpegdecoder_decode);

static const px_rom_map_elem_t jpegdecoder_locals_table[] = {
    {PX_ROM_QSTR(PX_QSTR_open), PX_ROM_PTR(&jpegdecoder_open_obj)},
    {PX_ROM_QSTR(PX_QSTR_decode), PX_ROM_PTR(&jpegdecoder_decode_obj)},
};
static PX_DEFINE_CONST_DICT(jpegdecoder_locals_dict, jpegdecoder_locals_table);
PX_DEFINE_CONST_OBJ_TYPE(jpegio_jpegdecoder_type, PX_QSTR_JpegDecoder, PX_TYPE_FLAG_NONE,
    make_new, jpegdecoder_make_new,
    locals_dict, (px_obj_dict_t *)&jpegdecoder_locals_dict);

static const px_rom_map_elem_t jpegio_module_globals_table[] = {
    {PX_ROM_QSTR(PX_QSTR___name__), PX_ROM_QSTR(PX_QSTR_jpegio)},
    {PX_ROM_QSTR(PX_QSTR_JpegDecoder), PX_ROM_PTR(&jpegio_jpegdecoder_type)},
};
static PX_DEFINE_CONST_DICT(jpegio_module_globals, jpegio_module_globals_table);

const px_obj_module_t px_module_jpegio = {
    {&px_type_module},
    (px_obj_dict_t *)&jpegio_module_globals,
};
