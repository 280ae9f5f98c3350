// The hashlib module: hashlib.new(name, data=None) and the Hash class.

#include "py/runtime.h"
#include "py/builtin.h"
#include "shared-module/hashlib/Hash.h"

// The methods check self because they can be called through the class with some other object, as
// in Hash.update(5, b"x"); without the check the cast would treat that object's memory as a hash.
static hashlib_hash_obj_t *get_hash(px_obj_t self_in) {
    return (hashlib_hash_obj_t *)PX_OBJ_TO_PTR(px_arg_validate_type(self_in, &hashlib_hash_type, PX_QSTR_self));
}

static px_obj_t hashlib_hash_update(px_obj_t self_in, px_obj_t data) {
    hashlib_hash_obj_t *self = get_hash(self_in);
    px_buffer_info_t bufinfo;
    // Data that is not a readable buffer raises here, before the running hash has taken in
    // anything.
    px_get_buffer_raise(data, &bufinfo, PX_BUFFER_READ);
    common_hal_hashlib_hash_update(self, (const uint8_t *)bufinfo.buf, bufinfo.len);
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_2(hashlib_hash_update_obj, hashlib_hash_update);

static px_obj_t hashlib_hash_digest(px_obj_t self_in) {
    hashlib_hash_obj_t *self = get_hash(self_in);
    // 32 bytes is the SHA-256 digest, the longer of the two that hashlib_new offers. A SHA-1
    // digest is 20 bytes, so size cuts the result to the part that belongs to it. An algorithm
    // with a longer digest needs a larger array here.
    uint8_t out[32];
    size_t size = common_hal_hashlib_hash_get_digest_size(self);
    common_hal_hashlib_hash_digest(self, out, sizeof(out));
    return px_obj_new_bytes(out, size);
}
static PX_DEFINE_CONST_FUN_OBJ_1(hashlib_hash_digest_obj, hashlib_hash_digest);

static void hashlib_hash_attr(px_obj_t self_in, qstr attr, px_obj_t *dest) {
    // A null dest[0] marks a read, so an attempt to store to digest_size does not take this
    // branch.
    if (dest[0] == PX_OBJ_NULL && attr == PX_QSTR_digest_size) {
        dest[0] = PX_OBJ_NEW_SMALL_INT(common_hal_hashlib_hash_get_digest_size(get_hash(self_in)));
        return;
    }
    // everything else from the methods table
    dest[1] = PX_OBJ_SENTINEL;
}

static const px_rom_map_elem_t hashlib_hash_locals_dict_table[] = {
    {PX_ROM_QSTR(PX_QSTR_update), PX_ROM_PTR(&hashlib_hash_update_obj)},
    {PX_ROM_QSTR(PX_QSTR_digest), PX_ROM_PTR(&hashlib_hash_digest_obj)},
};
static PX_DEFINE_CONST_DICT(hashlib_hash_locals_dict, hashlib_hash_locals_dict_table);

// There is no make_new slot: Hash objects come from hashlib_new, which initialises the state
// before the script sees them.
PX_DEFINE_CONST_OBJ_TYPE(hashlib_hash_type, PX_QSTR_Hash, PX_TYPE_FLAG_NONE,
    attr, hashlib_hash_attr,
    locals_dict, (px_obj_dict_t *)&hashlib_hash_locals_dict);

static px_obj_t hashlib_new(size_t n_args, const px_obj_t *pos_args, px_map_t *kw_args) {
    enum { ARG_name, ARG_data };
    static const px_arg_t allowed_args[] = {
        {PX_QSTR_name, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_data, PX_ARG_OBJ, {.u_rom_obj = px_const_none}},
    };
    px_arg_val_t args[PX_ARRAY_SIZE(allowed_args)];
    px_arg_parse_all(n_args, pos_args, kw_args, PX_ARRAY_SIZE(allowed_args), allowed_args, args);
    const char *name = px_obj_str_get_str(args[ARG_name].u_obj);
    uint8_t type;
    // The match is exact and case-sensitive, so "SHA256" ends in the ValueError.
    if (strcmp(name, "sha1") == 0) {
        type = HASHLIB_SHA1;
    } else if (strcmp(name, "sha256") == 0) {
        type = HASHLIB_SHA256;
    } else {
        px_raise_ValueError(PX_ERROR_TEXT("Unsupported hash algorithm"));
    }
    hashlib_hash_obj_t *self = px_obj_malloc(hashlib_hash_obj_t, &hashlib_hash_type);
    common_hal_hashlib_hash_init(self, type);
    // Initial data goes through the update method, so new("sha256", data) does the same work as
    // new("sha256") followed by update(data) and accepts the same kinds of buffer.
    if (args[ARG_data].u_obj != px_const_none) {
        hashlib_hash_update(PX_OBJ_FROM_PTR(self), args[ARG_data].u_obj);
    }
    return PX_OBJ_FROM_PTR(self);
}
static PX_DEFINE_CONST_FUN_OBJ_KW(hashlib_new_obj, 1, hashlib_new);

static const px_rom_map_elem_t px_module_hashlib_globals_table[] = {
    {PX_ROM_QSTR(PX_QSTR___name__), PX_ROM_QSTR(PX_QSTR_hashlib)},
    {PX_ROM_QSTR(PX_QSTR_new), PX_ROM_PTR(&hashlib_new_obj)},
    {PX_ROM_QSTR(PX_QSTR_Hash), PX_ROM_PTR(&hashlib_hash_type)},
};
static PX_DEFINE_CONST_DICT(px_module_hashlib_globals, px_module_hashlib_globals_table);

const px_obj_module_t px_module_hashlib = {
    {&px_type_module},
    (px_obj_dict_t *)&px_module_hashlib_globals,
};
