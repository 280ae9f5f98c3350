// displayio.Group: argument checking and the Python surface.

#include "shared-module/displayio/Group.h"
#include "shared-bindings/util/property.h"
#include "py/runtime.h"
#include "py/objlist.h"

// Gives Python code a list-like container of layers with a position, a scale and a hidden flag.
// The functions here check and convert arguments, then pass the work to the common_hal functions;
// methods and operators find the native object through native_group first, so instances of Python
// subclasses work too. Integer positions are resolved to plain offsets before the native side sees
// them. Sorting is the exception to the hand-off: it runs the list sort directly on the group's
// own member list. The type object at the end ties constructor, operators and the name table
// together.
static px_obj_t group_make_new(const px_obj_type_t *type, size_t n_args, size_t n_kw, const px_obj_t *all_args) {
    enum { ARG_scale, ARG_x, ARG_y };
    static const px_arg_t allowed_args[] = {
        {PX_QSTR_scale, PX_ARG_INT | PX_ARG_KW_ONLY, {.u_int = 1}},
        {PX_QSTR_x, PX_ARG_INT | PX_ARG_KW_ONLY, {.u_int = 0}},
        {PX_QSTR_y, PX_ARG_INT | PX_ARG_KW_ONLY, {.u_int = 0}},
    };
    px_arg_val_t args[PX_ARRAY_SIZE(allowed_args)];
    px_arg_parse_all_kw_array(n_args, n_kw, all_args, PX_ARRAY_SIZE(allowed_args), allowed_args, args);
    // All three values are checked before the object is allocated, so a bad argument raises
    // without leaving a half-built group. The bounds also keep the casts in the construct call
    // lossless.
    px_int_t scale = px_arg_validate_int_range(args[ARG_scale].u_int, 1, 32767, PX_QSTR_scale);
    px_int_t x = px_arg_validate_int_range(args[ARG_x].u_int, -32768, 32767, PX_QSTR_x);
    px_int_t y = px_arg_validate_int_range(args[ARG_y].u_int, -32768, 32767, PX_QSTR_y);
    displayio_group_t *self = px_obj_malloc(displayio_group_t, &displayio_group_type);
    common_hal_displayio_group_construct(self, (uint32_t)scale, (int16_t)x, (int16_t)y);
    return PX_OBJ_FROM_PTR(self);
}

// Callers use the result without a NULL check, because a failed lookup raises here and does not
// return.
static displayio_group_t *native_group(px_obj_t self_in) {
    displayio_group_t *g = displayio_group_native(self_in);
    if (g == NULL) {
        px_raise_TypeError_varg(PX_ERROR_TEXT("Must be a %q subclass."), (qstr)PX_QSTR_Group);
    }
    return g;
}

static px_obj_t group_get_hidden(px_obj_t self_in) {
    return px_obj_new_bool(common_hal_displayio_group_get_hidden(native_group(self_in)));
}
static PX_DEFINE_CONST_FUN_OBJ_1(group_get_hidden_obj, group_get_hidden);
// Any Python object is accepted and judged by truthiness, so assigning 0, None or an empty list
// shows the group again.
static px_obj_t group_set_hidden(px_obj_t self_in, px_obj_t v) {
    common_hal_displayio_group_set_hidden(native_group(self_in), px_obj_is_true(v));
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_2(group_set_hidden_obj, group_set_hidden);
static PROPERTY_GETSET(group_hidden_obj, group_get_hidden_obj, group_set_hidden_obj);

static px_obj_t group_get_scale(px_obj_t self_in) {
    return PX_OBJ_NEW_SMALL_INT(common_hal_displayio_group_get_scale(native_group(self_in)));
}
static PX_DEFINE_CONST_FUN_OBJ_1(group_get_scale_obj, group_get_scale);
// The new value is converted and range-checked before self is even resolved, so a rejected scale
// leaves the group as it was. Zero is refused, as in the constructor.
static px_obj_t group_set_scale(px_obj_t self_in, px_obj_t v) {
    px_int_t scale = px_arg_validate_int_range(px_obj_get_int(v), 1, 32767, PX_QSTR_scale);
    common_hal_displayio_group_set_scale(native_group(self_in), (uint32_t)scale);
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_2(group_set_scale_obj, group_set_scale);
static PROPERTY_GETSET(group_scale_obj, group_get_scale_obj, group_set_scale_obj);

static px_obj_t group_get_x(px_obj_t self_in) {
    return PX_OBJ_NEW_SMALL_INT(common_hal_displayio_group_get_x(native_group(self_in)));
}
static PX_DEFINE_CONST_FUN_OBJ_1(group_get_x_obj, group_get_x);
// The accepted range is exactly that of int16_t. Without the check, 40000 would wrap to -25536 in
// the cast; with it, the caller gets an exception naming x.
static px_obj_t group_set_x(px_obj_t self_in, px_obj_t v) {
    px_int_t x = px_arg_validate_int_range(px_obj_get_int(v), -32768, 32767, PX_QSTR_x);
    common_hal_displayio_group_set_x(native_group(self_in), (int16_t)x);
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_2(group_set_x_obj, group_set_x);
static PROPERTY_GETSET(group_x_obj, group_get_x_obj, group_set_x_obj);

static px_obj_t group_get_y(px_obj_t self_in) {
    return PX_OBJ_NEW_SMALL_INT(common_hal_displayio_group_get_y(native_group(self_in)));
}
static PX_DEFINE_CONST_FUN_OBJ_1(group_get_y_obj, group_get_y);
// Follows the same rule as x: the limits must stay those of int16_t for as long as the cast below
// does.
static px_obj_t group_set_y(px_obj_t self_in, px_obj_t v) {
    px_int_t y = px_arg_validate_int_range(px_obj_get_int(v), -32768, 32767, PX_QSTR_y);
    common_hal_displayio_group_set_y(native_group(self_in), (int16_t)y);
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_2(group_set_y_obj, group_set_y);
static PROPERTY_GETSET(group_y_obj, group_get_y_obj, group_set_y_obj);

static px_obj_t group_append(px_obj_t self_in, px_obj_t layer) {
    common_hal_displayio_group_append(native_group(self_in), layer);
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_2(group_append_obj, group_append);

// Accepts one position more than the other index-taking methods, the one just past the last layer.
// Unlike insert on a Python list, positions further out raise instead of being clamped.
static px_obj_t group_insert(px_obj_t self_in, px_obj_t index_obj, px_obj_t layer) {
    displayio_group_t *self = native_group(self_in);
    size_t len = common_hal_displayio_group_get_len(self);
    size_t index;
    // px_get_index accepts only -len to len-1, so the end position needs its own test. With three
    // layers, 3 is taken here and adds at the end, -1 goes through px_get_index and becomes 2, and
    // 4 raises IndexError. A negative index cast to size_t becomes huge and cannot match len.
    if (px_obj_is_small_int(index_obj) && (size_t)PX_OBJ_SMALL_INT_VALUE(index_obj) == len) {
        index = len;
    } else {
        index = px_get_index(&displayio_group_type, len, index_obj, false);
    }
    common_hal_displayio_group_insert(self, index, layer);
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_3(group_insert_obj, group_insert);

// The native search reports a missing layer as a negative number, which is turned into ValueError
// here, as a Python list would do.
static px_obj_t group_index(px_obj_t self_in, px_obj_t layer) {
    px_int_t i = common_hal_displayio_group_index(native_group(self_in), layer);
    if (i < 0) {
        px_raise_ValueError(PX_ERROR_TEXT("object not in sequence"));
    }
    return PX_OBJ_NEW_SMALL_INT(i);
}
static PX_DEFINE_CONST_FUN_OBJ_2(group_index_obj, group_index);

static px_obj_t group_pop(size_t n_args, const px_obj_t *args) {
    displayio_group_t *self = native_group(args[0]);
    // Without an argument the index is -1, which resolves to the last layer. On an empty group no
    // index is valid, so px_get_index raises IndexError before the native pop is reached.
    px_obj_t index_obj = n_args > 1 ? args[1] : PX_OBJ_NEW_SMALL_INT(-1);
    size_t index = px_get_index(&displayio_group_type, common_hal_displayio_group_get_len(self), index_obj, false);
    return common_hal_displayio_group_pop(self, index);
}
static PX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(group_pop_obj, 1, 2, group_pop);

// Finds the layer and then pops it by position, so removal takes the same native path as pop. The
// popped object is dropped, since remove returns None.
static px_obj_t group_remove(px_obj_t self_in, px_obj_t layer) {
    displayio_group_t *self = native_group(self_in);
    px_int_t i = common_hal_displayio_group_index(self, layer);
    if (i < 0) {
        px_raise_ValueError(PX_ERROR_TEXT("object not in sequence"));
    }
    // The index is known to be zero or more here, which makes the cast to size_t sound.
    common_hal_displayio_group_pop(self, (size_t)i);
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_2(group_remove_obj, group_remove);

// Reorders the member list in place by handing it to the ordinary list sort, with keyword
// arguments such as key and reverse passed through untouched.
static px_obj_t group_sort(size_t n_args, const px_obj_t *pos_args, px_map_t *kw_args) {
    displayio_group_t *self = native_group(pos_args[0]);
    px_obj_t args[n_args];
    // The list sort expects a list as its first argument, so the group is swapped for its member
    // list in a copy of the arguments; pos_args itself is const. At least one argument is
    // guaranteed by the minimum in the function object below.
    args[0] = PX_OBJ_FROM_PTR(self->members);
    for (size_t i = 1; i < n_args; i++) {
        args[i] = pos_args[i];
    }
    return px_obj_list_sort(n_args, args, kw_args);
}
static PX_DEFINE_CONST_FUN_OBJ_KW(group_sort_obj, 1, group_sort);

static px_obj_t group_unary_op(px_unary_op_t op, px_obj_t self_in) {
    displayio_group_t *self = native_group(self_in);
    size_t len = common_hal_displayio_group_get_len(self);
    switch (op) {
        case PX_UNARY_OP_BOOL:
            return px_obj_new_bool(len != 0);
        case PX_UNARY_OP_LEN:
            return PX_OBJ_NEW_SMALL_INT(len);
        default:
            // PX_OBJ_NULL tells the runtime that the operator is not supported, and the runtime
            // raises the error.
            return PX_OBJ_NULL;
    }
}

// One handler serves reading, assigning and deleting: value is PX_OBJ_SENTINEL for a read,
// PX_OBJ_NULL for del, and otherwise the object to store.
static px_obj_t group_subscr(px_obj_t self_in, px_obj_t index_obj, px_obj_t value) {
    displayio_group_t *self = native_group(self_in);
    if (px_obj_is_type(index_obj, &px_type_slice)) {
        px_raise_NotImplementedError(PX_ERROR_TEXT("Slices not supported"));
    }
    // Negative indices count from the end here, so with four layers -1 becomes 3. The three
    // branches below can rely on an offset inside the group.
    size_t index = px_get_index(&displayio_group_type, common_hal_displayio_group_get_len(self), index_obj, false);
    if (value == PX_OBJ_SENTINEL) {
        return common_hal_displayio_group_get(self, index);
    }
    if (value == PX_OBJ_NULL) {
        common_hal_displayio_group_pop(self, index);
    } else {
        common_hal_displayio_group_set(self, index, value);
    }
    return px_const_none;
}

static const px_rom_map_elem_t group_locals_dict_table[] = {
    {PX_ROM_QSTR(PX_QSTR_hidden), PX_ROM_PTR(&group_hidden_obj)},
    {PX_ROM_QSTR(PX_QSTR_scale), PX_ROM_PTR(&group_scale_obj)},
    {PX_ROM_QSTR(PX_QSTR_x), PX_ROM_PTR(&group_x_obj)},
    {PX_ROM_QSTR(PX_QSTR_y), PX_ROM_PTR(&group_y_obj)},
    {PX_ROM_QSTR(PX_QSTR_append), PX_ROM_PTR(&group_append_obj)},
    {PX_ROM_QSTR(PX_QSTR_insert), PX_ROM_PTR(&group_insert_obj)},
    {PX_ROM_QSTR(PX_QSTR_index), PX_ROM_PTR(&group_index_obj)},
    {PX_ROM_QSTR(PX_QSTR_pop), PX_ROM_PTR(&group_pop_obj)},
    {PX_ROM_QSTR(PX_QSTR_remove), PX_ROM_PTR(&group_remove_obj)},
    {PX_ROM_QSTR(PX_QSTR_sort), PX_ROM_PTR(&group_sort_obj)},
};
static PX_DEFINE_CONST_DICT(group_locals_dict, group_locals_dict_table);

// The special accessors flag makes attribute access run the getters and setters of the property
// objects in the table; without it, reading scale would not call its getter.
PX_DEFINE_CONST_OBJ_TYPE(displayio_group_type, PX_QSTR_Group, PX_TYPE_FLAG_SPECIAL_ACCESSORS,
    make_new, group_make_new,
    unary_op, group_unary_op,
    subscr, group_subscr,
    locals_dict, (px_obj_dict_t *)&group_locals_dict);
