// The io module: open (the filesystem's), StringIO and BytesIO.
#include "py/obj.h"
#include "py/builtin.h"

// Binds open, StringIO and BytesIO to their objects in a constant table that serves, through a
// constant dict, as the module's globals; no stream work is done here.
static const px_rom_map_elem_t px_module_io_globals_table[] = {
    {PX_ROM_QSTR(PX_QSTR___name__), PX_ROM_QSTR(PX_QSTR_io)},
    {PX_ROM_QSTR(PX_QSTR_open), PX_ROM_PTR(&px_builtin_open_obj)},
    {PX_ROM_QSTR(PX_QSTR_StringIO), PX_ROM_PTR(&px_type_stringio)},
    {PX_ROM_QSTR(PX_QSTR_BytesIO), PX_ROM_PTR(&px_type_bytesio)},
};
static PX_DEFINE_CONST_DICT(px_module_io_globals, px_module_io_globals_table);

const px_obj_module_t px_module_io = {
    {&px_type_module},
    (px_obj_dict_t *)&px_module_io_globals,
};
