// The msgpack module: pack, unpack and ExtType.

#include "py/runtime.h"
#include "py/builtin.h"
#include "shared-module/msgpack/msgpack.h"

// Accepts None, meaning no callback, or an object whose type is named function or bound_method.
// Only the type's name is compared, so a class is refused even though it could be called.
static bool is_function_like(px_obj_t o) {
    if (o == px_const_none) {
        return true;
    }
    qstr name = px_obj_get_type_qstr(o);
    return name == PX_QSTR_function || name == PX_QSTR_bound_method;
}

// Checks only the callback and leaves the object and the stream to common_hal_msgpack_pack. The
// enum values index args, so they must stay in the order of allowed_args; ARG_buffer is the
// argument callers know as stream.
static px_obj_t msgpack_pack(size_t n_args, const px_obj_t *pos_args, px_map_t *kw_args) {
    enum { ARG_obj, ARG_buffer, ARG_default };
    static const px_arg_t allowed_args[] = {
        {PX_QSTR_obj, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_stream, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_default, PX_ARG_KW_ONLY | PX_ARG_OBJ, {.u_rom_obj = px_const_none}},
    };
    px_arg_val_t args[PX_ARRAY_SIZE(allowed_args)];
    px_arg_parse_all(n_args, pos_args, kw_args, PX_ARRAY_SIZE(allowed_args), allowed_args, args);
    // Tested before packing starts, so a bad default raises ValueError with nothing yet packed.
    if (!is_function_like(args[ARG_default].u_obj)) {
        px_raise_ValueError(PX_ERROR_TEXT("default is not a function"));
    }
    common_hal_msgpack_pack(args[ARG_obj].u_obj, args[ARG_buffer].u_obj, args[ARG_default].u_obj);
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_KW(msgpack_pack_obj, 2, msgpack_pack);

// Takes one required argument. ext_hook passes the same test as pack's default, and use_list is
// true unless the caller says otherwise; both can be given by keyword only.
static px_obj_t msgpack_unpack(size_t n_args, const px_obj_t *pos_args, px_map_t *kw_args) {
    enum { ARG_buffer, ARG_ext_hook, ARG_use_list };
    static const px_arg_t allowed_args[] = {
        {PX_QSTR_stream, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_ext_hook, PX_ARG_KW_ONLY | PX_ARG_OBJ, {.u_rom_obj = px_const_none}},
        {PX_QSTR_use_list, PX_ARG_KW_ONLY | PX_ARG_BOOL, {.u_bool = true}},
    };
    px_arg_val_t args[PX_ARRAY_SIZE(allowed_args)];
    px_arg_parse_all(n_args, pos_args, kw_args, PX_ARRAY_SIZE(allowed_args), allowed_args, args);
    if (!is_function_like(args[ARG_ext_hook].u_obj)) {
        px_raise_ValueError(PX_ERROR_TEXT("ext_hook is not a function"));
    }
    return common_hal_msgpack_unpack(args[ARG_buffer].u_obj, args[ARG_ext_hook].u_obj, args[ARG_use_list].u_bool);
}
static PX_DEFINE_CONST_FUN_OBJ_KW(msgpack_unpack_obj, 1, msgpack_unpack);

// ExtType

static px_int_t validate_code(px_obj_t code_in) {
    // Converts only: the 0 to 127 test is left to exttype_attr, so a new caller has to make its
    // own.
    px_int_t code = px_obj_get_int(code_in);
    return code;
}

// The range is tested before the object is allocated: 127 is stored, while 128 and -1 raise
// ValueError. data is kept as the object passed in, with no check of its type.
static px_obj_t exttype_make_new(const px_obj_type_t *type, size_t n_args, size_t n_kw, const px_obj_t *all_args) {
    enum { ARG_code, ARG_data };
    static const px_arg_t allowed_args[] = {
        {PX_QSTR_code, PX_ARG_REQUIRED | PX_ARG_INT, {.u_int = 0}},
        {PX_QSTR_data, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
    };
    px_arg_val_t args[PX_ARRAY_SIZE(allowed_args)];
    px_arg_parse_all_kw_array(n_args, n_kw, all_args, PX_ARRAY_SIZE(allowed_args), allowed_args, args);
    px_int_t code = args[ARG_code].u_int;
    if (code < 0 || code > 127) {
        px_raise_ValueError(PX_ERROR_TEXT("code outside range 0~127"));
    }
    mod_msgpack_extype_obj_t *self = px_obj_malloc(mod_msgpack_extype_obj_t, type);
    self->code = (int32_t)code;
    self->data = args[ARG_data].u_obj;
    return PX_OBJ_FROM_PTR(self);
}

// Serves loads and stores, told apart by dest. On a load dest[0] arrives null and receives the
// value. On a store dest[1] holds the new value, and dest[0] is set to null to report success. A
// delete has dest[1] null, so dest stays untouched and the request counts as not handled.
static void exttype_attr(px_obj_t self_in, qstr attr, px_obj_t *dest) {
    mod_msgpack_extype_obj_t *self = (mod_msgpack_extype_obj_t *)PX_OBJ_TO_PTR(self_in);
    if (attr == PX_QSTR_code) {
        if (dest[0] == PX_OBJ_NULL) {
            dest[0] = PX_OBJ_NEW_SMALL_INT(self->code);
        } else if (dest[1] != PX_OBJ_NULL) {
            px_int_t code = validate_code(dest[1]);
            // Tested before self->code changes, so a refused value leaves the old code in place.
            // The exception is AttributeError here, not the constructor's ValueError.
            if (code < 0 || code > 127) {
                px_raise_AttributeError(PX_ERROR_TEXT("code outside range 0~127"));
            }
            self->code = (int32_t)code;
            dest[0] = PX_OBJ_NULL;
        }
    } else if (attr == PX_QSTR_data) {
        if (dest[0] == PX_OBJ_NULL) {
            dest[0] = self->data;
        } else if (dest[1] != PX_OBJ_NULL) {
            self->data = dest[1];
            dest[0] = PX_OBJ_NULL;
        }
    }
}

PX_DEFINE_CONST_OBJ_TYPE(mod_msgpack_exttype_type, PX_QSTR_ExtType, PX_TYPE_FLAG_NONE,
    make_new, exttype_make_new,
    attr, exttype_attr);

static const px_rom_map_elem_t px_module_msgpack_globals_table[] = {
    {PX_ROM_QSTR(PX_QSTR___name__), PX_ROM_QSTR(PX_QSTR_msgpack)},
    {PX_ROM_QSTR(PX_QSTR_ExtType), PX_ROM_PTR(&mod_msgpack_exttype_type)},
    {PX_ROM_QSTR(PX_QSTR_pack), PX_ROM_PTR(&msgpack_pack_obj)},
    {PX_ROM_QSTR(PX_QSTR_unpack), PX_ROM_PTR(&msgpack_unpack_obj)},
};
static PX_DEFINE_CONST_DICT(px_module_msgpack_globals, px_module_msgpack_globals_table);

const px_obj_module_t px_module_msgpack = {
    {&px_type_module},
    (px_obj_dict_t *)&px_module_msgpack_globals,
};
