// Built-in function objects shared between the builtins table and the
// files that implement them, and the built-in module registry.
#pragma once

#include "py/obj.h"
#include "py/moduledefs.h"

// Every built-in module object, declared from the one module list.
#define PX_MODULE_DECLARE_(name, obj) extern const px_obj_module_t obj;
PX_BUILTIN_MODULE_LIST(PX_MODULE_DECLARE_, PX_MODULE_DECLARE_)
#undef PX_MODULE_DECLARE_

PX_DECLARE_CONST_FUN_OBJ_VAR(px_builtin___build_class___obj);  // classes (py/objtype.cpp)
PX_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(px_builtin___import___obj);  // py/builtinimport.cpp
PX_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(px_builtin_compile_obj);  // py/builtinevex.cpp
PX_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(px_builtin_eval_obj);
PX_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(px_builtin_exec_obj);
PX_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(px_builtin_help_obj);  // py/builtinhelp.cpp
PX_DECLARE_CONST_FUN_OBJ_KW(px_builtin_open_obj);  // the filesystem's open (extmod/vfs)

px_obj_t px_builtin___import___default(size_t n_args, const px_obj_t *args);

// What the filesystem says about an import path.
typedef enum {
    PX_IMPORT_STAT_NO_EXIST = 0,
    PX_IMPORT_STAT_DIR = 1,
    PX_IMPORT_STAT_FILE = 2,
} px_import_stat_t;
// Answered by the virtual filesystem (extmod/vfs.cpp).
px_import_stat_t px_vfs_import_stat(const char *path);

// The module registries: read-only maps from module name to module object.
extern const px_map_t px_builtin_module_map;
extern const px_map_t px_builtin_extensible_module_map;

// Firmware version text (sys.version, help(), the status bar).
#define ZORVANT_VERSION_MAJOR 0
#define ZORVANT_VERSION_MINOR 1
#define ZORVANT_VERSION_MICRO 0
#define ZORVANT_VERSION_STRING "0.1.0"
#define ZORVANT_BUILD_DATE __DATE__

// Precompiled-file version word reported as sys.implementation._pxb.
#define PX_PXB_VERSION_WORD (774)
