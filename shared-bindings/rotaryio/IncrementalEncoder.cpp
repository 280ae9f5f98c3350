// rotaryio.IncrementalEncoder: the step count of a quadrature encoder.
#include "ports/zephyr-zv/common-hal/rotaryio/IncrementalEncoder.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-bindings/rotaryio/IncrementalEncoder.h"
#include "shared-bindings/util.h"
#include "py/runtime.h"

// Transitions per step: the count of transitions is kept in eight signed
// bits, so a step can take at most 127 of them.
static px_int_t validate_divisor(px_obj_t obj) {
    // The setter passes an object, so it is converted first. The constructor already has an
    // integer from the argument parser and applies the same range itself, so the two ranges have
    // to change together.
    return px_arg_validate_int_range(px_obj_get_int(obj), 1, 127, PX_QSTR_divisor);
}

// All arguments are checked before the object is allocated, so a bad pin or divisor leaves nothing
// to clean up. A divisor that is left out becomes 4.
static px_obj_t incrementalencoder_make_new(const px_obj_type_t *type, size_t n_args, size_t n_kw,
    const px_obj_t *all_args) {
    enum { ARG_pin_a, ARG_pin_b, ARG_divisor };
    static const px_arg_t allowed_args[] = {
        {PX_QSTR_pin_a, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_pin_b, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_divisor, PX_ARG_INT, {.u_int = 4}},
    };
    px_arg_val_t args[PX_ARRAY_SIZE(allowed_args)];
    px_arg_parse_all_kw_array(n_args, n_kw, all_args, PX_ARRAY_SIZE(allowed_args), allowed_args, args);
    const mcu_pin_obj_t *pin_a = validate_obj_is_free_pin(args[ARG_pin_a].u_obj, PX_QSTR_pin_a);
    const mcu_pin_obj_t *pin_b = validate_obj_is_free_pin(args[ARG_pin_b].u_obj, PX_QSTR_pin_b);
    px_int_t divisor = px_arg_validate_int_range(args[ARG_divisor].u_int, 1, 127, PX_QSTR_divisor);
    rotaryio_incrementalencoder_obj_t *self =
        px_obj_malloc_with_finaliser(rotaryio_incrementalencoder_obj_t, &rotaryio_incrementalencoder_type);
    // Once allocated, the object can reach deinit through its finaliser even if construct fails
    // below, so pin_a needs a known value before that call.
    self->pin_a = nullptr;
    int rc = common_hal_rotaryio_incrementalencoder_construct(self, pin_a, pin_b);
    // Turns a failure code into an exception before the divisor is set. construct takes no
    // divisor, so that is a step of its own, and the object is returned only after both.
    raise_zephyr_error(rc);
    common_hal_rotaryio_incrementalencoder_set_divisor(self, divisor);
    return PX_OBJ_FROM_PTR(self);
}

// Gate for the position and divisor accessors: raises if the encoder has been deinitialised,
// otherwise returns the typed pointer.
static rotaryio_incrementalencoder_obj_t *check_live(px_obj_t self_in) {
    rotaryio_incrementalencoder_obj_t *self = (rotaryio_incrementalencoder_obj_t *)PX_OBJ_TO_PTR(self_in);
    if (common_hal_rotaryio_incrementalencoder_deinited(self)) {
        raise_deinited_error();
    }
    return self;
}

// Skips check_live, so a repeated call does not raise the deinited error from here. The locals
// table also lists it as __del__, so it has to cope with an object whose construct failed.
static px_obj_t incrementalencoder_deinit(px_obj_t self_in) {
    common_hal_rotaryio_incrementalencoder_deinit((rotaryio_incrementalencoder_obj_t *)PX_OBJ_TO_PTR(self_in));
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_1(incrementalencoder_deinit_obj, incrementalencoder_deinit);

// Hands back the same object, so that the name after "as" in a with statement is the encoder
// itself.
static px_obj_t incrementalencoder_enter(px_obj_t self_in) {
    return self_in;
}
static PX_DEFINE_CONST_FUN_OBJ_1(incrementalencoder_enter_obj, incrementalencoder_enter);

// The four arguments are self and the exception type, value and traceback; only self is used.
// deinit is looked up by name, so an override in a subclass is the one that runs. The deinit above
// returns None, which lets an exception from the with body carry on.
static px_obj_t incrementalencoder_exit(size_t n_args, const px_obj_t *args) {
    px_obj_t dest[2];
    px_load_method(args[0], PX_QSTR_deinit, dest);
    return px_call_method_n_kw(0, 0, dest);
}
static PX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(incrementalencoder_exit_obj, 4, 4, incrementalencoder_exit);

static px_obj_t get_position(px_obj_t self_in) {
    return px_obj_new_int(common_hal_rotaryio_incrementalencoder_get_position(check_live(self_in)));
}

// The live check comes before the conversion, so a deinitialised encoder gives that error even
// when the value is also bad.
static void set_position(px_obj_t self_in, px_obj_t value) {
    rotaryio_incrementalencoder_obj_t *self = check_live(self_in);
    common_hal_rotaryio_incrementalencoder_set_position(self, px_obj_get_int(value));
}

static px_obj_t get_divisor(px_obj_t self_in) {
    return px_obj_new_int(common_hal_rotaryio_incrementalencoder_get_divisor(check_live(self_in)));
}

static void set_divisor(px_obj_t self_in, px_obj_t value) {
    rotaryio_incrementalencoder_obj_t *self = check_live(self_in);
    // validate_divisor raises before the call is made, so a refused value leaves the current
    // divisor in force.
    common_hal_rotaryio_incrementalencoder_set_divisor(self, validate_divisor(value));
}

// Each row pairs an attribute with its getter and setter. A new property needs a row here, and its
// functions should go through check_live as these do.
static const hw_attr_t incrementalencoder_attrs[] = {
    {PX_QSTR_position, get_position, set_position},
    {PX_QSTR_divisor, get_divisor, set_divisor},
};
// Produces incrementalencoder_attr, the handler that the type below puts in its attr slot.
HW_ATTR_SLOT(incrementalencoder_attr, incrementalencoder_attrs)

static const px_rom_map_elem_t incrementalencoder_locals_table[] = {
    {PX_ROM_QSTR(PX_QSTR_deinit), PX_ROM_PTR(&incrementalencoder_deinit_obj)},
    {PX_ROM_QSTR(PX_QSTR___del__), PX_ROM_PTR(&incrementalencoder_deinit_obj)},
    {PX_ROM_QSTR(PX_QSTR___enter__), PX_ROM_PTR(&incrementalencoder_enter_obj)},
    {PX_ROM_QSTR(PX_QSTR___exit__), PX_ROM_PTR(&incrementalencoder_exit_obj)},
};
static PX_DEFINE_CONST_DICT(incrementalencoder_locals, incrementalencoder_locals_table);

// Properties go through attr and methods through locals_dict, so a new member belongs in one table
// or the other.
PX_DEFINE_CONST_OBJ_TYPE(rotaryio_incrementalencoder_type, PX_QSTR_IncrementalEncoder, PX_TYPE_FLAG_NONE,
    make_new, incrementalencoder_make_new,
    attr, incrementalencoder_attr,
    locals_dict, (px_obj_dict_t *)&incrementalencoder_locals);

static const px_rom_map_elem_t rotaryio_module_globals_table[] = {
    {PX_ROM_QSTR(PX_QSTR___name__), PX_ROM_QSTR(PX_QSTR_rotaryio)},
    {PX_ROM_QSTR(PX_QSTR_IncrementalEncoder), PX_ROM_PTR(&rotaryio_incrementalencoder_type)},
};
static PX_DEFINE_CONST_DICT(rotaryio_module_globals, rotaryio_module_globals_table);

const px_obj_module_t px_module_rotaryio = {
    {&px_type_module},
    (px_obj_dict_t *)&rotaryio_module_globals,
};
