// The gifio module: OnDiskGif plays GIF files, GifWriter writes them.

#include "shared-module/gifio/OnDiskGif.h"
#include "shared-module/gifio/GifWriter.h"
#include "shared-module/displayio/colorspace.h"
#include "shared-module/displayio/Bitmap.h"
#include "shared-bindings/displayio/Colorspace.h"
#include "shared-bindings/util/property.h"
#include "shared-bindings/util/file.h"
#include "py/runtime.h"
#include "py/builtin.h"

// If opening the file raises, no OnDiskGif has been allocated yet. use_palette can be given by
// keyword only and is false when left out; common_hal_gifio_ondiskgif_construct then does the
// set-up from the open file.
static px_obj_t ondiskgif_make_new(const px_obj_type_t *type, size_t n_args, size_t n_kw, const px_obj_t *all_args) {
    enum { ARG_filename, ARG_use_palette };
    static const px_arg_t allowed[] = {
        {PX_QSTR_filename, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_use_palette, PX_ARG_KW_ONLY | PX_ARG_BOOL, {.u_bool = false}},
    };
    px_arg_val_t a[PX_ARRAY_SIZE(allowed)];
    px_arg_parse_all_kw_array(n_args, n_kw, all_args, PX_ARRAY_SIZE(allowed), allowed, a);
    px_obj_t file = open_binary_file(a[ARG_filename].u_obj, PX_QSTR_filename);
    gifio_ondiskgif_t *self = px_obj_malloc(gifio_ondiskgif_t, &gifio_ondiskgif_type);
    self->gif = NULL;
    common_hal_gifio_ondiskgif_construct(self, file, a[ARG_use_palette].u_bool);
    return PX_OBJ_FROM_PTR(self);
}

// The property getters and next_frame reach the object through here, so a closed gif raises the
// deinited error before a field such as self->bitmap is followed. ondiskgif_deinit bypasses it, so
// closing a gif twice does not raise from this check.
static gifio_ondiskgif_t *get_gif(px_obj_t self_in) {
    gifio_ondiskgif_t *self = (gifio_ondiskgif_t *)PX_OBJ_TO_PTR(self_in);
    if (common_hal_gifio_ondiskgif_deinited(self)) {
        raise_deinited_error();
    }
    return self;
}

// Builds a getter, its function object and the property object for one attribute. expr is
// evaluated after get_gif has passed, with self in scope, and must yield a px_obj_t. A new
// attribute needs a GIF_GETTER line and an entry in ondiskgif_locals_table.
#define GIF_GETTER(name, expr) \
    static px_obj_t ondiskgif_get_##name(px_obj_t self_in) { \
        gifio_ondiskgif_t *self = get_gif(self_in); \
        return expr; \
    } \
    static PX_DEFINE_CONST_FUN_OBJ_1(ondiskgif_get_##name##_obj, ondiskgif_get_##name); \
    static PROPERTY_GETTER(ondiskgif_##name##_obj, ondiskgif_get_##name##_obj);

// Times are held in milliseconds and given to scripts in seconds: the cast makes the division
// floating point, so a duration_ms of 1250 reads as 1.25 rather than 1. Width and height come from
// the bitmap, not from fields of the gif.
GIF_GETTER(bitmap, PX_OBJ_FROM_PTR(self->bitmap))
GIF_GETTER(palette, self->palette)
GIF_GETTER(width, PX_OBJ_NEW_SMALL_INT(self->bitmap->width))
GIF_GETTER(height, PX_OBJ_NEW_SMALL_INT(self->bitmap->height))
GIF_GETTER(duration, px_obj_new_float((px_float_t)self->duration_ms / 1000))
GIF_GETTER(frame_count, PX_OBJ_NEW_SMALL_INT(self->frame_count))
GIF_GETTER(min_delay, px_obj_new_float((px_float_t)self->min_delay_ms / 1000))
GIF_GETTER(max_delay, px_obj_new_float((px_float_t)self->max_delay_ms / 1000))

static px_obj_t ondiskgif_next_frame(px_obj_t self_in) {
    return px_obj_new_float(common_hal_gifio_ondiskgif_next_frame(get_gif(self_in)));
}
static PX_DEFINE_CONST_FUN_OBJ_1(ondiskgif_next_frame_obj, ondiskgif_next_frame);

static px_obj_t ondiskgif_deinit(px_obj_t self_in) {
    common_hal_gifio_ondiskgif_deinit((gifio_ondiskgif_t *)PX_OBJ_TO_PTR(self_in));
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_1(ondiskgif_deinit_obj, ondiskgif_deinit);

// Shared by both types. A with statement binds whatever this returns, so returning self gives the
// block the same object.
static px_obj_t gifio_enter(px_obj_t self_in) {
    return self_in;
}
static PX_DEFINE_CONST_FUN_OBJ_1(gifio_enter_obj, gifio_enter);

// A with statement passes self, the exception type, its value and the traceback, hence exactly
// four arguments. Only self is used, and the None that comes back is falsy, so an exception raised
// in the block still propagates after the gif is closed.
static px_obj_t ondiskgif_exit(size_t n_args, const px_obj_t *args) {
    return ondiskgif_deinit(args[0]);
}
static PX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ondiskgif_exit_obj, 4, 4, ondiskgif_exit);

static const px_rom_map_elem_t ondiskgif_locals_table[] = {
    {PX_ROM_QSTR(PX_QSTR_bitmap), PX_ROM_PTR(&ondiskgif_bitmap_obj)},
    {PX_ROM_QSTR(PX_QSTR_palette), PX_ROM_PTR(&ondiskgif_palette_obj)},
    {PX_ROM_QSTR(PX_QSTR_width), PX_ROM_PTR(&ondiskgif_width_obj)},
    {PX_ROM_QSTR(PX_QSTR_height), PX_ROM_PTR(&ondiskgif_height_obj)},
    {PX_ROM_QSTR(PX_QSTR_duration), PX_ROM_PTR(&ondiskgif_duration_obj)},
    {PX_ROM_QSTR(PX_QSTR_frame_count), PX_ROM_PTR(&ondiskgif_frame_count_obj)},
    {PX_ROM_QSTR(PX_QSTR_min_delay), PX_ROM_PTR(&ondiskgif_min_delay_obj)},
    {PX_ROM_QSTR(PX_QSTR_max_delay), PX_ROM_PTR(&ondiskgif_max_delay_obj)},
    {PX_ROM_QSTR(PX_QSTR_next_frame), PX_ROM_PTR(&ondiskgif_next_frame_obj)},
    {PX_ROM_QSTR(PX_QSTR_deinit), PX_ROM_PTR(&ondiskgif_deinit_obj)},
    {PX_ROM_QSTR(PX_QSTR___enter__), PX_ROM_PTR(&gifio_enter_obj)},
    {PX_ROM_QSTR(PX_QSTR___exit__), PX_ROM_PTR(&ondiskgif_exit_obj)},
};
static PX_DEFINE_CONST_DICT(ondiskgif_locals_dict, ondiskgif_locals_table);
PX_DEFINE_CONST_OBJ_TYPE(gifio_ondiskgif_type, PX_QSTR_OnDiskGif, PX_TYPE_FLAG_SPECIAL_ACCESSORS,
    make_new, ondiskgif_make_new,
    locals_dict, (px_obj_dict_t *)&ondiskgif_locals_dict);

// The other arguments are checked before a path is opened, because mode "wb" empties an existing
// file: a bad width or colorspace has to raise while the old contents are still there.
static px_obj_t gifwriter_make_new(const px_obj_type_t *type, size_t n_args, size_t n_kw, const px_obj_t *all_args) {
    enum { ARG_file, ARG_width, ARG_height, ARG_colorspace, ARG_loop, ARG_dither };
    static const px_arg_t allowed[] = {
        {PX_QSTR_file, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_width, PX_ARG_REQUIRED | PX_ARG_INT, {.u_int = 0}},
        {PX_QSTR_height, PX_ARG_REQUIRED | PX_ARG_INT, {.u_int = 0}},
        {PX_QSTR_colorspace, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_loop, PX_ARG_BOOL, {.u_bool = true}},
        {PX_QSTR_dither, PX_ARG_BOOL, {.u_bool = false}},
    };
    px_arg_val_t a[PX_ARRAY_SIZE(allowed)];
    px_arg_parse_all_kw_array(n_args, n_kw, all_args, PX_ARRAY_SIZE(allowed), allowed, a);
    int cs = displayio_colorspace_get_value(a[ARG_colorspace].u_obj, PX_QSTR_colorspace);
    // gifwriter_add_frame counts one byte a pixel for L8 and two for anything else, so only L8 and
    // the four 16-bit layouts may pass. Admitting another depth here means changing pixel_bytes
    // there too.
    if (cs != DISPLAYIO_COLORSPACE_RGB565 && cs != DISPLAYIO_COLORSPACE_RGB565_SWAPPED &&
        cs != DISPLAYIO_COLORSPACE_BGR565 && cs != DISPLAYIO_COLORSPACE_BGR565_SWAPPED && cs != DISPLAYIO_COLORSPACE_L8) {
        px_raise_TypeError(PX_ERROR_TEXT("unsupported colorspace for GifWriter"));
    }
    // A GIF stores its dimensions in 16-bit fields, hence 65535. The lower bound matters to
    // gifwriter_add_frame, where height - 1 is computed unsigned and would wrap for 0.
    px_int_t width = px_arg_validate_int_range(a[ARG_width].u_int, 1, 65535, PX_QSTR_width);
    px_int_t height = px_arg_validate_int_range(a[ARG_height].u_int, 1, 65535, PX_QSTR_height);
    px_obj_t file = a[ARG_file].u_obj;
    // True only for a file opened here from a path; a file object passed in by the script stays
    // marked as the script's own.
    bool own_file = false;
    if (px_obj_is_str(file)) {
        file = open_binary_file_mode(file, PX_QSTR_file, "wb");
        own_file = true;
    }
    gifio_gifwriter_t *self = px_obj_malloc(gifio_gifwriter_t, &gifio_gifwriter_type);
    self->file = PX_OBJ_NULL;
    self->data = NULL;
    shared_module_gifio_gifwriter_construct(self, file, (int)width, (int)height, cs, a[ARG_loop].u_bool,
        a[ARG_dither].u_bool, own_file);
    return PX_OBJ_FROM_PTR(self);
}

static gifio_gifwriter_t *get_writer(px_obj_t self_in) {
    gifio_gifwriter_t *self = (gifio_gifwriter_t *)PX_OBJ_TO_PTR(self_in);
    if (shared_module_gifio_gifwriter_deinited(self)) {
        raise_deinited_error();
    }
    return self;
}

static px_obj_t gifwriter_add_frame(size_t n_args, const px_obj_t *pos_args, px_map_t *kw_args) {
    enum { ARG_bitmap, ARG_delay };
    static const px_arg_t allowed[] = {
        {PX_QSTR_bitmap, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_delay, PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
    };
    // The writer is checked before the arguments are parsed, so a closed writer gives the deinited
    // error even if the arguments are wrong too. Self sits in pos_args[0], so the parser starts at
    // index 1.
    gifio_gifwriter_t *self = get_writer(pos_args[0]);
    px_arg_val_t a[PX_ARRAY_SIZE(allowed)];
    px_arg_parse_all(n_args - 1, pos_args + 1, kw_args, PX_ARRAY_SIZE(allowed), allowed, a);
    // PX_OBJ_NULL means delay was left out, which gives 0.1 seconds. Anything actually passed,
    // None included, goes to px_obj_get_float.
    px_float_t delay = a[ARG_delay].u_obj == PX_OBJ_NULL ? (px_float_t)0.1 : px_obj_get_float(a[ARG_delay].u_obj);
    if (delay > 655) {
        px_raise_ValueError_varg(PX_ERROR_TEXT("%q must be <= %d"), (qstr)PX_QSTR_delay, 655);
    }
    // Written as a negated >= so that NaN is caught: comparisons with NaN are false, so it passes
    // the test above and would slip through delay < 0 as well.
    if (!(delay >= 0)) {
        px_raise_ValueError_varg(PX_ERROR_TEXT("%q must be >= %d"), (qstr)PX_QSTR_delay, 0);
    }
    px_buffer_info_t buf;
    px_get_buffer_raise(a[ARG_bitmap].u_obj, &buf, PX_BUFFER_READ);
    size_t pixel_bytes = self->colorspace == DISPLAYIO_COLORSPACE_L8 ? 1 : 2;
    size_t row_bytes = (size_t)self->width * pixel_bytes;
    // A Bitmap's rows start on word boundaries: step by its stride, so
    // frames of any width come out whole.
    if (px_obj_is_type(a[ARG_bitmap].u_obj, &displayio_bitmap_type)) {
        displayio_bitmap_t *b = (displayio_bitmap_t *)PX_OBJ_TO_PTR(a[ARG_bitmap].u_obj);
        if (b->width == self->width && b->bits_per_value == pixel_bytes * 8) {
            row_bytes = (size_t)b->stride * 4;
        }
    }
    // The last row counts only its pixels, not its padding. For a 3 by 2 RGB565 Bitmap with a
    // stride of 2 words, row_bytes is 8 and need is 8 * 1 + 6 = 14, so a buffer ending right after
    // the last pixel is accepted. The checked helpers matter because a wrapped result would come
    // out small and let a short buffer through.
    size_t need = px_checked_add(px_checked_mul(row_bytes, (size_t)self->height - 1), (size_t)self->width * pixel_bytes);
    if (buf.len < need) {
        px_raise_IndexError(PX_ERROR_TEXT("index out of range"));
    }
    shared_module_gifio_gifwriter_add_frame(self, &buf, row_bytes, (int16_t)(delay * 100));
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_KW(gifwriter_add_frame_obj, 1, gifwriter_add_frame);

static px_obj_t gifwriter_deinit(px_obj_t self_in) {
    shared_module_gifio_gifwriter_deinit((gifio_gifwriter_t *)PX_OBJ_TO_PTR(self_in));
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_1(gifwriter_deinit_obj, gifwriter_deinit);

static px_obj_t gifwriter_exit(size_t n_args, const px_obj_t *args) {
    return gifwriter_deinit(args[0]);
}
static PX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(gifwriter_exit_obj, 4, 4, gifwriter_exit);

static const px_rom_map_elem_t gifwriter_locals_table[] = {
    {PX_ROM_QSTR(PX_QSTR_add_frame), PX_ROM_PTR(&gifwriter_add_frame_obj)},
    {PX_ROM_QSTR(PX_QSTR_deinit), PX_ROM_PTR(&gifwriter_deinit_obj)},
    {PX_ROM_QSTR(PX_QSTR___enter__), PX_ROM_PTR(&gifio_enter_obj)},
    {PX_ROM_QSTR(PX_QSTR___exit__), PX_ROM_PTR(&gifwriter_exit_obj)},
};
static PX_DEFINE_CONST_DICT(gifwriter_locals_dict, gifwriter_locals_table);
PX_DEFINE_CONST_OBJ_TYPE(gifio_gifwriter_type, PX_QSTR_GifWriter, PX_TYPE_FLAG_NONE,
    make_new, gifwriter_make_new,
    locals_dict, (px_obj_dict_t *)&gifwriter_locals_dict);

static const px_rom_map_elem_t gifio_module_globals_table[] = {
    {PX_ROM_QSTR(PX_QSTR___name__), PX_ROM_QSTR(PX_QSTR_gifio)},
    {PX_ROM_QSTR(PX_QSTR_GifWriter), PX_ROM_PTR(&gifio_gifwriter_type)},
    {PX_ROM_QSTR(PX_QSTR_OnDiskGif), PX_ROM_PTR(&gifio_ondiskgif_type)},
};
static PX_DEFINE_CONST_DICT(gifio_module_globals, gifio_module_globals_table);

const px_obj_module_t px_module_gifio = {
    {&px_type_module},
    (px_obj_dict_t *)&gifio_module_globals,
};
