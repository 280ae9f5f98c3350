// The storage module's Python surface: argument checks, then shared-module.
#include "shared-bindings/storage/__init__.h"
#include "extmod/vfs_fat.h"
#include "py/runtime.h"

// Turns Python calls on the storage module into calls on the common_hal_storage functions, which
// do the actual work; no state is kept here. Arguments are parsed and checked first, so a bad one
// raises an exception before a filesystem is touched. This helper is the shared check for path
// arguments in mount, remount and getmount: a non-string raises TypeError naming the parameter.
// Unmounting accepts a path or an object and so tests the type itself. The globals table near the
// end publishes the function objects together with the VfsFat type.
static const char *str_arg(px_obj_t o, qstr name) {
    if (!px_obj_is_str(o)) {
        px_raise_TypeError_varg(PX_ERROR_TEXT("%q must be of type %q, not %q"), name, PX_QSTR_str,
                                (qstr)px_obj_get_type(o)->name);
    }
    return px_obj_str_get_str(o);
}

static px_obj_t storage_mount(size_t n_args, const px_obj_t *pos_args, px_map_t *kw_args) {
    // These values index both allowed_args and args, so the enum and the table must stay in the
    // same order.
    enum { ARG_filesystem, ARG_mount_path, ARG_readonly };
    static const px_arg_t allowed_args[] = {
        {PX_QSTR_filesystem, PX_ARG_OBJ | PX_ARG_REQUIRED, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_mount_path, PX_ARG_OBJ | PX_ARG_REQUIRED, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_readonly, PX_ARG_BOOL | PX_ARG_KW_ONLY, {.u_bool = false}},
    };
    px_arg_val_t args[PX_ARRAY_SIZE(allowed_args)];
    px_arg_parse_all(n_args, pos_args, kw_args, PX_ARRAY_SIZE(allowed_args), allowed_args, args);
    // Only a VfsFat object is accepted as the filesystem; another type is refused here, before the
    // path is looked at.
    px_obj_t vfs = px_arg_validate_type(args[ARG_filesystem].u_obj, &px_type_vfs_fat, PX_QSTR_filesystem);
    const char *path = str_arg(args[ARG_mount_path].u_obj, PX_QSTR_mount_path);
    common_hal_storage_mount(vfs, path, args[ARG_readonly].u_bool);
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_KW(storage_mount_obj, 0, storage_mount);

static px_obj_t storage_umount(px_obj_t mnt) {
    // The argument's type picks the lookup: a string such as "/sd" unmounts by path, and anything
    // else is handed on as the filesystem object with no type check at this level.
    if (px_obj_is_str(mnt)) {
        common_hal_storage_umount_path(px_obj_str_get_str(mnt));
    } else {
        common_hal_storage_umount_object(mnt);
    }
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_1(storage_umount_obj, storage_umount);

static px_obj_t storage_remount(size_t n_args, const px_obj_t *pos_args, px_map_t *kw_args) {
    // The order must match allowed_args below. Here readonly may be given by position as well as
    // by keyword, unlike in mount, where it is keyword-only.
    enum { ARG_mount_path, ARG_readonly, ARG_disable_concurrent_write_protection };
    static const px_arg_t allowed_args[] = {
        {PX_QSTR_mount_path, PX_ARG_OBJ | PX_ARG_REQUIRED, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_readonly, PX_ARG_BOOL, {.u_bool = false}},
        {PX_QSTR_disable_concurrent_write_protection, PX_ARG_BOOL | PX_ARG_KW_ONLY, {.u_bool = false}},
    };
    px_arg_val_t args[PX_ARRAY_SIZE(allowed_args)];
    px_arg_parse_all(n_args, pos_args, kw_args, PX_ARRAY_SIZE(allowed_args), allowed_args, args);
    // The string check runs while the arguments are being evaluated, so a wrong mount_path raises
    // before the remount starts.
    common_hal_storage_remount(str_arg(args[ARG_mount_path].u_obj, PX_QSTR_mount_path), args[ARG_readonly].u_bool,
                               args[ARG_disable_concurrent_write_protection].u_bool);
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_KW(storage_remount_obj, 0, storage_remount);

static px_obj_t storage_getmount(px_obj_t path) {
    return common_hal_storage_getmount(str_arg(path, PX_QSTR_mount_path));
}
static PX_DEFINE_CONST_FUN_OBJ_1(storage_getmount_obj, storage_getmount);

static px_obj_t storage_erase_filesystem(size_t n_args, const px_obj_t *pos_args, px_map_t *kw_args) {
    // The option is parsed as a general object with None as its default, not as a bool, so
    // px_obj_is_true decides: omitted or None gives false, and a truthy value gives true.
    enum { ARG_extended };
    static const px_arg_t allowed_args[] = {
        {PX_QSTR_extended, PX_ARG_OBJ | PX_ARG_KW_ONLY, {.u_obj = px_const_none}},
    };
    px_arg_val_t args[PX_ARRAY_SIZE(allowed_args)];
    px_arg_parse_all(n_args, pos_args, kw_args, PX_ARRAY_SIZE(allowed_args), allowed_args, args);
    // There is no return statement because common_hal_storage_erase_filesystem is declared
    // PX_NORETURN; if that ever changes, this function needs a return value.
    common_hal_storage_erase_filesystem(px_obj_is_true(args[ARG_extended].u_obj));
}
static PX_DEFINE_CONST_FUN_OBJ_KW(storage_erase_filesystem_obj, 0, storage_erase_filesystem);

// The USB drive cannot be switched on this board.
static px_obj_t storage_usb_drive_switch(void) {
    // Raising leaves the function by a non-local jump, so no value is returned to Python.
    px_raise_msg(&px_type_RuntimeError, PX_ERROR_TEXT("Cannot change USB devices now"));
}
// Both Python names share one C function, so disabling and enabling fail with the same
// RuntimeError.
static PX_DEFINE_CONST_FUN_OBJ_0(storage_disable_usb_drive_obj, storage_usb_drive_switch);
static PX_DEFINE_CONST_FUN_OBJ_0(storage_enable_usb_drive_obj, storage_usb_drive_switch);

static const px_rom_map_elem_t storage_module_globals_table[] = {
    {PX_ROM_QSTR(PX_QSTR___name__), PX_ROM_QSTR(PX_QSTR_storage)},
    {PX_ROM_QSTR(PX_QSTR_mount), PX_ROM_PTR(&storage_mount_obj)},
    {PX_ROM_QSTR(PX_QSTR_umount), PX_ROM_PTR(&storage_umount_obj)},
    {PX_ROM_QSTR(PX_QSTR_remount), PX_ROM_PTR(&storage_remount_obj)},
    {PX_ROM_QSTR(PX_QSTR_getmount), PX_ROM_PTR(&storage_getmount_obj)},
    {PX_ROM_QSTR(PX_QSTR_erase_filesystem), PX_ROM_PTR(&storage_erase_filesystem_obj)},
    {PX_ROM_QSTR(PX_QSTR_disable_usb_drive), PX_ROM_PTR(&storage_disable_usb_drive_obj)},
    {PX_ROM_QSTR(PX_QSTR_enable_usb_drive), PX_ROM_PTR(&storage_enable_usb_drive_obj)},
    {PX_ROM_QSTR(PX_QSTR_VfsFat), PX_ROM_PTR(&px_type_vfs_fat)},
};
static PX_DEFINE_CONST_DICT(storage_module_globals, storage_module_globals_table);

const px_obj_module_t px_module_storage = {
    {&px_type_module},
    (px_obj_dict_t *)&storage_module_globals,
};
