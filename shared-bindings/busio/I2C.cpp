// busio.I2C: the methods of the board's I2C bus object.
#include "shared-bindings/busio/__init__.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-bindings/util.h"
#include "py/runtime.h"

// Lets Python code drive an I2C bus object: the bus methods unwrap the object, call the common_hal
// layer and turn the outcome into a Python value or an exception. Calling the type itself only
// checks the arguments and then raises, so a script gets its bus elsewhere, such as from the board
// module. Probing, scanning, reading and writing all need the lock, so try_lock has to succeed
// first. The table and type object at the end make the functions reachable as methods.
static px_obj_t i2c_make_new(const px_obj_type_t *type, size_t n_args, size_t n_kw, const px_obj_t *all_args) {
    enum { ARG_scl, ARG_sda, ARG_frequency, ARG_timeout };
    static const px_arg_t allowed_args[] = {
        {PX_QSTR_scl, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_sda, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_frequency, PX_ARG_KW_ONLY | PX_ARG_INT, {.u_int = 100000}},
        {PX_QSTR_timeout, PX_ARG_KW_ONLY | PX_ARG_INT, {.u_int = 255}},
    };
    px_arg_val_t args[PX_ARRAY_SIZE(allowed_args)];
    px_arg_parse_all_kw_array(n_args, n_kw, all_args, PX_ARRAY_SIZE(allowed_args), allowed_args, args);
    // Both pins are checked before the final raise, so a pin that fails validation gets its own
    // error and a valid pair gets NotImplementedError. No return statement is needed because that
    // raise does not come back.
    validate_obj_is_free_pin(args[ARG_scl].u_obj, PX_QSTR_scl);
    validate_obj_is_free_pin(args[ARG_sda].u_obj, PX_QSTR_sda);
    px_raise_NotImplementedError_varg(PX_ERROR_TEXT("Use device tree to define %q devices"), (qstr)PX_QSTR_I2C);
}

// Unwraps without checking the type, so self_in must already be a busio.I2C object.
static busio_i2c_obj_t *native(px_obj_t self_in) {
    return (busio_i2c_obj_t *)PX_OBJ_TO_PTR(self_in);
}

// Callers run this before they read their other arguments, so a missing lock is reported ahead of
// a bad address or buffer.
static void check_lock(busio_i2c_obj_t *self) {
    if (!common_hal_busio_i2c_has_lock(self)) {
        px_raise_RuntimeError(PX_ERROR_TEXT("Function requires lock"));
    }
}

// Zero means success; any other value becomes the errno of the OSError, so a script can tell
// failures apart by the driver's code.
static void check_result(uint8_t err) {
    if (err != 0) {
        px_raise_OSError(err);
    }
}

static px_obj_t i2c_deinit(px_obj_t self_in) {
    common_hal_busio_i2c_deinit(native(self_in));
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_1(i2c_deinit_obj, i2c_deinit);

static px_obj_t i2c_enter(px_obj_t self_in) {
    return self_in;
}
static PX_DEFINE_CONST_FUN_OBJ_1(i2c_enter_obj, i2c_enter);

// The four arguments are self plus the exception type, value and traceback that a with statement
// passes. They are ignored, and returning None lets an exception from the block carry on.
static px_obj_t i2c_exit(size_t n_args, const px_obj_t *args) {
    common_hal_busio_i2c_deinit(native(args[0]));
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(i2c_exit_obj, 4, 4, i2c_exit);

static px_obj_t i2c_try_lock(px_obj_t self_in) {
    return px_obj_new_bool(common_hal_busio_i2c_try_lock(native(self_in)));
}
static PX_DEFINE_CONST_FUN_OBJ_1(i2c_try_lock_obj, i2c_try_lock);

static px_obj_t i2c_unlock(px_obj_t self_in) {
    common_hal_busio_i2c_unlock(native(self_in));
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_1(i2c_unlock_obj, i2c_unlock);

static px_obj_t i2c_probe(px_obj_t self_in, px_obj_t address_obj) {
    busio_i2c_obj_t *self = native(self_in);
    check_lock(self);
    uint8_t addr = (uint8_t)px_obj_get_int(address_obj);
    return px_obj_new_bool(common_hal_busio_i2c_probe(self, addr));
}
static PX_DEFINE_CONST_FUN_OBJ_2(i2c_probe_obj, i2c_probe);

// Tries 0x08 to 0x77, 112 addresses in all, and keeps those that answer, in ascending order. A
// lone device at 0x3C gives [60]; a bus where nothing answers gives an empty list, not an error.
static px_obj_t i2c_scan(px_obj_t self_in) {
    busio_i2c_obj_t *self = native(self_in);
    check_lock(self);
    px_obj_t list = px_obj_new_list(0, nullptr);
    // 0x00-0x07 and 0x78-0x7f are reserved addresses.
    for (int addr = 0x08; addr < 0x78; addr++) {
        if (common_hal_busio_i2c_probe(self, (uint8_t)addr)) {
            px_obj_list_append(list, PX_OBJ_NEW_SMALL_INT(addr));
        }
    }
    return list;
}
static PX_DEFINE_CONST_FUN_OBJ_1(i2c_scan_obj, i2c_scan);

// Fills the caller's buffer in place, which is why the buffer is fetched with write access and the
// method returns None.
static px_obj_t i2c_readfrom_into(size_t n_args, const px_obj_t *pos_args, px_map_t *kw_args) {
    enum { ARG_address, ARG_buffer, ARG_start, ARG_end };
    static const px_arg_t allowed_args[] = {
        {PX_QSTR_address, PX_ARG_REQUIRED | PX_ARG_INT, {.u_int = 0}},
        {PX_QSTR_buffer, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_start, PX_ARG_KW_ONLY | PX_ARG_INT, {.u_int = 0}},
        {PX_QSTR_end, PX_ARG_KW_ONLY | PX_ARG_INT, {.u_int = BUSIO_MAXSIZE}},
    };
    busio_i2c_obj_t *self = native(pos_args[0]);
    check_lock(self);
    px_arg_val_t args[PX_ARRAY_SIZE(allowed_args)];
    px_arg_parse_all(n_args - 1, pos_args + 1, kw_args, PX_ARRAY_SIZE(allowed_args), allowed_args, args);
    busio_range_t r = busio_buffer_range(args[ARG_buffer].u_obj, PX_BUFFER_WRITE, args[ARG_start].u_int,
        args[ARG_end].u_int);
    // A read has to ask for at least one byte: an empty slice raises here, before the driver is
    // called.
    px_arg_validate_length_min(r.len, 1, PX_QSTR_buffer);
    check_result(common_hal_busio_i2c_read(self, (uint16_t)args[ARG_address].u_int, r.buf, r.len));
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_KW(i2c_readfrom_into_obj, 1, i2c_readfrom_into);

// Sends a slice of the buffer, which needs only read access. Unlike readfrom_into it sets no
// minimum length, so an empty slice still goes to the driver as a write of zero bytes.
static px_obj_t i2c_writeto(size_t n_args, const px_obj_t *pos_args, px_map_t *kw_args) {
    enum { ARG_address, ARG_buffer, ARG_start, ARG_end };
    static const px_arg_t allowed_args[] = {
        {PX_QSTR_address, PX_ARG_REQUIRED | PX_ARG_INT, {.u_int = 0}},
        {PX_QSTR_buffer, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_start, PX_ARG_KW_ONLY | PX_ARG_INT, {.u_int = 0}},
        {PX_QSTR_end, PX_ARG_KW_ONLY | PX_ARG_INT, {.u_int = BUSIO_MAXSIZE}},
    };
    busio_i2c_obj_t *self = native(pos_args[0]);
    check_lock(self);
    px_arg_val_t args[PX_ARRAY_SIZE(allowed_args)];
    px_arg_parse_all(n_args - 1, pos_args + 1, kw_args, PX_ARRAY_SIZE(allowed_args), allowed_args, args);
    busio_range_t r = busio_buffer_range(args[ARG_buffer].u_obj, PX_BUFFER_READ, args[ARG_start].u_int,
        args[ARG_end].u_int);
    check_result(common_hal_busio_i2c_write(self, (uint16_t)args[ARG_address].u_int, r.buf, r.len));
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_KW(i2c_writeto_obj, 1, i2c_writeto);

// Hands both slices to the driver in a single call, in place of a separate write and read. The two
// lengths are independent: out may be 1 byte, such as a register number, while in is 6.
static px_obj_t i2c_writeto_then_readfrom(size_t n_args, const px_obj_t *pos_args, px_map_t *kw_args) {
    enum { ARG_address, ARG_out_buffer, ARG_in_buffer, ARG_out_start, ARG_out_end, ARG_in_start, ARG_in_end };
    static const px_arg_t allowed_args[] = {
        {PX_QSTR_address, PX_ARG_REQUIRED | PX_ARG_INT, {.u_int = 0}},
        {PX_QSTR_out_buffer, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_in_buffer, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_out_start, PX_ARG_KW_ONLY | PX_ARG_INT, {.u_int = 0}},
        {PX_QSTR_out_end, PX_ARG_KW_ONLY | PX_ARG_INT, {.u_int = BUSIO_MAXSIZE}},
        {PX_QSTR_in_start, PX_ARG_KW_ONLY | PX_ARG_INT, {.u_int = 0}},
        {PX_QSTR_in_end, PX_ARG_KW_ONLY | PX_ARG_INT, {.u_int = BUSIO_MAXSIZE}},
    };
    busio_i2c_obj_t *self = native(pos_args[0]);
    check_lock(self);
    px_arg_val_t args[PX_ARRAY_SIZE(allowed_args)];
    px_arg_parse_all(n_args - 1, pos_args + 1, kw_args, PX_ARRAY_SIZE(allowed_args), allowed_args, args);
    busio_range_t out = busio_buffer_range(args[ARG_out_buffer].u_obj, PX_BUFFER_READ, args[ARG_out_start].u_int,
        args[ARG_out_end].u_int);
    busio_range_t in = busio_buffer_range(args[ARG_in_buffer].u_obj, PX_BUFFER_WRITE, args[ARG_in_start].u_int,
        args[ARG_in_end].u_int);
    // Only the read half has a minimum; an empty out slice is passed on with length 0.
    px_arg_validate_length_min(in.len, 1, PX_QSTR_in_buffer);
    check_result(common_hal_busio_i2c_write_read(self, (uint16_t)args[ARG_address].u_int, out.buf, out.len,
        in.buf, in.len));
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_KW(i2c_writeto_then_readfrom_obj, 1, i2c_writeto_then_readfrom);

// A new method takes both a function object above and a row here; without the row Python code
// cannot reach it. The deinit object fills two rows, so __del__ runs the same code as deinit.
static const px_rom_map_elem_t i2c_locals_table[] = {
    {PX_ROM_QSTR(PX_QSTR_deinit), PX_ROM_PTR(&i2c_deinit_obj)},
    {PX_ROM_QSTR(PX_QSTR___del__), PX_ROM_PTR(&i2c_deinit_obj)},
    {PX_ROM_QSTR(PX_QSTR___enter__), PX_ROM_PTR(&i2c_enter_obj)},
    {PX_ROM_QSTR(PX_QSTR___exit__), PX_ROM_PTR(&i2c_exit_obj)},
    {PX_ROM_QSTR(PX_QSTR_try_lock), PX_ROM_PTR(&i2c_try_lock_obj)},
    {PX_ROM_QSTR(PX_QSTR_unlock), PX_ROM_PTR(&i2c_unlock_obj)},
    {PX_ROM_QSTR(PX_QSTR_probe), PX_ROM_PTR(&i2c_probe_obj)},
    {PX_ROM_QSTR(PX_QSTR_scan), PX_ROM_PTR(&i2c_scan_obj)},
    {PX_ROM_QSTR(PX_QSTR_readfrom_into), PX_ROM_PTR(&i2c_readfrom_into_obj)},
    {PX_ROM_QSTR(PX_QSTR_writeto), PX_ROM_PTR(&i2c_writeto_obj)},
    {PX_ROM_QSTR(PX_QSTR_writeto_then_readfrom), PX_ROM_PTR(&i2c_writeto_then_readfrom_obj)},
};
static PX_DEFINE_CONST_DICT(i2c_locals, i2c_locals_table);

PX_DEFINE_CONST_OBJ_TYPE(busio_i2c_type, PX_QSTR_I2C, PX_TYPE_FLAG_NONE,
    make_new, i2c_make_new,
    locals_dict, (px_obj_dict_t *)&i2c_locals);
