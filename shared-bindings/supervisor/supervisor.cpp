// The supervisor module: run control (the next program, the previous
// traceback, reloads, why this run started), the runtime's state, the
// status bar switches and typed settings.
#include "main.h"
#include "py/runtime.h"
#include "py/objstr.h"
#include "extmod/vfs.h"
#include "supervisor/port.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/settings.h"
#include "supervisor/shared/status_bar.h"
#include "supervisor/shared/tick.h"

#include <cstring>

// The primary display, when a display layer is linked in.
px_obj_t supervisor_runtime_get_display(void) __attribute__((weak));
// Being weak, both display functions may be left undefined at link time; their addresses are then
// null, so runtime_attr tests the address before each call.
void supervisor_runtime_set_display(px_obj_t display) __attribute__((weak));

// ---------------------------------------------------------------------------
// RunReason: a small enum whose members are constant objects.

typedef struct {
    px_obj_base_t base;
    // Holds the RUN_REASON_ constant that the member stands for.
    uint16_t value;
    // A qstr narrowed to 16 bits to keep the object small; run_reason_print widens it again.
    uint16_t name;
} supervisor_run_reason_obj_t;

// Declared ahead of its definition because the references form a circle: the members point to the
// type, and the type's locals dictionary points back to the members.
extern const px_obj_type_t supervisor_run_reason_type;

// The order is part of the contract: runtime_attr uses the current run reason directly as an index
// into this array, and the locals table below refers to entries by position. A new reason needs an
// entry at the index equal to its enum value.
static const supervisor_run_reason_obj_t run_reason_members[] = {
    {{&supervisor_run_reason_type}, RUN_REASON_STARTUP, PX_QSTR_STARTUP},
    {{&supervisor_run_reason_type}, RUN_REASON_AUTO_RELOAD, PX_QSTR_AUTO_RELOAD},
    {{&supervisor_run_reason_type}, RUN_REASON_SUPERVISOR_RELOAD, PX_QSTR_SUPERVISOR_RELOAD},
    {{&supervisor_run_reason_type}, RUN_REASON_REPL_RELOAD, PX_QSTR_REPL_RELOAD},
};

static void run_reason_print(const px_print_t *print, px_obj_t self_in, px_print_kind_t kind) {
    const supervisor_run_reason_obj_t *self = (const supervisor_run_reason_obj_t *)PX_OBJ_TO_PTR(self_in);
    // Prints the qualified name, for example supervisor.RunReason.REPL_RELOAD.
    px_printf(print, "supervisor.RunReason.%q", (qstr)self->name);
}

static const px_rom_map_elem_t run_reason_locals_table[] = {
    {PX_ROM_QSTR(PX_QSTR_STARTUP), PX_ROM_PTR(&run_reason_members[0])},
    {PX_ROM_QSTR(PX_QSTR_AUTO_RELOAD), PX_ROM_PTR(&run_reason_members[1])},
    {PX_ROM_QSTR(PX_QSTR_SUPERVISOR_RELOAD), PX_ROM_PTR(&run_reason_members[2])},
    {PX_ROM_QSTR(PX_QSTR_REPL_RELOAD), PX_ROM_PTR(&run_reason_members[3])},
};
static PX_DEFINE_CONST_DICT(run_reason_locals_dict, run_reason_locals_table);

PX_DEFINE_CONST_OBJ_TYPE(supervisor_run_reason_type, PX_QSTR_RunReason, PX_TYPE_FLAG_NONE,
    print, run_reason_print,
    locals_dict, (px_obj_dict_t *)&run_reason_locals_dict);

// ---------------------------------------------------------------------------
// supervisor.runtime

typedef struct {
    // The object carries no data of its own; what its attributes report comes from other modules
    // or from statics, so one constant instance is enough.
    px_obj_base_t base;
} supervisor_runtime_obj_t;

extern const px_obj_type_t supervisor_runtime_type;
static const supervisor_runtime_obj_t supervisor_runtime_obj = {{&supervisor_runtime_type}};
static uint8_t rgb_status_brightness = 255;

// Serves loads, stores and deletes through the runtime's dest protocol. A load arrives with
// dest[0] null and puts its result there. A store arrives with dest[0] set and the new value in
// dest[1], and reports success by clearing dest[0]. Attributes that cannot be stored break out of
// the switch with dest[0] untouched, which the caller turns into an AttributeError.
static void runtime_attr(px_obj_t self_in, qstr attr, px_obj_t *dest) {
    bool load = dest[0] == PX_OBJ_NULL;
    bool store = !load && dest[1] != PX_OBJ_NULL;
    // Neither case means a delete, where dest[1] is null. No attribute supports it, so dest[0]
    // stays set to show that nothing was done.
    if (!load && !store) {
        dest[1] = PX_OBJ_SENTINEL;
        return;
    }
    switch (attr) {
        case PX_QSTR_run_reason:
            if (load) {
                // No range check happens here: the run reason must be one of the values 0 to 3
                // covered by run_reason_members.
                dest[0] = PX_OBJ_FROM_PTR(&run_reason_members[supervisor_get_run_reason()]);
                return;
            }
            break;
        case PX_QSTR_usb_connected:
            if (load) {
                // A constant answer: USB is always reported as not connected, and a store is
                // refused like that of the other read-only attributes.
                dest[0] = px_const_false;
                return;
            }
            break;
        case PX_QSTR_serial_connected:
            if (load) {
                dest[0] = px_obj_new_bool(serial_connected());
                return;
            }
            break;
        case PX_QSTR_serial_bytes_available:
            if (load) {
                dest[0] = px_obj_new_int_from_uint(serial_bytes_available());
                return;
            }
            break;
        case PX_QSTR_autoreload:
            if (load) {
                dest[0] = px_obj_new_bool(autoreload_is_enabled());
            } else {
                // Any object is accepted and judged by its truth value, so storing 0 or None turns
                // autoreload off.
                if (px_obj_is_true(dest[1])) {
                    autoreload_enable();
                } else {
                    autoreload_disable();
                }
                // Clearing dest[0] tells the caller the store was handled; without it the
                // assignment would end in an AttributeError although the setting had changed.
                dest[0] = PX_OBJ_NULL;
            }
            return;
        case PX_QSTR_safe_mode_reason:
            // Loads and stores both raise. The raise does not return, so control does not run on
            // into the next case.
            px_raise_NotImplementedError(nullptr);
        case PX_QSTR_ble_workflow:
            if (load) {
                dest[0] = px_const_false;
                return;
            }
            // Unlike the read-only attributes above, a store here raises NotImplementedError
            // rather than AttributeError.
            px_raise_NotImplementedError(nullptr);
        case PX_QSTR_rgb_status_brightness:
            if (load) {
                dest[0] = PX_OBJ_NEW_SMALL_INT(255);
            } else {
                rgb_status_brightness =
                    (uint8_t)px_arg_validate_int_range(px_obj_get_int(dest[1]), 0, 255, PX_QSTR_brightness);
                dest[0] = PX_OBJ_NULL;
            }
            return;
        case PX_QSTR_display:
            if (load) {
                // Without a linked display layer the function's address is null and the attribute
                // reads as None.
                dest[0] = supervisor_runtime_get_display ? supervisor_runtime_get_display() : px_const_none;
            } else {
                // With no display layer the assignment is accepted and has no effect, so the same
                // program runs on builds with and without a display.
                if (supervisor_runtime_set_display) {
                    supervisor_runtime_set_display(dest[1]);
                }
                dest[0] = PX_OBJ_NULL;
            }
            return;
        default:
            break;
    }
    // Reached for unknown names and for refused stores; the sentinel tells the caller to carry on
    // with its normal lookup in the type's locals.
    dest[1] = PX_OBJ_SENTINEL;
}

PX_DEFINE_CONST_OBJ_TYPE(supervisor_runtime_type, PX_QSTR_Runtime, PX_TYPE_FLAG_NONE,
    attr, runtime_attr);

// ---------------------------------------------------------------------------
// supervisor.status_bar

static void status_bar_attr(px_obj_t self_in, qstr attr, px_obj_t *dest) {
    // Handles the two switches, console and display. Reads take the object's fields directly,
    // while writes go through the shared-module setters, so anything a setter does beyond changing
    // the field also happens for assignments from Python.
    supervisor_status_bar_obj_t *self = (supervisor_status_bar_obj_t *)PX_OBJ_TO_PTR(self_in);
    // After this filter attr is one of two names, which is why the code below treats "not console"
    // as display.
    if (attr != PX_QSTR_console && attr != PX_QSTR_display) {
        dest[1] = PX_OBJ_SENTINEL;
        return;
    }
    if (dest[0] == PX_OBJ_NULL) {
        // Neither branch runs for a delete, where dest[0] is set and dest[1] is null; dest[0] then
        // stays set and the delete is reported as unsupported.
        dest[0] = px_obj_new_bool(attr == PX_QSTR_console ? self->console : self->display);
    } else if (dest[1] != PX_OBJ_NULL) {
        bool enabled = px_obj_is_true(dest[1]);
        if (attr == PX_QSTR_console) {
            shared_module_supervisor_status_bar_set_console(self, enabled);
        } else {
            shared_module_supervisor_status_bar_set_display(self, enabled);
        }
        dest[0] = PX_OBJ_NULL;
    }
}

extern const px_obj_type_t supervisor_status_bar_type;
PX_DEFINE_CONST_OBJ_TYPE(supervisor_status_bar_type, PX_QSTR_StatusBar, PX_TYPE_FLAG_NONE,
    attr, status_bar_attr);

// ---------------------------------------------------------------------------
// Functions

static const char *optional_str(px_obj_t arg, qstr name) {
    // None becomes nullptr, so callers can tell an omitted argument from an empty string. Another
    // non-string type raises a TypeError that names both accepted types.
    if (arg == px_const_none) {
        return nullptr;
    }
    if (!px_obj_is_str(arg)) {
        px_raise_TypeError_varg(PX_ERROR_TEXT("%q must be of type %q or %q, not %q"), name, PX_QSTR_str,
                                PX_QSTR_None, (qstr)px_obj_get_type(arg)->name);
    }
    return px_obj_str_get_str(arg);
}

// Asks the filesystem layer for the path's status and turns an exception into false. Whatever
// px_vfs_stat raises counts as "does not exist", not only a missing file, and a directory counts
// as existing just as a file does.
static bool path_exists(const char *path) {
    nlr_buf_t nlr;
    // nlr_push returns 0 on the first pass and non-zero when an exception jumps back here. Only
    // the normal path calls nlr_pop, because the jump has already removed the handler.
    if (nlr_push(&nlr) == 0) {
        px_vfs_stat(px_obj_new_str(path, strlen(path)));
        nlr_pop();
        return true;
    }
    return false;
}

static px_obj_t supervisor_set_next_code_file(size_t n_args, const px_obj_t *pos_args, px_map_t *kw_args) {
    // The five flags must stay adjacent and in this order, since the loop below turns their
    // position into a bit number.
    enum { ARG_filename, ARG_working_directory, ARG_reload_on_success, ARG_reload_on_error,
           ARG_sticky_on_success, ARG_sticky_on_error, ARG_sticky_on_reload };
    static const px_arg_t allowed_args[] = {
        {PX_QSTR_filename, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_rom_obj = PX_ROM_NONE}},
        {PX_QSTR_working_directory, PX_ARG_KW_ONLY | PX_ARG_OBJ, {.u_rom_obj = PX_ROM_NONE}},
        {PX_QSTR_reload_on_success, PX_ARG_KW_ONLY | PX_ARG_BOOL, {.u_bool = false}},
        {PX_QSTR_reload_on_error, PX_ARG_KW_ONLY | PX_ARG_BOOL, {.u_bool = false}},
        {PX_QSTR_sticky_on_success, PX_ARG_KW_ONLY | PX_ARG_BOOL, {.u_bool = false}},
        {PX_QSTR_sticky_on_error, PX_ARG_KW_ONLY | PX_ARG_BOOL, {.u_bool = false}},
        {PX_QSTR_sticky_on_reload, PX_ARG_KW_ONLY | PX_ARG_BOOL, {.u_bool = false}},
    };
    px_arg_val_t args[PX_ARRAY_SIZE(allowed_args)];
    px_arg_parse_all(n_args, pos_args, kw_args, PX_ARRAY_SIZE(allowed_args), allowed_args, args);
    const char *filename = optional_str(args[ARG_filename].u_obj, PX_QSTR_filename);
    const char *working_directory = optional_str(args[ARG_working_directory].u_obj, PX_QSTR_working_directory);
    // None and "" are equivalent from here on: both mean that no particular file is named.
    if (filename == nullptr) {
        filename = "";
    }
    uint8_t options = 0;
    // Flag i becomes bit i, counted from reload_on_success. Setting reload_on_error and
    // sticky_on_error, for example, gives bits 1 and 3, so options is 10. The bit order has to
    // agree with the SUPERVISOR_NEXT_CODE_OPT_ constants used by readers of the configuration.
    for (int i = 0; i < 5; i++) {
        if (args[ARG_reload_on_success + i].u_bool) {
            options |= (uint8_t)(1 << i);
        }
    }
    // The empty name stands for the current directory, which always exists.
    if (filename[0] != '\0' && !path_exists(filename)) {
        px_raise_ValueError(PX_ERROR_TEXT("File not found"));
    }
    // Both paths are checked before the old configuration is released, so a ValueError leaves the
    // earlier choice in force.
    if (working_directory != nullptr && !path_exists(working_directory)) {
        px_raise_ValueError_varg(PX_ERROR_TEXT("Invalid %q"), PX_QSTR_working_directory);
    }
    port_free(next_code_configuration);
    // Cleared at once because the allocation below can fail; the MemoryError then leaves no
    // configuration instead of a pointer to freed memory.
    next_code_configuration = nullptr;
    // With no file and no flags there is nothing to remember, so such a call just resets to the
    // default. A working_directory given alone is dropped here as well.
    if (options == 0 && filename[0] == '\0') {
        return px_const_none;
    }
    size_t name_len = strlen(filename);
    // One block holds the struct, then the file name, then the optional directory, each string
    // with its terminator, so a single port_free releases everything. The additions are checked
    // because the lengths come from the caller.
    size_t size = px_checked_add(sizeof(supervisor_next_code_info_t), name_len + 1);
    size_t dir_len = 0;
    if (working_directory != nullptr) {
        dir_len = strlen(working_directory);
        size = px_checked_add(size, dir_len + 1);
    }
    supervisor_next_code_info_t *info = (supervisor_next_code_info_t *)port_malloc(size, false);
    if (info == nullptr) {
        px_raise_MemoryError();
    }
    // The strings start right after the struct. For "main.py", name_len is 7, the name takes 8
    // bytes with its terminator, and the directory begins at p + 8.
    char *p = (char *)(info + 1);
    memcpy(p, filename, name_len + 1);
    info->filename = p;
    info->working_directory = nullptr;
    if (working_directory != nullptr) {
        char *d = p + name_len + 1;
        memcpy(d, working_directory, dir_len + 1);
        info->working_directory = d;
    }
    // The extra bit marks the configuration as set during the current run; it is added only here,
    // after the test for empty options, so it cannot make an empty request look filled.
    info->options = options | SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET;
    // Published last, when the block is completely filled in.
    next_code_configuration = info;
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_KW(supervisor_set_next_code_file_obj, 1, supervisor_set_next_code_file);

static px_obj_t supervisor_get_previous_traceback(void) {
    // A missing buffer and an empty string both mean there was no traceback, and both give None.
    if (prev_traceback_string == nullptr || prev_traceback_string[0] == '\0') {
        return px_const_none;
    }
    return px_obj_new_str(prev_traceback_string, strlen(prev_traceback_string));
}
static PX_DEFINE_CONST_FUN_OBJ_0(supervisor_get_previous_traceback_obj, supervisor_get_previous_traceback);

static px_obj_t supervisor_reload(void) {
    reload_initiate(RUN_REASON_SUPERVISOR_RELOAD);
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_0(supervisor_reload_obj, supervisor_reload);

// Wraps at 2**29, for the first time about 65 s after boot.
static px_obj_t supervisor_ticks_ms(void) {
    // Subtracting 65536 puts the counter close to its limit at boot: at ms = 0 the result is
    // 536805376, and at ms = 65536 it is 0. The unsigned subtraction may wrap below zero, which
    // the mask makes harmless, and 29 bits fit a small int, so no heap allocation is needed.
    // Callers must compare two readings modulo 2**29.
    uint64_t ms = supervisor_ticks_ms64();
    return PX_OBJ_NEW_SMALL_INT((px_int_t)((ms - 65536) & ((1u << 29) - 1)));
}
static PX_DEFINE_CONST_FUN_OBJ_0(supervisor_ticks_ms_obj, supervisor_ticks_ms);

static px_obj_t supervisor_get_setting(size_t n_args, const px_obj_t *args) {
    if (!px_obj_is_str(args[0])) {
        px_raise_TypeError_varg(PX_ERROR_TEXT("%q must be of type %q, not %q"), PX_QSTR_key, PX_QSTR_str,
                                (qstr)px_obj_get_type(args[0])->name);
    }
    // The default is handed back as given, with no check against the type of the setting.
    px_obj_t dflt = n_args > 1 ? args[1] : px_const_none;
    px_obj_t value;
    settings_err_t err = settings_get_obj(px_obj_str_get_str(args[0]), &value);
    if (err == SETTINGS_OK) {
        return value;
    }
    // An unopenable settings file and an absent key both fall back to the default, so programs run
    // without a settings file. Other errors mean that the key was found but its value could not be
    // used, and they raise ValueError.
    if (err == SETTINGS_ERR_OPEN || err == SETTINGS_ERR_NOT_FOUND) {
        return dflt;
    }
    px_raise_ValueError_varg(PX_ERROR_TEXT("Invalid %q"), PX_QSTR_value);
}
static PX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(supervisor_get_setting_obj, 1, 2, supervisor_get_setting);

// SafeModeReason is bound to None: the name can be imported, but it has no members, in line with
// runtime.safe_mode_reason raising NotImplementedError.
static const px_rom_map_elem_t supervisor_module_globals_table[] = {
    {PX_ROM_QSTR(PX_QSTR___name__), PX_ROM_QSTR(PX_QSTR_supervisor)},
    {PX_ROM_QSTR(PX_QSTR_set_next_code_file), PX_ROM_PTR(&supervisor_set_next_code_file_obj)},
    {PX_ROM_QSTR(PX_QSTR_get_previous_traceback), PX_ROM_PTR(&supervisor_get_previous_traceback_obj)},
    {PX_ROM_QSTR(PX_QSTR_reload), PX_ROM_PTR(&supervisor_reload_obj)},
    {PX_ROM_QSTR(PX_QSTR_ticks_ms), PX_ROM_PTR(&supervisor_ticks_ms_obj)},
    {PX_ROM_QSTR(PX_QSTR_get_setting), PX_ROM_PTR(&supervisor_get_setting_obj)},
    {PX_ROM_QSTR(PX_QSTR_RunReason), PX_ROM_PTR(&supervisor_run_reason_type)},
    {PX_ROM_QSTR(PX_QSTR_SafeModeReason), PX_ROM_NONE},
    {PX_ROM_QSTR(PX_QSTR_runtime), PX_ROM_PTR(&supervisor_runtime_obj)},
    {PX_ROM_QSTR(PX_QSTR_status_bar), PX_ROM_PTR(&shared_module_supervisor_status_bar_obj)},
};
static PX_DEFINE_CONST_DICT(supervisor_module_globals, supervisor_module_globals_table);

const px_obj_module_t px_module_supervisor = {
    {&px_type_module},
    (px_obj_dict_t *)&supervisor_module_globals,
};
