// busio.SPI: the methods of the board's SPI bus object.
#include "shared-bindings/busio/__init__.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-bindings/util.h"
#include "py/runtime.h"

// Gives Python code the methods of an SPI bus object and passes the work to the common_hal layer.
// Calling the type checks the arguments and then raises, so it never yields an object. The usual
// order is try_lock, configure, transfers, unlock; configure and the three transfer methods raise
// without the lock, while the frequency getter does not ask for it. Each transfer method slices
// its buffers, returns early when there is nothing to move, and sends the driver's result through
// check_transfer, which picks the exception on failure.
static px_obj_t spi_make_new(const px_obj_type_t *type, size_t n_args, size_t n_kw, const px_obj_t *all_args) {
    enum { ARG_clock, ARG_MOSI, ARG_MISO, ARG_half_duplex };
    static const px_arg_t allowed_args[] = {
        {PX_QSTR_clock, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_MOSI, PX_ARG_OBJ, {.u_rom_obj = PX_ROM_NONE}},
        {PX_QSTR_MISO, PX_ARG_OBJ, {.u_rom_obj = PX_ROM_NONE}},
        {PX_QSTR_half_duplex, PX_ARG_KW_ONLY | PX_ARG_BOOL, {.u_bool = false}},
    };
    px_arg_val_t args[PX_ARRAY_SIZE(allowed_args)];
    px_arg_parse_all_kw_array(n_args, n_kw, all_args, PX_ARRAY_SIZE(allowed_args), allowed_args, args);
    validate_obj_is_free_pin(args[ARG_clock].u_obj, PX_QSTR_clock);
    // None is accepted for either data pin and is then seen as nullptr, since a bus may only send
    // or only receive.
    const mcu_pin_obj_t *mosi = validate_obj_is_free_pin_or_none(args[ARG_MOSI].u_obj, PX_QSTR_mosi);
    const mcu_pin_obj_t *miso = validate_obj_is_free_pin_or_none(args[ARG_MISO].u_obj, PX_QSTR_miso);
    // One data pin is enough: clock with MOSI alone passes this test and goes on to the
    // NotImplementedError below, whereas clock alone raises ValueError.
    if (mosi == nullptr && miso == nullptr) {
        px_raise_ValueError(PX_ERROR_TEXT("Must provide MISO or MOSI pin"));
    }
    px_raise_NotImplementedError_varg(PX_ERROR_TEXT("Use device tree to define %q devices"), (qstr)PX_QSTR_SPI);
}

static busio_spi_obj_t *native(px_obj_t self_in) {
    return (busio_spi_obj_t *)PX_OBJ_TO_PTR(self_in);
}

static void check_lock(busio_spi_obj_t *self) {
    if (!common_hal_busio_spi_has_lock(self)) {
        px_raise_RuntimeError(PX_ERROR_TEXT("Function requires lock"));
    }
}

// A transfer whose wait was ended by Ctrl-C (or a reload) raises that
// exception, not an I/O error: the transfer was stopped, nothing failed.
static void check_transfer(busio_spi_obj_t *self, bool ok) {
    if (ok) {
        return;
    }
    // With true, px_handle_pending raises the waiting exception, such as KeyboardInterrupt, and so
    // does not come back. If nothing is pending any more, control falls through to the OSError, so
    // a failed transfer cannot end as a success.
    if (common_hal_busio_spi_last_interrupted(self)) {
        px_handle_pending(true);
    }
    px_raise_OSError(PX_EIO);
}

static px_obj_t spi_deinit(px_obj_t self_in) {
    common_hal_busio_spi_deinit(native(self_in));
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_1(spi_deinit_obj, spi_deinit);

static px_obj_t spi_enter(px_obj_t self_in) {
    return self_in;
}
static PX_DEFINE_CONST_FUN_OBJ_1(spi_enter_obj, spi_enter);

// Leaving a with block deinitialises the bus rather than just unlocking it; the exception details
// in args[1] to args[3] are unused.
static px_obj_t spi_exit(size_t n_args, const px_obj_t *args) {
    common_hal_busio_spi_deinit(native(args[0]));
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(spi_exit_obj, 4, 4, spi_exit);

static px_obj_t spi_try_lock(px_obj_t self_in) {
    return px_obj_new_bool(common_hal_busio_spi_try_lock(native(self_in)));
}
static PX_DEFINE_CONST_FUN_OBJ_1(spi_try_lock_obj, spi_try_lock);

static px_obj_t spi_unlock(px_obj_t self_in) {
    common_hal_busio_spi_unlock(native(self_in));
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_1(spi_unlock_obj, spi_unlock);

// Passes all four values on each call: a keyword left out goes back to its default instead of
// keeping the earlier setting. After configure(baudrate=1000000, polarity=1), a plain
// configure(phase=1) hands 100000, 0, 1 and 8 to the driver.
static px_obj_t spi_configure(size_t n_args, const px_obj_t *pos_args, px_map_t *kw_args) {
    // These indexes must stay in the same order as allowed_args, since the parser fills args by
    // table position.
    enum { ARG_baudrate, ARG_polarity, ARG_phase, ARG_bits };
    static const px_arg_t allowed_args[] = {
        {PX_QSTR_baudrate, PX_ARG_KW_ONLY | PX_ARG_INT, {.u_int = 100000}},
        {PX_QSTR_polarity, PX_ARG_KW_ONLY | PX_ARG_INT, {.u_int = 0}},
        {PX_QSTR_phase, PX_ARG_KW_ONLY | PX_ARG_INT, {.u_int = 0}},
        {PX_QSTR_bits, PX_ARG_KW_ONLY | PX_ARG_INT, {.u_int = 8}},
    };
    busio_spi_obj_t *self = native(pos_args[0]);
    check_lock(self);
    px_arg_val_t args[PX_ARRAY_SIZE(allowed_args)];
    // Self was already taken from pos_args[0], so parsing starts one further on with one argument
    // fewer.
    px_arg_parse_all(n_args - 1, pos_args + 1, kw_args, PX_ARRAY_SIZE(allowed_args), allowed_args, args);
    // The range is checked before the value is narrowed to uint8_t, so a polarity of 256 is
    // rejected instead of wrapping to 0.
    uint8_t polarity = (uint8_t)px_arg_validate_int_range(args[ARG_polarity].u_int, 0, 1, PX_QSTR_polarity);
    uint8_t phase = (uint8_t)px_arg_validate_int_range(args[ARG_phase].u_int, 0, 1, PX_QSTR_phase);
    uint8_t bits = (uint8_t)px_arg_validate_int_range(args[ARG_bits].u_int, 8, 9, PX_QSTR_bits);
    common_hal_busio_spi_configure(self, (uint32_t)args[ARG_baudrate].u_int, polarity, phase, bits);
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_KW(spi_configure_obj, 1, spi_configure);

static px_obj_t spi_write(size_t n_args, const px_obj_t *pos_args, px_map_t *kw_args) {
    enum { ARG_buffer, ARG_start, ARG_end };
    static const px_arg_t allowed_args[] = {
        {PX_QSTR_buffer, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_start, PX_ARG_KW_ONLY | PX_ARG_INT, {.u_int = 0}},
        {PX_QSTR_end, PX_ARG_KW_ONLY | PX_ARG_INT, {.u_int = BUSIO_MAXSIZE}},
    };
    busio_spi_obj_t *self = native(pos_args[0]);
    check_lock(self);
    px_arg_val_t args[PX_ARRAY_SIZE(allowed_args)];
    px_arg_parse_all(n_args - 1, pos_args + 1, kw_args, PX_ARRAY_SIZE(allowed_args), allowed_args, args);
    busio_range_t r = busio_buffer_range(args[ARG_buffer].u_obj, PX_BUFFER_READ, args[ARG_start].u_int,
        args[ARG_end].u_int);
    // An empty slice counts as done and never reaches the driver. The lock test has already run,
    // so even an empty write raises without the lock.
    if (r.len == 0) {
        return px_const_none;
    }
    check_transfer(self, common_hal_busio_spi_write(self, r.buf, r.len));
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_KW(spi_write_obj, 1, spi_write);

// Receives into the caller's buffer. SPI clocks a byte out for each byte in, so the driver is also
// given write_value, 0 by default, to send meanwhile; only its low 8 bits are passed on.
static px_obj_t spi_readinto(size_t n_args, const px_obj_t *pos_args, px_map_t *kw_args) {
    enum { ARG_buffer, ARG_start, ARG_end, ARG_write_value };
    static const px_arg_t allowed_args[] = {
        {PX_QSTR_buffer, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_start, PX_ARG_KW_ONLY | PX_ARG_INT, {.u_int = 0}},
        {PX_QSTR_end, PX_ARG_KW_ONLY | PX_ARG_INT, {.u_int = BUSIO_MAXSIZE}},
        {PX_QSTR_write_value, PX_ARG_KW_ONLY | PX_ARG_INT, {.u_int = 0}},
    };
    busio_spi_obj_t *self = native(pos_args[0]);
    check_lock(self);
    px_arg_val_t args[PX_ARRAY_SIZE(allowed_args)];
    px_arg_parse_all(n_args - 1, pos_args + 1, kw_args, PX_ARRAY_SIZE(allowed_args), allowed_args, args);
    busio_range_t r = busio_buffer_range(args[ARG_buffer].u_obj, PX_BUFFER_WRITE, args[ARG_start].u_int,
        args[ARG_end].u_int);
    if (r.len == 0) {
        return px_const_none;
    }
    check_transfer(self, common_hal_busio_spi_read(self, r.buf, r.len, (uint8_t)args[ARG_write_value].u_int));
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_KW(spi_readinto_obj, 1, spi_readinto);

static px_obj_t spi_write_readinto(size_t n_args, const px_obj_t *pos_args, px_map_t *kw_args) {
    enum { ARG_out_buffer, ARG_in_buffer, ARG_out_start, ARG_out_end, ARG_in_start, ARG_in_end };
    static const px_arg_t allowed_args[] = {
        {PX_QSTR_out_buffer, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_in_buffer, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_out_start, PX_ARG_KW_ONLY | PX_ARG_INT, {.u_int = 0}},
        {PX_QSTR_out_end, PX_ARG_KW_ONLY | PX_ARG_INT, {.u_int = BUSIO_MAXSIZE}},
        {PX_QSTR_in_start, PX_ARG_KW_ONLY | PX_ARG_INT, {.u_int = 0}},
        {PX_QSTR_in_end, PX_ARG_KW_ONLY | PX_ARG_INT, {.u_int = BUSIO_MAXSIZE}},
    };
    busio_spi_obj_t *self = native(pos_args[0]);
    check_lock(self);
    px_arg_val_t args[PX_ARRAY_SIZE(allowed_args)];
    px_arg_parse_all(n_args - 1, pos_args + 1, kw_args, PX_ARRAY_SIZE(allowed_args), allowed_args, args);
    busio_range_t out = busio_buffer_range(args[ARG_out_buffer].u_obj, PX_BUFFER_READ, args[ARG_out_start].u_int,
        args[ARG_out_end].u_int);
    busio_range_t in = busio_buffer_range(args[ARG_in_buffer].u_obj, PX_BUFFER_WRITE, args[ARG_in_start].u_int,
        args[ARG_in_end].u_int);
    // The driver takes one length for both buffers, so the slices must match. Slices of 4 and 3
    // bytes raise ValueError before anything is sent; 4 and 4 go out as one transfer of 4.
    if (out.len != in.len) {
        px_raise_ValueError(PX_ERROR_TEXT("buffer slices must be of equal length"));
    }
    // The lengths are equal by now, so testing one covers both.
    if (out.len == 0) {
        return px_const_none;
    }
    check_transfer(self, common_hal_busio_spi_transfer(self, out.buf, in.buf, out.len));
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_KW(spi_write_readinto_obj, 1, spi_write_readinto);

static px_obj_t spi_get_frequency(px_obj_t self_in) {
    return px_obj_new_int_from_uint(common_hal_busio_spi_get_frequency(native(self_in)));
}

// The null setter slot leaves frequency without a setter; a script asks for another rate through
// configure.
static const hw_attr_t spi_attrs[] = {
    {PX_QSTR_frequency, spi_get_frequency, nullptr},
};
HW_ATTR_SLOT(spi_attr, spi_attrs)

static const px_rom_map_elem_t spi_locals_table[] = {
    {PX_ROM_QSTR(PX_QSTR_deinit), PX_ROM_PTR(&spi_deinit_obj)},
    {PX_ROM_QSTR(PX_QSTR___del__), PX_ROM_PTR(&spi_deinit_obj)},
    {PX_ROM_QSTR(PX_QSTR___enter__), PX_ROM_PTR(&spi_enter_obj)},
    {PX_ROM_QSTR(PX_QSTR___exit__), PX_ROM_PTR(&spi_exit_obj)},
    {PX_ROM_QSTR(PX_QSTR_try_lock), PX_ROM_PTR(&spi_try_lock_obj)},
    {PX_ROM_QSTR(PX_QSTR_unlock), PX_ROM_PTR(&spi_unlock_obj)},
    {PX_ROM_QSTR(PX_QSTR_configure), PX_ROM_PTR(&spi_configure_obj)},
    {PX_ROM_QSTR(PX_QSTR_write), PX_ROM_PTR(&spi_write_obj)},
    {PX_ROM_QSTR(PX_QSTR_readinto), PX_ROM_PTR(&spi_readinto_obj)},
    {PX_ROM_QSTR(PX_QSTR_write_readinto), PX_ROM_PTR(&spi_write_readinto_obj)},
};
static PX_DEFINE_CONST_DICT(spi_locals, spi_locals_table);

// The attr slot serves frequency and locals_dict the methods, so a new property goes in spi_attrs
// and a new method in spi_locals_table.
PX_DEFINE_CONST_OBJ_TYPE(busio_spi_type, PX_QSTR_SPI, PX_TYPE_FLAG_NONE,
    make_new, spi_make_new,
    attr, spi_attr,
    locals_dict, (px_obj_dict_t *)&spi_locals);
