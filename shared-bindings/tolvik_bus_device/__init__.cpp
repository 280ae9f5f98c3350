// tolvik_bus_device: I2CDevice (tolvik_bus_device.i2c_device) and SPIDevice
// (tolvik_bus_device.spi_device), the usual helpers for talking to one
// device on a shared bus, both context managers.
#include "shared-module/tolvik_bus_device/BusDevice.h"
#include "shared-bindings/busio/__init__.h"
#include "shared-bindings/digitalio/DigitalInOut.h"
#include "py/runtime.h"

extern const px_obj_type_t tolvik_bus_device_i2cdevice_type;
extern const px_obj_type_t tolvik_bus_device_spidevice_type;
extern const px_obj_module_t px_module_tolvik_bus_device;

// ---------------------------------------------------------------------------
// I2CDevice

static px_obj_t i2cdevice_make_new(const px_obj_type_t *type, size_t n_args, size_t n_kw, const px_obj_t *all_args) {
    enum { ARG_i2c, ARG_device_address, ARG_probe };
    static const px_arg_t allowed_args[] = {
        {PX_QSTR_i2c, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_device_address, PX_ARG_REQUIRED | PX_ARG_INT, {.u_int = 0}},
        {PX_QSTR_probe, PX_ARG_BOOL, {.u_bool = true}},
    };
    px_arg_val_t args[PX_ARRAY_SIZE(allowed_args)];
    px_arg_parse_all_kw_array(n_args, n_kw, all_args, PX_ARRAY_SIZE(allowed_args), allowed_args, args);
    tolvik_bus_device_i2cdevice_obj_t *self = px_obj_malloc(tolvik_bus_device_i2cdevice_obj_t, type);
    common_hal_tolvik_bus_device_i2cdevice_construct(self, args[ARG_i2c].u_obj,
        (uint8_t)args[ARG_device_address].u_int);
    if (args[ARG_probe].u_bool) {
        common_hal_tolvik_bus_device_i2cdevice_probe_for_device(self);
    }
    return PX_OBJ_FROM_PTR(self);
}

static tolvik_bus_device_i2cdevice_obj_t *i2c_native(px_obj_t o) {
    return (tolvik_bus_device_i2cdevice_obj_t *)PX_OBJ_TO_PTR(o);
}

static px_obj_t i2cdevice_enter(px_obj_t self_in) {
    common_hal_tolvik_bus_device_i2cdevice_lock(i2c_native(self_in));
    return self_in;
}
static PX_DEFINE_CONST_FUN_OBJ_1(i2cdevice_enter_obj, i2cdevice_enter);

static px_obj_t i2cdevice_exit(size_t n_args, const px_obj_t *args) {
    common_hal_tolvik_bus_device_i2cdevice_unlock(i2c_native(args[0]));
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(i2cdevice_exit_obj, 4, 4, i2cdevice_exit);

// Calls bus.method(address, buffers..., start=..., [end=...]) passing each
// end keyword only when the caller gave one.
static px_obj_t call_bus(px_obj_t bus, qstr method, uint8_t address, size_t n_bufs, const px_obj_t *bufs,
    const qstr *kw_names, const px_arg_val_t *kw_vals, const bool *kw_given, size_t n_kw) {
    px_obj_t dest[2 + 3 + 2 * 4];
    px_load_method(bus, method, dest);
    size_t n = 2;
    dest[n++] = PX_OBJ_NEW_SMALL_INT(address);
    for (size_t i = 0; i < n_bufs; i++) {
        dest[n++] = bufs[i];
    }
    size_t kws = 0;
    for (size_t i = 0; i < n_kw; i++) {
        if (kw_given[i]) {
            dest[n++] = PX_OBJ_NEW_QSTR(kw_names[i]);
            dest[n++] = px_obj_new_int(kw_vals[i].u_int);
            kws++;
        }
    }
    return px_call_method_n_kw(1 + n_bufs, kws, dest);
}

static px_obj_t i2cdevice_readinto(size_t n_args, const px_obj_t *pos_args, px_map_t *kw_args) {
    enum { ARG_buffer, ARG_start, ARG_end };
    static const px_arg_t allowed_args[] = {
        {PX_QSTR_buffer, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_start, PX_ARG_KW_ONLY | PX_ARG_INT, {.u_int = 0}},
        {PX_QSTR_end, PX_ARG_KW_ONLY | PX_ARG_INT, {.u_int = BUSIO_MAXSIZE}},
    };
    tolvik_bus_device_i2cdevice_obj_t *self = i2c_native(pos_args[0]);
    px_arg_val_t args[PX_ARRAY_SIZE(allowed_args)];
    px_arg_parse_all(n_args - 1, pos_args + 1, kw_args, PX_ARRAY_SIZE(allowed_args), allowed_args, args);
    static const qstr names[] = {PX_QSTR_start, PX_QSTR_end};
    bool given[] = {true, args[ARG_end].u_int != BUSIO_MAXSIZE};
    call_bus(self->i2c, PX_QSTR_readfrom_into, self->device_address, 1, &args[ARG_buffer].u_obj, names,
        &args[ARG_start], given, 2);
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_KW(i2cdevice_readinto_obj, 1, i2cdevice_readinto);

static px_obj_t i2cdevice_write(size_t n_args, const px_obj_t *pos_args, px_map_t *kw_args) {
    enum { ARG_buffer, ARG_start, ARG_end };
    static const px_arg_t allowed_args[] = {
        {PX_QSTR_buffer, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_start, PX_ARG_KW_ONLY | PX_ARG_INT, {.u_int = 0}},
        {PX_QSTR_end, PX_ARG_KW_ONLY | PX_ARG_INT, {.u_int = BUSIO_MAXSIZE}},
    };
    tolvik_bus_device_i2cdevice_obj_t *self = i2c_native(pos_args[0]);
    px_arg_val_t args[PX_ARRAY_SIZE(allowed_args)];
    px_arg_parse_all(n_args - 1, pos_args + 1, kw_args, PX_ARRAY_SIZE(allowed_args), allowed_args, args);
    static const qstr names[] = {PX_QSTR_start, PX_QSTR_end};
    bool given[] = {true, args[ARG_end].u_int != BUSIO_MAXSIZE};
    call_bus(self->i2c, PX_QSTR_writeto, self->device_address, 1, &args[ARG_buffer].u_obj, names,
        &args[ARG_start], given, 2);
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_KW(i2cdevice_write_obj, 1, i2cdevice_write);

static px_obj_t i2cdevice_write_then_readinto(size_t n_args, const px_obj_t *pos_args, px_map_t *kw_args) {
    enum { ARG_out_buffer, ARG_in_buffer, ARG_out_start, ARG_out_end, ARG_in_start, ARG_in_end };
    static const px_arg_t allowed_args[] = {
        {PX_QSTR_out_buffer, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_in_buffer, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_out_start, PX_ARG_KW_ONLY | PX_ARG_INT, {.u_int = 0}},
        {PX_QSTR_out_end, PX_ARG_KW_ONLY | PX_ARG_INT, {.u_int = BUSIO_MAXSIZE}},
        {PX_QSTR_in_start, PX_ARG_KW_ONLY | PX_ARG_INT, {.u_int = 0}},
        {PX_QSTR_in_end, PX_ARG_KW_ONLY | PX_ARG_INT, {.u_int = BUSIO_MAXSIZE}},
    };
    tolvik_bus_device_i2cdevice_obj_t *self = i2c_native(pos_args[0]);
    px_arg_val_t args[PX_ARRAY_SIZE(allowed_args)];
    px_arg_parse_all(n_args - 1, pos_args + 1, kw_args, PX_ARRAY_SIZE(allowed_args), allowed_args, args);
    static const qstr names[] = {PX_QSTR_out_start, PX_QSTR_out_end, PX_QSTR_in_start, PX_QSTR_in_end};
    bool given[] = {true, args[ARG_out_end].u_int != BUSIO_MAXSIZE, true, args[ARG_in_end].u_int != BUSIO_MAXSIZE};
    px_obj_t bufs[2] = {args[ARG_out_buffer].u_obj, args[ARG_in_buffer].u_obj};
    call_bus(self->i2c, PX_QSTR_writeto_then_readfrom, self->device_address, 2, bufs, names, &args[ARG_out_start],
        given, 4);
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_KW(i2cdevice_write_then_readinto_obj, 1, i2cdevice_write_then_readinto);

static const px_rom_map_elem_t i2cdevice_locals_table[] = {
    {PX_ROM_QSTR(PX_QSTR___enter__), PX_ROM_PTR(&i2cdevice_enter_obj)},
    {PX_ROM_QSTR(PX_QSTR___exit__), PX_ROM_PTR(&i2cdevice_exit_obj)},
    {PX_ROM_QSTR(PX_QSTR_readinto), PX_ROM_PTR(&i2cdevice_readinto_obj)},
    {PX_ROM_QSTR(PX_QSTR_write), PX_ROM_PTR(&i2cdevice_write_obj)},
    {PX_ROM_QSTR(PX_QSTR_write_then_readinto), PX_ROM_PTR(&i2cdevice_write_then_readinto_obj)},
};
static PX_DEFINE_CONST_DICT(i2cdevice_locals, i2cdevice_locals_table);

PX_DEFINE_CONST_OBJ_TYPE(tolvik_bus_device_i2cdevice_type, PX_QSTR_I2CDevice, PX_TYPE_FLAG_NONE,
    make_new, i2cdevice_make_new,
    locals_dict, (px_obj_dict_t *)&i2cdevice_locals);

// ---------------------------------------------------------------------------
// SPIDevice

static px_obj_t spidevice_make_new(const px_obj_type_t *type, size_t n_args, size_t n_kw, const px_obj_t *all_args) {
    enum { ARG_spi, ARG_chip_select, ARG_cs_active_value, ARG_baudrate, ARG_polarity, ARG_phase, ARG_extra_clocks };
    static const px_arg_t allowed_args[] = {
        {PX_QSTR_spi, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_chip_select, PX_ARG_OBJ, {.u_rom_obj = PX_ROM_NONE}},
        {PX_QSTR_cs_active_value, PX_ARG_KW_ONLY | PX_ARG_BOOL, {.u_bool = false}},
        {PX_QSTR_baudrate, PX_ARG_KW_ONLY | PX_ARG_INT, {.u_int = 100000}},
        {PX_QSTR_polarity, PX_ARG_KW_ONLY | PX_ARG_INT, {.u_int = 0}},
        {PX_QSTR_phase, PX_ARG_KW_ONLY | PX_ARG_INT, {.u_int = 0}},
        {PX_QSTR_extra_clocks, PX_ARG_KW_ONLY | PX_ARG_INT, {.u_int = 0}},
    };
    px_arg_val_t args[PX_ARRAY_SIZE(allowed_args)];
    px_arg_parse_all_kw_array(n_args, n_kw, all_args, PX_ARRAY_SIZE(allowed_args), allowed_args, args);
    px_obj_t cs = px_arg_validate_type_or_none(args[ARG_chip_select].u_obj, &digitalio_digitalinout_type,
        PX_QSTR_chip_select);
    tolvik_bus_device_spidevice_obj_t *self = px_obj_malloc(tolvik_bus_device_spidevice_obj_t, type);
    common_hal_tolvik_bus_device_spidevice_construct(self, args[ARG_spi].u_obj, cs, args[ARG_cs_active_value].u_bool,
        (uint32_t)args[ARG_baudrate].u_int, (uint8_t)args[ARG_polarity].u_int, (uint8_t)args[ARG_phase].u_int,
        (uint8_t)args[ARG_extra_clocks].u_int);
    return PX_OBJ_FROM_PTR(self);
}

static px_obj_t spidevice_enter(px_obj_t self_in) {
    return common_hal_tolvik_bus_device_spidevice_enter((tolvik_bus_device_spidevice_obj_t *)PX_OBJ_TO_PTR(self_in));
}
static PX_DEFINE_CONST_FUN_OBJ_1(spidevice_enter_obj, spidevice_enter);

static px_obj_t spidevice_exit(size_t n_args, const px_obj_t *args) {
    common_hal_tolvik_bus_device_spidevice_exit((tolvik_bus_device_spidevice_obj_t *)PX_OBJ_TO_PTR(args[0]));
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(spidevice_exit_obj, 4, 4, spidevice_exit);

static const px_rom_map_elem_t spidevice_locals_table[] = {
    {PX_ROM_QSTR(PX_QSTR___enter__), PX_ROM_PTR(&spidevice_enter_obj)},
    {PX_ROM_QSTR(PX_QSTR___exit__), PX_ROM_PTR(&spidevice_exit_obj)},
};
static PX_DEFINE_CONST_DICT(spidevice_locals, spidevice_locals_table);

PX_DEFINE_CONST_OBJ_TYPE(tolvik_bus_device_spidevice_type, PX_QSTR_SPIDevice, PX_TYPE_FLAG_NONE,
    make_new, spidevice_make_new,
    locals_dict, (px_obj_dict_t *)&spidevice_locals);

// ---------------------------------------------------------------------------
// The package and its two modules

static const px_rom_map_elem_t i2c_device_module_globals_table[] = {
    {PX_ROM_QSTR(PX_QSTR___name__), PX_ROM_QSTR(PX_QSTR_i2c_device)},
    {PX_ROM_QSTR(PX_QSTR_I2CDevice), PX_ROM_PTR(&tolvik_bus_device_i2cdevice_type)},
};
static PX_DEFINE_CONST_DICT(i2c_device_module_globals, i2c_device_module_globals_table);
static const px_obj_module_t i2c_device_module = {{&px_type_module}, (px_obj_dict_t *)&i2c_device_module_globals};

static const px_rom_map_elem_t spi_device_module_globals_table[] = {
    {PX_ROM_QSTR(PX_QSTR___name__), PX_ROM_QSTR(PX_QSTR_spi_device)},
    {PX_ROM_QSTR(PX_QSTR_SPIDevice), PX_ROM_PTR(&tolvik_bus_device_spidevice_type)},
};
static PX_DEFINE_CONST_DICT(spi_device_module_globals, spi_device_module_globals_table);
static const px_obj_module_t spi_device_module = {{&px_type_module}, (px_obj_dict_t *)&spi_device_module_globals};

static const px_rom_map_elem_t tolvik_bus_device_module_globals_table[] = {
    {PX_ROM_QSTR(PX_QSTR___name__), PX_ROM_QSTR(PX_QSTR_tolvik_bus_device)},
    {PX_ROM_QSTR(PX_QSTR_i2c_device), PX_ROM_PTR(&i2c_device_module)},
    {PX_ROM_QSTR(PX_QSTR_spi_device), PX_ROM_PTR(&spi_device_module)},
};
static PX_DEFINE_CONST_DICT(tolvik_bus_device_module_globals, tolvik_bus_device_module_globals_table);

const px_obj_module_t px_module_tolvik_bus_device = {
    {&px_type_module},
    (px_obj_dict_t *)&tolvik_bus_device_module_globals,
};
