// digitalio.DigitalInOut and the Direction, DriveMode and Pull constants.
#include "shared-bindings/digitalio/DigitalInOut.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-bindings/util.h"
#include "supervisor/port.h"
#include "py/runtime.h"

// ---------------------------------------------------------------------------
// Constants

static HW_ENUM_MEMBER(direction_input_obj, digitalio_direction_type, PX_QSTR_digitalio, PX_QSTR_INPUT, DIRECTION_INPUT);
// The member names its type before that type is defined further down; the extern declaration in
// the header is what makes this compile.
static HW_ENUM_MEMBER(direction_output_obj, digitalio_direction_type, PX_QSTR_digitalio, PX_QSTR_OUTPUT, DIRECTION_OUTPUT);
// Maps the Python names to the same two objects that get_direction returns and set_direction
// compares against, so a new member must be added in all three places.
static const px_rom_map_elem_t direction_locals_table[] = {
    {PX_ROM_QSTR(PX_QSTR_INPUT), PX_ROM_PTR(&direction_input_obj)},
    {PX_ROM_QSTR(PX_QSTR_OUTPUT), PX_ROM_PTR(&direction_output_obj)},
};
static PX_DEFINE_CONST_DICT(direction_locals, direction_locals_table);
// No make_new slot is given, so the members above are the instances scripts work with. That is why
// the setters can tell them apart by address alone.
PX_DEFINE_CONST_OBJ_TYPE(digitalio_direction_type, PX_QSTR_Direction, PX_TYPE_FLAG_NONE,
    print, hw_enum_member_print,
    locals_dict, (px_obj_dict_t *)&direction_locals);

// Also serves as the default of switch_to_output's drive_mode argument, so this object has to be
// defined before that function's argument table.
static HW_ENUM_MEMBER(drive_mode_push_pull_obj, digitalio_drive_mode_type, PX_QSTR_digitalio, PX_QSTR_PUSH_PULL,
    DRIVE_MODE_PUSH_PULL);
static HW_ENUM_MEMBER(drive_mode_open_drain_obj, digitalio_drive_mode_type, PX_QSTR_digitalio, PX_QSTR_OPEN_DRAIN,
    DRIVE_MODE_OPEN_DRAIN);
static const px_rom_map_elem_t drive_mode_locals_table[] = {
    {PX_ROM_QSTR(PX_QSTR_PUSH_PULL), PX_ROM_PTR(&drive_mode_push_pull_obj)},
    {PX_ROM_QSTR(PX_QSTR_OPEN_DRAIN), PX_ROM_PTR(&drive_mode_open_drain_obj)},
};
static PX_DEFINE_CONST_DICT(drive_mode_locals, drive_mode_locals_table);
// Built like Direction: a print slot shared by the three constant types, and a locals dict through
// which DriveMode.PUSH_PULL and DriveMode.OPEN_DRAIN are found.
PX_DEFINE_CONST_OBJ_TYPE(digitalio_drive_mode_type, PX_QSTR_DriveMode, PX_TYPE_FLAG_NONE,
    print, hw_enum_member_print,
    locals_dict, (px_obj_dict_t *)&drive_mode_locals);

static HW_ENUM_MEMBER(pull_up_obj, digitalio_pull_type, PX_QSTR_digitalio, PX_QSTR_UP, PULL_UP);
static HW_ENUM_MEMBER(pull_down_obj, digitalio_pull_type, PX_QSTR_digitalio, PX_QSTR_DOWN, PULL_DOWN);
// Holds only UP and DOWN. The absence of a pull has no member here; Python's None stands for
// PULL_NONE in validate_pull and get_pull.
static const px_rom_map_elem_t pull_locals_table[] = {
    {PX_ROM_QSTR(PX_QSTR_UP), PX_ROM_PTR(&pull_up_obj)},
    {PX_ROM_QSTR(PX_QSTR_DOWN), PX_ROM_PTR(&pull_down_obj)},
};
static PX_DEFINE_CONST_DICT(pull_locals, pull_locals_table);
PX_DEFINE_CONST_OBJ_TYPE(digitalio_pull_type, PX_QSTR_Pull, PX_TYPE_FLAG_NONE,
    print, hw_enum_member_print,
    locals_dict, (px_obj_dict_t *)&pull_locals);

// Compares by identity, not by value: an integer equal to PULL_UP is still refused with a
// TypeError that names arg_name and the type actually passed. None is accepted and means no pull.
// get_pull is the reverse mapping, so what it returns can be handed back to the setter.
digitalio_pull_t validate_pull(px_obj_t obj, qstr arg_name) {
    if (obj == PX_OBJ_FROM_PTR(&pull_up_obj)) {
        return PULL_UP;
    }
    if (obj == PX_OBJ_FROM_PTR(&pull_down_obj)) {
        return PULL_DOWN;
    }
    if (obj == px_const_none) {
        return PULL_NONE;
    }
    px_raise_TypeError_varg(PX_ERROR_TEXT("%q must be of type %q or %q, not %q"), arg_name, (qstr)PX_QSTR_Pull,
        (qstr)PX_QSTR_None, (qstr)px_obj_get_type(obj)->name);
}

// A raise does not come back to the caller, so anything that has to be released must be released
// before this call, as digitalinout_make_new does. DIGITALINOUT_OK passes through with no effect.
void digitalinout_check_result(digitalinout_result_t result) {
    if (result == DIGITALINOUT_PIN_BUSY) {
        px_raise_ValueError_varg(PX_ERROR_TEXT("%q in use"), (qstr)PX_QSTR_Pin);
    }
    if (result == DIGITALINOUT_INVALID_PULL) {
        px_arg_error_invalid(PX_QSTR_pull);
    }
}

static digitalio_drive_mode_t drive_mode_of(px_obj_t obj) {
    return obj == PX_OBJ_FROM_PTR(&drive_mode_open_drain_obj) ? DRIVE_MODE_OPEN_DRAIN : DRIVE_MODE_PUSH_PULL;
}

// ---------------------------------------------------------------------------
// DigitalInOut

static px_obj_t digitalinout_make_new(const px_obj_type_t *type, size_t n_args, size_t n_kw, const px_obj_t *args) {
    px_arg_check_num(n_args, n_kw, 1, 1, false);
    // The pin is checked before anything is allocated, so a wrong or occupied pin raises with no
    // half-built object to undo.
    const mcu_pin_obj_t *pin = validate_obj_is_free_pin(args[0], PX_QSTR_pin);
    digitalio_digitalinout_obj_t *self = px_obj_malloc(digitalio_digitalinout_obj_t, type);
    digitalinout_result_t result = common_hal_digitalio_digitalinout_construct(self, pin);
    if (result != DIGITALINOUT_OK) {
        // Deinit has to come before the check, because the check raises and nothing after it would
        // run. The result was saved beforehand, so the error still reports the construct failure.
        common_hal_digitalio_digitalinout_deinit(self);
        digitalinout_check_result(result);
    }
    return PX_OBJ_FROM_PTR(self);
}

// A bare cast: the caller must already know that the object is a DigitalInOut. It makes no live
// check, which is what the deinit paths and the helpers for other modules need.
static digitalio_digitalinout_obj_t *native(px_obj_t self_in) {
    return (digitalio_digitalinout_obj_t *)PX_OBJ_TO_PTR(self_in);
}

// Entry step of the property accessors and of both switch functions. It raises once the object has
// been deinited, so the code after it can use the pin without testing again.
static digitalio_digitalinout_obj_t *check_live(px_obj_t self_in) {
    digitalio_digitalinout_obj_t *self = native(self_in);
    if (common_hal_digitalio_digitalinout_deinited(self)) {
        raise_deinited_error();
    }
    return self;
}

// Uses native() instead of check_live(), so calling deinit on an object that is already deinited
// raises no error in this layer, for example when a with block ends after an explicit deinit().
static px_obj_t digitalinout_obj_deinit(px_obj_t self_in) {
    common_hal_digitalio_digitalinout_deinit(native(self_in));
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_1(digitalinout_deinit_obj, digitalinout_obj_deinit);

// Returns the object itself, so "with DigitalInOut(pin) as d" binds d to the new object; nothing
// is acquired here because the constructor has already done so.
static px_obj_t digitalinout_enter(px_obj_t self_in) {
    return self_in;
}
static PX_DEFINE_CONST_FUN_OBJ_1(digitalinout_enter_obj, digitalinout_enter);

// Takes exactly four arguments: the object and the exception type, value and traceback that the
// with statement passes. The last three are not looked at, so cleanup is the same with or without
// an exception.
static px_obj_t digitalinout_exit(size_t n_args, const px_obj_t *args) {
    px_obj_t dest[2];
    // Looks deinit up by name on the object, so the method that attribute lookup finds is the one
    // that runs. This type's deinit returns None, which is false, so an exception raised in the
    // with block carries on.
    px_load_method(args[0], PX_QSTR_deinit, dest);
    return px_call_method_n_kw(0, 0, dest);
}
static PX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(digitalinout_exit_obj, 4, 4, digitalinout_exit);

// Both arguments are optional: a bare switch_to_output() drives the pin low in push-pull mode. The
// enum gives the positions in allowed_args, so the two lists must keep the same order.
static px_obj_t digitalinout_switch_to_output_fn(size_t n_args, const px_obj_t *pos_args, px_map_t *kw_args) {
    enum { ARG_value, ARG_drive_mode };
    static const px_arg_t allowed_args[] = {
        {PX_QSTR_value, PX_ARG_BOOL, {.u_bool = false}},
        {PX_QSTR_drive_mode, PX_ARG_OBJ, {.u_rom_obj = PX_ROM_PTR(&drive_mode_push_pull_obj)}},
    };
    // Checked before the arguments are parsed, so a deinited object reports that state even when
    // the arguments are wrong too.
    digitalio_digitalinout_obj_t *self = check_live(pos_args[0]);
    px_arg_val_t args[PX_ARRAY_SIZE(allowed_args)];
    // pos_args[0] is the object itself, so parsing starts one further on with one argument fewer.
    px_arg_parse_all(n_args - 1, pos_args + 1, kw_args, PX_ARRAY_SIZE(allowed_args), allowed_args, args);
    digitalinout_check_result(common_hal_digitalio_digitalinout_switch_to_output(self, args[ARG_value].u_bool,
        drive_mode_of(args[ARG_drive_mode].u_obj)));
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_KW(digitalinout_switch_to_output_obj, 1, digitalinout_switch_to_output_fn);

// Works like switch_to_output, with pull defaulting to None, which validate_pull turns into
// PULL_NONE.
static px_obj_t digitalinout_switch_to_input_fn(size_t n_args, const px_obj_t *pos_args, px_map_t *kw_args) {
    enum { ARG_pull };
    static const px_arg_t allowed_args[] = {
        {PX_QSTR_pull, PX_ARG_OBJ, {.u_rom_obj = PX_ROM_NONE}},
    };
    digitalio_digitalinout_obj_t *self = check_live(pos_args[0]);
    px_arg_val_t args[PX_ARRAY_SIZE(allowed_args)];
    px_arg_parse_all(n_args - 1, pos_args + 1, kw_args, PX_ARRAY_SIZE(allowed_args), allowed_args, args);
    // validate_pull runs first, as an argument of the call, so an object of the wrong type raises
    // before the pin is touched. A pull that is well typed but refused by the hardware layer comes
    // back as a result and raises afterwards.
    digitalinout_check_result(common_hal_digitalio_digitalinout_switch_to_input(self,
        validate_pull(args[ARG_pull].u_obj, PX_QSTR_pull)));
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_KW(digitalinout_switch_to_input_obj, 1, digitalinout_switch_to_input_fn);

// Returns the shared constant object, not a new one, so scripts can compare it with "is".
static px_obj_t get_direction(px_obj_t self_in) {
    digitalio_digitalinout_obj_t *self = check_live(self_in);
    return common_hal_digitalio_digitalinout_get_direction(self) == DIRECTION_OUTPUT
        ? PX_OBJ_FROM_PTR(&direction_output_obj) : PX_OBJ_FROM_PTR(&direction_input_obj);
}

// Assigning a direction also resets the other settings: INPUT drops any pull, and OUTPUT starts
// low in push-pull mode. A script that wants another starting state uses the switch functions,
// which take those settings as arguments.
static void set_direction(px_obj_t self_in, px_obj_t value) {
    digitalio_digitalinout_obj_t *self = check_live(self_in);
    if (value == PX_OBJ_FROM_PTR(&direction_input_obj)) {
        common_hal_digitalio_digitalinout_switch_to_input(self, PULL_NONE);
    } else if (value == PX_OBJ_FROM_PTR(&direction_output_obj)) {
        common_hal_digitalio_digitalinout_switch_to_output(self, false, DRIVE_MODE_PUSH_PULL);
    } else {
        px_arg_error_invalid(PX_QSTR_direction);
    }
}

// Has no direction check, unlike the other getters that depend on a mode: the value can be read
// both as input and as output.
static px_obj_t get_value(px_obj_t self_in) {
    return px_obj_new_bool(common_hal_digitalio_digitalinout_get_value(check_live(self_in)));
}

// Takes an object of any type by its truth value, so 1 and True both drive the pin high. As an
// input the pin has no output level to set, which is why that case raises AttributeError.
static void set_value(px_obj_t self_in, px_obj_t value) {
    digitalio_digitalinout_obj_t *self = check_live(self_in);
    if (common_hal_digitalio_digitalinout_get_direction(self) == DIRECTION_INPUT) {
        px_raise_AttributeError(PX_ERROR_TEXT("Cannot set value when direction is input."));
    }
    common_hal_digitalio_digitalinout_set_value(self, px_obj_is_true(value));
}

// Drive mode exists only for outputs and pull only for inputs; these two property pairs raise
// AttributeError in the direction where their setting has no meaning.
static px_obj_t get_drive_mode(px_obj_t self_in) {
    digitalio_digitalinout_obj_t *self = check_live(self_in);
    if (common_hal_digitalio_digitalinout_get_direction(self) == DIRECTION_INPUT) {
        px_raise_AttributeError(PX_ERROR_TEXT("Drive mode not used when direction is input."));
    }
    return common_hal_digitalio_digitalinout_get_drive_mode(self) == DRIVE_MODE_OPEN_DRAIN
        ? PX_OBJ_FROM_PTR(&drive_mode_open_drain_obj) : PX_OBJ_FROM_PTR(&drive_mode_push_pull_obj);
}

static void set_drive_mode(px_obj_t self_in, px_obj_t value) {
    digitalio_digitalinout_obj_t *self = check_live(self_in);
    if (common_hal_digitalio_digitalinout_get_direction(self) == DIRECTION_INPUT) {
        px_raise_AttributeError(PX_ERROR_TEXT("Drive mode not used when direction is input."));
    }
    // The direction check above must come first; the result of the hardware call is turned into an
    // exception only after the change has been tried.
    digitalinout_check_result(common_hal_digitalio_digitalinout_set_drive_mode(self, drive_mode_of(value)));
}

static px_obj_t get_pull(px_obj_t self_in) {
    digitalio_digitalinout_obj_t *self = check_live(self_in);
    if (common_hal_digitalio_digitalinout_get_direction(self) == DIRECTION_OUTPUT) {
        px_raise_AttributeError(PX_ERROR_TEXT("Pull not used when direction is output."));
    }
    // The switch turns the stored setting back into the constant objects; PULL_NONE lands in the
    // default branch and becomes None.
    switch (common_hal_digitalio_digitalinout_get_pull(self)) {
        case PULL_UP:
            return PX_OBJ_FROM_PTR(&pull_up_obj);
        case PULL_DOWN:
            return PX_OBJ_FROM_PTR(&pull_down_obj);
        default:
            return px_const_none;
    }
}

// Direction is tested before the value, so on an output even a valid Pull raises AttributeError.
// On an input the value is then validated before the hardware layer sees it.
static void set_pull(px_obj_t self_in, px_obj_t value) {
    digitalio_digitalinout_obj_t *self = check_live(self_in);
    if (common_hal_digitalio_digitalinout_get_direction(self) == DIRECTION_OUTPUT) {
        px_raise_AttributeError(PX_ERROR_TEXT("Pull not used when direction is output."));
    }
    digitalinout_check_result(common_hal_digitalio_digitalinout_set_pull(self, validate_pull(value, PX_QSTR_pull)));
}

// Each row pairs an attribute name with its getter and setter. Their signatures must match
// hw_attr_t: the getter returns an object, while the setter returns nothing and reports failure by
// raising.
static const hw_attr_t digitalinout_attrs[] = {
    {PX_QSTR_direction, get_direction, set_direction},
    {PX_QSTR_value, get_value, set_value},
    {PX_QSTR_drive_mode, get_drive_mode, set_drive_mode},
    {PX_QSTR_pull, get_pull, set_pull},
};
// Supplies digitalinout_attr, the handler that the type's attr slot below names, from the rows
// above.
HW_ATTR_SLOT(digitalinout_attr, digitalinout_attrs)

static const px_rom_map_elem_t digitalinout_locals_table[] = {
    {PX_ROM_QSTR(PX_QSTR_deinit), PX_ROM_PTR(&digitalinout_deinit_obj)},
    {PX_ROM_QSTR(PX_QSTR___enter__), PX_ROM_PTR(&digitalinout_enter_obj)},
    {PX_ROM_QSTR(PX_QSTR___exit__), PX_ROM_PTR(&digitalinout_exit_obj)},
    {PX_ROM_QSTR(PX_QSTR_switch_to_output), PX_ROM_PTR(&digitalinout_switch_to_output_obj)},
    {PX_ROM_QSTR(PX_QSTR_switch_to_input), PX_ROM_PTR(&digitalinout_switch_to_input_obj)},
};
static PX_DEFINE_CONST_DICT(digitalinout_locals, digitalinout_locals_table);

// Properties are reached through the attr slot and methods through the locals dict, so a new
// property belongs in digitalinout_attrs and a new method in digitalinout_locals_table.
PX_DEFINE_CONST_OBJ_TYPE(digitalio_digitalinout_type, PX_QSTR_DigitalInOut, PX_TYPE_FLAG_NONE,
    make_new, digitalinout_make_new,
    attr, digitalinout_attr,
    locals_dict, (px_obj_dict_t *)&digitalinout_locals);

// ---------------------------------------------------------------------------
// For other modules

px_obj_t digitalinout_protocol_from_pin(px_obj_t pin_obj, qstr arg_name, bool allow_none,
    bool use_port_allocation, bool *owns_pin) {
    *owns_pin = false;
    // When None is not allowed it falls through to the type check below and raises TypeError
    // there, like an object of any other wrong type.
    if (pin_obj == px_const_none && allow_none) {
        return px_const_none;
    }
    if (!px_obj_is_type(pin_obj, &mcu_pin_type)) {
        px_raise_TypeError_varg(PX_ERROR_TEXT("'%q' object does not support '%q'"),
            (qstr)px_obj_get_type(pin_obj)->name, (qstr)PX_QSTR_DigitalInOut);
    }
    // None has been dealt with and the type is known by now, so what remains to be tested is
    // whether the pin is free. This happens before allocation, so a refusal leaves nothing to
    // release.
    const mcu_pin_obj_t *pin = allow_none ? validate_obj_is_free_pin_or_none(pin_obj, arg_name)
                                          : validate_obj_is_free_pin(pin_obj, arg_name);
    digitalio_digitalinout_obj_t *self;
    if (use_port_allocation) {
        self = (digitalio_digitalinout_obj_t *)port_malloc(sizeof(digitalio_digitalinout_obj_t), false);
        if (self == nullptr) {
            // Does not return, so the code below can rely on self not being null.
            m_malloc_fail(sizeof(digitalio_digitalinout_obj_t));
        }
        // port_malloc hands back raw memory, so the type pointer has to be set by hand;
        // px_obj_malloc is given the type in the other branch.
        self->base.type = &digitalio_digitalinout_type;
    } else {
        self = px_obj_malloc(digitalio_digitalinout_obj_t, &digitalio_digitalinout_type);
    }
    *owns_pin = true;
    if (common_hal_digitalio_digitalinout_construct(self, pin) != DIGITALINOUT_OK) {
        // Only port memory needs an explicit free. An object from the VM's heap is left to the
        // garbage collector.
        if (use_port_allocation) {
            port_free(self);
        }
        *owns_pin = false;
        // owns_pin is cleared before this raise because control does not return to the caller
        // normally, and a flag left true would make it release an object it never received.
        px_raise_ValueError_varg(PX_ERROR_TEXT("%q init failed"), arg_name);
    }
    return PX_OBJ_FROM_PTR(self);
}

// This and the two functions below are for modules holding an object from
// digitalinout_protocol_from_pin. They use native(), so no deinited error is raised here and the
// caller keeps track of whether its object is still live.
void digitalinout_deinit(px_obj_t self) {
    common_hal_digitalio_digitalinout_deinit(native(self));
}

void digitalinout_switch_to_output(px_obj_t self, bool value, digitalio_drive_mode_t drive_mode) {
    common_hal_digitalio_digitalinout_switch_to_output(native(self), value, drive_mode);
}

// Skips the direction check that the Python setter makes, so the caller must have switched the pin
// to output first.
void digitalinout_set_value(px_obj_t self, bool value) {
    common_hal_digitalio_digitalinout_set_value(native(self), value);
}

// ---------------------------------------------------------------------------
// The module

static const px_rom_map_elem_t digitalio_module_globals_table[] = {
    {PX_ROM_QSTR(PX_QSTR___name__), PX_ROM_QSTR(PX_QSTR_digitalio)},
    {PX_ROM_QSTR(PX_QSTR_DigitalInOut), PX_ROM_PTR(&digitalio_digitalinout_type)},
    {PX_ROM_QSTR(PX_QSTR_Direction), PX_ROM_PTR(&digitalio_direction_type)},
    {PX_ROM_QSTR(PX_QSTR_DriveMode), PX_ROM_PTR(&digitalio_drive_mode_type)},
    {PX_ROM_QSTR(PX_QSTR_Pull), PX_ROM_PTR(&digitalio_pull_type)},
};
static PX_DEFINE_CONST_DICT(digitalio_module_globals, digitalio_module_globals_table);

// The first member marks this as a module object; the second is the dict in which names such as
// digitalio.Pull are looked up.
const px_obj_module_t px_module_digitalio = {
    {&px_type_module},
    (px_obj_dict_t *)&digitalio_module_globals,
};
