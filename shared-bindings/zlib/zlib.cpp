// The zlib module: zlib.decompress(data, wbits=0) -> bytearray.

#include "py/runtime.h"
#include "py/builtin.h"
#include "shared-module/zlib/zlib.h"

// The data may be any object that offers a readable buffer; its memory and length go straight to
// the decompressor, which creates the result.
static px_obj_t zlib_decompress(size_t n_args, const px_obj_t *args) {
    px_buffer_info_t bufinfo;
    px_get_buffer_raise(args[0], &bufinfo, PX_BUFFER_READ);
    // An omitted wbits becomes 0. A given one is passed on without a range check, so its limits
    // are up to shared_module_zlib_decompress.
    px_int_t wbits = n_args > 1 ? px_obj_get_int(args[1]) : 0;
    return shared_module_zlib_decompress((const uint8_t *)bufinfo.buf, bufinfo.len, wbits);
}
static PX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(zlib_decompress_obj, 1, 2, zlib_decompress);

static const px_rom_map_elem_t px_module_zlib_globals_table[] = {
    {PX_ROM_QSTR(PX_QSTR___name__), PX_ROM_QSTR(PX_QSTR_zlib)},
    {PX_ROM_QSTR(PX_QSTR_decompress), PX_ROM_PTR(&zlib_decompress_obj)},
};
static PX_DEFINE_CONST_DICT(px_module_zlib_globals, px_module_zlib_globals_table);

const px_obj_module_t px_module_zlib = {
    {&px_type_module},
    (px_obj_dict_t *)&px_module_zlib_globals,
};
