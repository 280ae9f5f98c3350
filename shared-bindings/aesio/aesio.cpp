// The aesio module: the AES class and its mode constants.

#include "py/runtime.h"
#include "py/builtin.h"
#include "shared-module/aesio/aes.h"

// Gives scripts an AES cipher class and checks lengths and modes before the shared-module code
// runs. The constructor and rekey put the key and IV through the same helpers, which return
// pointers straight into the caller's buffers, not copies. Encryption and decryption share one
// path: the source is checked against the current mode and copied to the destination, and the
// cipher then works on the destination alone. Mode is the one attribute handled directly; methods
// are found through the locals table, and the module table publishes the class, the mode constants
// and the sizes.
static const uint8_t *validate_key(px_obj_t key_obj, size_t *len) {
    px_buffer_info_t bufinfo;
    px_get_buffer_raise(key_obj, &bufinfo, PX_BUFFER_READ);
    if (bufinfo.len != 16 && bufinfo.len != 24 && bufinfo.len != 32) {
        px_raise_ValueError(PX_ERROR_TEXT("Key must be 16, 24, or 32 bytes long"));
    }
    *len = bufinfo.len;
    return (const uint8_t *)bufinfo.buf;
}

// An omitted argument and an explicit None both become NULL, so callers need not tell them apart.
// Anything else must expose exactly AES_BLOCKLEN bytes, and the result points into that object's
// buffer.
static const uint8_t *validate_iv(px_obj_t iv_obj) {
    if (iv_obj == PX_OBJ_NULL || iv_obj == px_const_none) {
        return NULL;
    }
    px_buffer_info_t bufinfo;
    px_get_buffer_raise(iv_obj, &bufinfo, PX_BUFFER_READ);
    if (bufinfo.len != AES_BLOCKLEN) {
        px_raise_ValueError_varg(PX_ERROR_TEXT("%q length must be %d"), (qstr)PX_QSTR_IV, AES_BLOCKLEN);
    }
    return (const uint8_t *)bufinfo.buf;
}

// Shared by the constructor and the mode setter, so both accept the same values. The test runs on
// the full px_int_t before it is narrowed, so a large number cannot be cut down into a valid mode.
static int validate_mode(px_int_t mode) {
    if (mode != AES_MODE_ECB && mode != AES_MODE_CBC && mode != AES_MODE_CTR) {
        px_raise_NotImplementedError(PX_ERROR_TEXT("Requested AES mode is unsupported"));
    }
    return (int)mode;
}

static px_obj_t aesio_aes_make_new(const px_obj_type_t *type, size_t n_args, size_t n_kw, const px_obj_t *all_args) {
    // These indices select entries of args, so their order must match allowed_args.
    enum { ARG_key, ARG_mode, ARG_IV, ARG_counter, ARG_segment_size };
    static const px_arg_t allowed_args[] = {
        {PX_QSTR_key, PX_ARG_OBJ | PX_ARG_REQUIRED, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_mode, PX_ARG_INT, {.u_int = AES_MODE_ECB}},
        {PX_QSTR_IV, PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_counter, PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_segment_size, PX_ARG_INT, {.u_int = 8}},
    };
    px_arg_val_t args[PX_ARRAY_SIZE(allowed_args)];
    px_arg_parse_all_kw_array(n_args, n_kw, all_args, PX_ARRAY_SIZE(allowed_args), allowed_args, args);
    size_t key_len;
    const uint8_t *key = validate_key(args[ARG_key].u_obj, &key_len);
    int mode = validate_mode(args[ARG_mode].u_int);
    const uint8_t *iv = validate_iv(args[ARG_IV].u_obj);
    // The object is allocated only once key, mode and IV have passed, so a bad argument raises
    // before there is a half-built cipher.
    aesio_aes_obj_t *self = px_obj_malloc(aesio_aes_obj_t, type);
    common_hal_aesio_aes_construct(self, key, key_len, iv, mode, 0);
    self->counter = args[ARG_counter].u_obj == PX_OBJ_NULL ? px_const_none : args[ARG_counter].u_obj;
    return PX_OBJ_FROM_PTR(self);
}

static aesio_aes_obj_t *get_aes(px_obj_t self_in) {
    return (aesio_aes_obj_t *)PX_OBJ_TO_PTR(px_arg_validate_type(self_in, &aesio_aes_type, PX_QSTR_self));
}

// args[0] is self, so the 2 to 3 range registered below means a key and an optional IV. Both are
// checked before the cipher is touched: a rejected key or IV leaves the old state in place.
static px_obj_t aesio_aes_rekey(size_t n_args, const px_obj_t *args) {
    aesio_aes_obj_t *self = get_aes(args[0]);
    size_t key_len;
    const uint8_t *key = validate_key(args[1], &key_len);
    const uint8_t *iv = validate_iv(n_args > 2 ? args[2] : PX_OBJ_NULL);
    common_hal_aesio_aes_rekey(self, key, key_len, iv);
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(aesio_aes_rekey_obj, 2, 3, aesio_aes_rekey);

// The source is copied into the destination, which is then transformed in
// place; a destination that overlaps the source is handled by the copy.
static void validate_and_copy(aesio_aes_obj_t *self, px_obj_t src_obj, px_obj_t dest_obj, px_buffer_info_t *dest) {
    px_buffer_info_t src;
    px_get_buffer_raise(src_obj, &src, PX_BUFFER_READ);
    px_get_buffer_raise(dest_obj, dest, PX_BUFFER_WRITE);
    // The copy at the end writes src.len bytes, so equal lengths keep it inside the destination.
    if (src.len != dest->len) {
        px_raise_ValueError(PX_ERROR_TEXT("Source and destination buffers must be the same length"));
    }
    // The mode in force at this call sets the length rule. ECB takes exactly one block; CBC takes
    // any multiple, so 32 passes and 20 (remainder 4) raises; CTR reaches the default and takes
    // any length.
    switch (self->mode) {
        case AES_MODE_ECB:
            if (src.len != AES_BLOCKLEN) {
                px_raise_ValueError(PX_ERROR_TEXT("ECB only operates on 16 bytes at a time"));
            }
            break;
        case AES_MODE_CBC:
            if (src.len % AES_BLOCKLEN != 0) {
                px_raise_ValueError(PX_ERROR_TEXT("CBC blocks must be multiples of 16 bytes"));
            }
            break;
        default:
            break;
    }
    // Reached only after the checks, so a refused call leaves the destination unchanged.
    memmove(dest->buf, src.buf, src.len);
}

static px_obj_t aesio_aes_encrypt_into(px_obj_t self_in, px_obj_t src, px_obj_t dest) {
    aesio_aes_obj_t *self = get_aes(self_in);
    px_buffer_info_t buf;
    validate_and_copy(self, src, dest, &buf);
    common_hal_aesio_aes_encrypt(self, (uint8_t *)buf.buf, buf.len);
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_3(aesio_aes_encrypt_into_obj, aesio_aes_encrypt_into);

static px_obj_t aesio_aes_decrypt_into(px_obj_t self_in, px_obj_t src, px_obj_t dest) {
    aesio_aes_obj_t *self = get_aes(self_in);
    px_buffer_info_t buf;
    validate_and_copy(self, src, dest, &buf);
    common_hal_aesio_aes_decrypt(self, (uint8_t *)buf.buf, buf.len);
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_3(aesio_aes_decrypt_into_obj, aesio_aes_decrypt_into);

static void aesio_aes_attr(px_obj_t self_in, qstr attr, px_obj_t *dest) {
    if (attr == PX_QSTR_mode) {
        aesio_aes_obj_t *self = get_aes(self_in);
        // A null dest[0] on entry means a read. Otherwise a value in dest[1] means a store, and
        // clearing dest[0] reports it as done.
        if (dest[0] == PX_OBJ_NULL) {
            dest[0] = PX_OBJ_NEW_SMALL_INT(self->mode);
        } else if (dest[1] != PX_OBJ_NULL) {
            common_hal_aesio_aes_set_mode(self, validate_mode(px_obj_get_int(dest[1])));
            dest[0] = PX_OBJ_NULL;
        }
        return;
    }
    // The sentinel tells the runtime to continue the lookup in locals_dict, which is how the
    // methods are found.
    dest[1] = PX_OBJ_SENTINEL;
}

static const px_rom_map_elem_t aesio_aes_locals_dict_table[] = {
    {PX_ROM_QSTR(PX_QSTR_rekey), PX_ROM_PTR(&aesio_aes_rekey_obj)},
    {PX_ROM_QSTR(PX_QSTR_encrypt_into), PX_ROM_PTR(&aesio_aes_encrypt_into_obj)},
    {PX_ROM_QSTR(PX_QSTR_decrypt_into), PX_ROM_PTR(&aesio_aes_decrypt_into_obj)},
};
static PX_DEFINE_CONST_DICT(aesio_aes_locals_dict, aesio_aes_locals_dict_table);

PX_DEFINE_CONST_OBJ_TYPE(aesio_aes_type, PX_QSTR_AES, PX_TYPE_FLAG_NONE,
    make_new, aesio_aes_make_new,
    attr, aesio_aes_attr,
    locals_dict, (px_obj_dict_t *)&aesio_aes_locals_dict);

// The 3 in the initialiser is the tuple's stored length and must agree with the number of items;
// the values mirror what validate_key accepts.
static const PX_DEFINE_CONST_TUPLE_N(aesio_key_size_obj, 3) = {
    {&px_type_tuple}, 3, {PX_ROM_INT(16), PX_ROM_INT(24), PX_ROM_INT(32)}};

static const px_rom_map_elem_t px_module_aesio_globals_table[] = {
    {PX_ROM_QSTR(PX_QSTR___name__), PX_ROM_QSTR(PX_QSTR_aesio)},
    {PX_ROM_QSTR(PX_QSTR_AES), PX_ROM_PTR(&aesio_aes_type)},
    {PX_ROM_QSTR(PX_QSTR_MODE_ECB), PX_ROM_INT(AES_MODE_ECB)},
    {PX_ROM_QSTR(PX_QSTR_MODE_CBC), PX_ROM_INT(AES_MODE_CBC)},
    {PX_ROM_QSTR(PX_QSTR_MODE_CTR), PX_ROM_INT(AES_MODE_CTR)},
    {PX_ROM_QSTR(PX_QSTR_block_size), PX_ROM_INT(AES_BLOCKLEN)},
    {PX_ROM_QSTR(PX_QSTR_key_size), PX_ROM_PTR(&aesio_key_size_obj)},
};
static PX_DEFINE_CONST_DICT(px_module_aesio_globals, px_module_aesio_globals_table);

const px_obj_module_t px_module_aesio = {
    {&px_type_module},
    (px_obj_dict_t *)&px_module_aesio_globals,
};
