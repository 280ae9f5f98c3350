// The collections module.

#include "py/runtime.h"
#include "py/builtin.h"
#include "py/objnamedtuple.h"

// Binds the names deque, namedtuple and OrderedDict to their objects in a constant table, which a
// constant dict wraps and the module object takes as its globals, so registering them needs no
// start-up code.
static const px_rom_map_elem_t px_module_collections_globals_table[] = {
    {PX_ROM_QSTR(PX_QSTR___name__), PX_ROM_QSTR(PX_QSTR_collections)},
    {PX_ROM_QSTR(PX_QSTR_deque), PX_ROM_PTR(&px_type_deque)},
    {PX_ROM_QSTR(PX_QSTR_namedtuple), PX_ROM_PTR(&px_namedtuple_obj)},
    {PX_ROM_QSTR(PX_QSTR_OrderedDict), PX_ROM_PTR(&px_type_ordereddict)},
};
static PX_DEFINE_CONST_DICT(px_module_collections_globals, px_module_collections_globals_table);

const px_obj_module_t px_module_collections = {
    {&px_type_module},
    (px_obj_dict_t *)&px_module_collections_globals,
};
