// The array module: one name, the array type.
#include "py/objarray.h"

// Builds a constant module object whose dictionary maps the names __name__ and array straight to
// constant data, with no setup code here.
static const px_rom_map_elem_t px_module_array_globals_table[] = {
    {PX_ROM_QSTR(PX_QSTR___name__), PX_ROM_QSTR(PX_QSTR_array)},
    {PX_ROM_QSTR(PX_QSTR_array), PX_ROM_PTR(&px_type_array)},
};
static PX_DEFINE_CONST_DICT(px_module_array_globals, px_module_array_globals_table);

const px_obj_module_t px_module_array = {
    {&px_type_module},
    (px_obj_dict_t *)&px_module_array_globals,
};
