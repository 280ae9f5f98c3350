// displayio.Bitmap: argument checking and the Python surface.

#include "shared-module/displayio/Bitmap.h"
#include "shared-bindings/util/property.h"
#include "py/runtime.h"
#include "py/binary.h"

// Exposes a bitmap to Python as a width by height grid of small integers, while storage and
// drawing state live in the common_hal and shared-module functions. The constructor turns a number
// of distinct values into bits per value, and that width later bounds what a pixel store or a fill
// may write. Properties, indexing, fill and dirty first pass through get_bitmap, which raises once
// the bitmap has been deinited. Values are validated before pixels are changed, so a rejected
// write leaves the bitmap as it was.
static px_obj_t bitmap_make_new(const px_obj_type_t *type, size_t n_args, size_t n_kw, const px_obj_t *args) {
    px_arg_check_num(n_args, n_kw, 3, 3, false);
    // The limit of 32767 is the largest int16_t, the type bitmap_subscr uses for coordinates. Zero
    // is allowed and gives a bitmap with no pixels.
    uint32_t width = px_arg_validate_int_range(px_obj_get_int(args[0]), 0, 32767, PX_QSTR_width);
    uint32_t height = px_arg_validate_int_range(px_obj_get_int(args[1]), 0, 32767, PX_QSTR_height);
    // This is a count, not a maximum: 65536 values means 0 to 65535, which needs 16 bits. A count
    // of zero is refused, since a pixel must have at least one value.
    uint32_t value_count = px_arg_validate_int_range(px_obj_get_int(args[2]), 1, 65536, PX_QSTR_value_count);
    uint32_t bits = displayio_bitmap_bits_for_value_count(value_count);
    displayio_bitmap_t *self = px_obj_malloc(displayio_bitmap_t, &displayio_bitmap_type);
    common_hal_displayio_bitmap_construct(self, width, height, bits);
    return PX_OBJ_FROM_PTR(self);
}

// Returns the native object only while it is live. deinit does not go through here, so calling it
// again raises no error in this layer.
static displayio_bitmap_t *get_bitmap(px_obj_t self_in) {
    displayio_bitmap_t *self = (displayio_bitmap_t *)PX_OBJ_TO_PTR(self_in);
    if (common_hal_displayio_bitmap_deinited(self)) {
        raise_deinited_error();
    }
    return self;
}

static px_obj_t bitmap_obj_get_width(px_obj_t self_in) {
    return PX_OBJ_NEW_SMALL_INT(common_hal_displayio_bitmap_get_width(get_bitmap(self_in)));
}
static PX_DEFINE_CONST_FUN_OBJ_1(bitmap_get_width_obj, bitmap_obj_get_width);
// Only a getter is attached, so the attribute is read-only; size and depth are fixed when the
// bitmap is constructed.
static PROPERTY_GETTER(bitmap_width_obj, bitmap_get_width_obj);

static px_obj_t bitmap_obj_get_height(px_obj_t self_in) {
    return PX_OBJ_NEW_SMALL_INT(common_hal_displayio_bitmap_get_height(get_bitmap(self_in)));
}
static PX_DEFINE_CONST_FUN_OBJ_1(bitmap_get_height_obj, bitmap_obj_get_height);
static PROPERTY_GETTER(bitmap_height_obj, bitmap_get_height_obj);

static px_obj_t bitmap_obj_get_bits_per_value(px_obj_t self_in) {
    return PX_OBJ_NEW_SMALL_INT(common_hal_displayio_bitmap_get_bits_per_value(get_bitmap(self_in)));
}
static PX_DEFINE_CONST_FUN_OBJ_1(bitmap_get_bits_per_value_obj, bitmap_obj_get_bits_per_value);
static PROPERTY_GETTER(bitmap_bits_per_value_obj, bitmap_get_bits_per_value_obj);

// Limits a value to what one pixel can hold. With 4 bits per value, 1 << 4 is 16, so 15 passes and
// 16 raises ValueError with the range 0-15. The limit follows the bit width, not the value_count
// given to the constructor.
static uint32_t validate_value(displayio_bitmap_t *self, px_obj_t value_obj) {
    px_int_t value = px_obj_get_int(value_obj);
    uint32_t bits = self->bits_per_value;
    // Compared unsigned: a negative value fails; every 32-bit value fits a
    // 32-bit bitmap.
    if (bits < 32 && (value < 0 || (uint64_t)value >= (1ull << bits))) {
        px_raise_ValueError_varg(PX_ERROR_TEXT("%q must be %d-%d"), (qstr)PX_QSTR_value, 0, (int)((1ull << bits) - 1));
    }
    if (bits == 32 && px_obj_is_small_int(value_obj) == false) {
        return (uint32_t)px_obj_int_get_uint_checked(value_obj);
    }
    return (uint32_t)value;
}

// One handler serves all three index operations, told apart by value_obj: PX_OBJ_NULL means
// delete, PX_OBJ_SENTINEL means read, and anything else is the value to store. Delete and slices
// are refused before a coordinate is worked out.
static px_obj_t bitmap_subscr(px_obj_t self_in, px_obj_t index_obj, px_obj_t value_obj) {
    displayio_bitmap_t *self = get_bitmap(self_in);
    if (value_obj == PX_OBJ_NULL) {
        px_raise_AttributeError(PX_ERROR_TEXT("Cannot delete values"));
    }
    if (px_obj_is_type(index_obj, &px_type_slice)) {
        px_raise_NotImplementedError(PX_ERROR_TEXT("Slices not supported"));
    }
    int16_t x, y;
    if (px_obj_is_int(index_obj)) {
        px_int_t i = px_obj_get_int(index_obj);
        // The product fits a signed 32-bit integer at the constructor's limits: 32767 * 32767 is
        // 1073676289. If either side is zero the total is zero and every index is refused, so the
        // division by width below never sees a zero.
        px_int_t total = (px_int_t)self->width * self->height;
        if (i < 0 || i >= total) {
            px_raise_IndexError_varg(PX_ERROR_TEXT("%q must be %d-%d"), (qstr)PX_QSTR_index, 0, (int)(total - 1));
        }
        // A single index counts along the rows: in a bitmap 10 wide, index 23 gives x = 3 and y =
        // 2.
        x = (int16_t)(i % self->width);
        y = (int16_t)(i / self->width);
    } else {
        size_t len;
        px_obj_t *items;
        px_obj_get_array(index_obj, &len, &items);
        // Any other index must be a sequence of exactly two items, x then y, as in bitmap[x, y].
        px_arg_validate_length(len, 2, PX_QSTR_index);
        px_int_t xi = px_obj_get_int(items[0]);
        px_int_t yi = px_obj_get_int(items[1]);
        if (xi < 0 || xi >= self->width) {
            px_raise_IndexError_varg(PX_ERROR_TEXT("%q must be %d-%d"), (qstr)PX_QSTR_x, 0, (int)self->width - 1);
        }
        if (yi < 0 || yi >= self->height) {
            px_raise_IndexError_varg(PX_ERROR_TEXT("%q must be %d-%d"), (qstr)PX_QSTR_y, 0, (int)self->height - 1);
        }
        // Both values have been checked against the bitmap's sides, which the constructor keeps
        // within int16_t, so the casts lose nothing.
        x = (int16_t)xi;
        y = (int16_t)yi;
    }
    if (value_obj == PX_OBJ_SENTINEL) {
        return px_obj_new_int_from_uint(common_hal_displayio_bitmap_get_pixel(self, x, y));
    }
    uint32_t value = validate_value(self, value_obj);
    common_hal_displayio_bitmap_set_pixel(self, x, y, value);
    return px_const_none;
}

// Applies the same value check as a single pixel store, once, before any pixel is written.
static px_obj_t bitmap_fill(px_obj_t self_in, px_obj_t value_obj) {
    displayio_bitmap_t *self = get_bitmap(self_in);
    uint32_t value = validate_value(self, value_obj);
    common_hal_displayio_bitmap_fill(self, value);
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_2(bitmap_fill_obj, bitmap_fill);

static px_obj_t bitmap_dirty(size_t n_args, const px_obj_t *pos_args, px_map_t *kw_args) {
    enum { ARG_x1, ARG_y1, ARG_x2, ARG_y2 };
    static const px_arg_t allowed_args[] = {
        {PX_QSTR_x1, PX_ARG_INT, {.u_int = 0}},
        {PX_QSTR_y1, PX_ARG_INT, {.u_int = 0}},
        {PX_QSTR_x2, PX_ARG_INT, {.u_int = -1}},
        {PX_QSTR_y2, PX_ARG_INT, {.u_int = -1}},
    };
    displayio_bitmap_t *self = get_bitmap(pos_args[0]);
    px_arg_val_t args[PX_ARRAY_SIZE(allowed_args)];
    px_arg_parse_all(n_args - 1, pos_args + 1, kw_args, PX_ARRAY_SIZE(allowed_args), allowed_args, args);
    // -1 stands for "not given" and becomes the full side, so dirty() with no arguments covers the
    // whole bitmap. The end is exclusive: for a width of 240, x2 becomes 240, not 239.
    px_int_t x2 = args[ARG_x2].u_int == -1 ? self->width : args[ARG_x2].u_int;
    px_int_t y2 = args[ARG_y2].u_int == -1 ? self->height : args[ARG_y2].u_int;
    // Clamped to the coordinate range before the area clips to the bitmap.
    auto clamp = [](px_int_t v) { return (int16_t)(v < -32768 ? -32768 : v > 32767 ? 32767 : v); };
    // Without the clamp, a cast to int16_t would wrap: 40000 would turn into -25536, whereas here
    // it becomes 32767.
    displayio_area_t area = {clamp(args[ARG_x1].u_int), clamp(args[ARG_y1].u_int), clamp(x2), clamp(y2), NULL};
    displayio_bitmap_set_dirty_area(self, &area);
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_KW(bitmap_dirty_obj, 1, bitmap_dirty);

static px_obj_t bitmap_deinit(px_obj_t self_in) {
    common_hal_displayio_bitmap_deinit((displayio_bitmap_t *)PX_OBJ_TO_PTR(self_in));
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_1(bitmap_deinit_obj, bitmap_deinit);

// Gives code that accepts buffers direct access to the bitmap's memory; the flags and the status
// code pass through unchanged.
static int bitmap_get_buffer(px_obj_t self_in, px_buffer_info_t *bufinfo, unsigned flags) {
    return common_hal_displayio_bitmap_get_buffer((displayio_bitmap_t *)PX_OBJ_TO_PTR(self_in), bufinfo, flags);
}

static const px_rom_map_elem_t bitmap_locals_dict_table[] = {
    {PX_ROM_QSTR(PX_QSTR_width), PX_ROM_PTR(&bitmap_width_obj)},
    {PX_ROM_QSTR(PX_QSTR_height), PX_ROM_PTR(&bitmap_height_obj)},
    {PX_ROM_QSTR(PX_QSTR_bits_per_value), PX_ROM_PTR(&bitmap_bits_per_value_obj)},
    {PX_ROM_QSTR(PX_QSTR_fill), PX_ROM_PTR(&bitmap_fill_obj)},
    {PX_ROM_QSTR(PX_QSTR_dirty), PX_ROM_PTR(&bitmap_dirty_obj)},
    {PX_ROM_QSTR(PX_QSTR_deinit), PX_ROM_PTR(&bitmap_deinit_obj)},
};
static PX_DEFINE_CONST_DICT(bitmap_locals_dict, bitmap_locals_dict_table);

// width, height and bits_per_value are property objects in the locals dict, and the special
// accessors flag is there so that reading them runs their getters.
PX_DEFINE_CONST_OBJ_TYPE(displayio_bitmap_type, PX_QSTR_Bitmap, PX_TYPE_FLAG_SPECIAL_ACCESSORS,
    make_new, bitmap_make_new,
    subscr, bitmap_subscr,
    buffer, bitmap_get_buffer,
    locals_dict, (px_obj_dict_t *)&bitmap_locals_dict);
