// The one list of built-in modules.  M(name, object) entries always win over
// files of the same name; E(name, object) entries are used only when no file
// of that name is found on sys.path, so a user file may replace them.
// Both registries are expanded from this list (py/objmodule.cpp).
#pragma once

#define PX_BUILTIN_MODULE_LIST(M, E) \
    M(PX_QSTR___future__, px_module___future__) \
    M(PX_QSTR___main__, px_module___main__) \
    M(PX_QSTR_builtins, px_module_builtins) \
    M(PX_QSTR_gc, px_module_gc) \
    M(PX_QSTR_pellix, px_module_pellix) \
    M(PX_QSTR_struct, px_module_struct) \
    M(PX_QSTR_sys, px_module_sys) \
    M(PX_QSTR_traceback, px_module_traceback) \
    E(PX_QSTR_array, px_module_array) \
    E(PX_QSTR_collections, px_module_collections) \
    E(PX_QSTR_errno, px_module_errno) \
    E(PX_QSTR_io, px_module_io)
