// The sys module.  Its namespace is a constant table; sys.path lives in
// the VM state (a mutable attribute) and argv/modules are state objects.

#include "py/runtime.h"
#include "py/builtin.h"

// Console streams of the host program (shared/runtime/sys_stdio.cpp).
extern const px_obj_base_t px_sys_stdin_obj;
extern const px_obj_base_t px_sys_stdout_obj;
extern const px_obj_base_t px_sys_stderr_obj;

#define SYS_VERSION_TEXT "3.4.0; Zorvant " ZORVANT_VERSION_STRING " on " ZORVANT_BUILD_DATE
static const PX_DEFINE_STR_OBJ(px_sys_version_obj, SYS_VERSION_TEXT);

static const PX_DEFINE_CONST_TUPLE_N(px_sys_version_info_obj, 3) = {
    {&px_type_tuple}, 3, {PX_ROM_INT(3), PX_ROM_INT(4), PX_ROM_INT(0)}};

static const PX_DEFINE_CONST_TUPLE_N(px_sys_impl_version_obj, 4) = {
    {&px_type_tuple}, 4,
    {PX_ROM_INT(ZORVANT_VERSION_MAJOR), PX_ROM_INT(ZORVANT_VERSION_MINOR), PX_ROM_INT(ZORVANT_VERSION_MICRO), PX_ROM_QSTR(PX_QSTR_)}};

static const PX_DEFINE_STR_OBJ(px_sys_machine_obj, "Raspberry Pi Pico with rp2040");

// An attribute tuple: the items, then a pointer to the field names.
static const qstr_short_t impl_fields[] = {PX_QSTR_name, PX_QSTR_version, PX_QSTR__machine, PX_QSTR__pxb};
static const struct {
    px_obj_base_t base;
    size_t len;
    px_obj_t items[4];
    const qstr_short_t *fields;
} px_sys_implementation_obj = {
    {&px_type_attrtuple}, 4,
    {PX_ROM_QSTR(PX_QSTR_zorvant), PX_ROM_PTR(&px_sys_impl_version_obj), PX_ROM_PTR(&px_sys_machine_obj), PX_ROM_INT(PX_PXB_VERSION_WORD)},
    impl_fields};

static px_obj_t px_sys_exit(size_t n_args, const px_obj_t *args) {
    if (n_args == 0) {
        px_raise_obj(px_obj_new_exception(&px_type_SystemExit));
    }
    px_raise_obj(px_obj_new_exception_args(&px_type_SystemExit, 1, args));
}
PX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(px_sys_exit_obj, 0, 1, px_sys_exit);

static const px_rom_map_elem_t px_module_sys_globals_table[] = {
    {PX_ROM_QSTR(PX_QSTR___name__), PX_ROM_QSTR(PX_QSTR_sys)},
    {PX_ROM_QSTR(PX_QSTR_argv), PX_ROM_PTR(&px_state_ctx.vm.px_sys_argv_obj)},
    {PX_ROM_QSTR(PX_QSTR_version), PX_ROM_PTR(&px_sys_version_obj)},
    {PX_ROM_QSTR(PX_QSTR_version_info), PX_ROM_PTR(&px_sys_version_info_obj)},
    {PX_ROM_QSTR(PX_QSTR_implementation), PX_ROM_PTR(&px_sys_implementation_obj)},
    {PX_ROM_QSTR(PX_QSTR_platform), PX_ROM_QSTR(PX_QSTR_Zephyr)},
    {PX_ROM_QSTR(PX_QSTR_byteorder), PX_ROM_QSTR(PX_QSTR_little)},
    {PX_ROM_QSTR(PX_QSTR_exit), PX_ROM_PTR(&px_sys_exit_obj)},
    {PX_ROM_QSTR(PX_QSTR_stdin), PX_ROM_PTR(&px_sys_stdin_obj)},
    {PX_ROM_QSTR(PX_QSTR_stdout), PX_ROM_PTR(&px_sys_stdout_obj)},
    {PX_ROM_QSTR(PX_QSTR_stderr), PX_ROM_PTR(&px_sys_stderr_obj)},
    {PX_ROM_QSTR(PX_QSTR_modules), PX_ROM_PTR(&px_state_ctx.vm.px_loaded_modules_dict)},
};
PX_DEFINE_CONST_DICT(px_module_sys_globals, px_module_sys_globals_table);

const px_obj_module_t px_module_sys = {
    {&px_type_module},
    (px_obj_dict_t *)&px_module_sys_globals,
};

// ---------------------------------------------------------------------------
// Printing to sys.stdout.  The console object writes straight to the
// platform printer; a replaced sys.stdout is not possible (the namespace is
// constant), so this is the console.

static void sys_stdout_print_strn(void *data, const char *str, size_t len) {
    (void)data;
    px_plat_print.print_strn(px_plat_print.data, str, len);
}
const px_print_t px_sys_stdout_print = {NULL, sys_stdout_print_strn};
