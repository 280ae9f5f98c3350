/*
 * Turns script arguments into pin pointers and raises for those that cannot be used. The
 * validators build on each other: the optional form turns None into null, and otherwise the type
 * is checked before the pin is tested for being in use. Printing and the "in use" error prefer the
 * board's name for a pin and fall back to pin_names. The module globals at the end publish the
 * pins of mcu_pins under those same fallback names.
 */
#include "shared-bindings/microcontroller/Pin.h"
#include "py/runtime.h"

// Indexed by pin number, so the entries must stay in numeric order.
static const uint16_t pin_names[MCU_PIN_COUNT] = {
    PX_QSTR_P_00, PX_QSTR_P_01, PX_QSTR_P_02, PX_QSTR_P_03, PX_QSTR_P_04, PX_QSTR_P_05, PX_QSTR_P_06,
    PX_QSTR_P_07, PX_QSTR_P_08, PX_QSTR_P_09, PX_QSTR_P_10, PX_QSTR_P_11, PX_QSTR_P_12, PX_QSTR_P_13,
    PX_QSTR_P_14, PX_QSTR_P_15, PX_QSTR_P_16, PX_QSTR_P_17, PX_QSTR_P_18, PX_QSTR_P_19, PX_QSTR_P_20,
    PX_QSTR_P_21, PX_QSTR_P_22, PX_QSTR_P_23, PX_QSTR_P_24, PX_QSTR_P_25, PX_QSTR_P_26, PX_QSTR_P_27,
    PX_QSTR_P_28, PX_QSTR_P_29,
};

static void mcu_pin_print(const px_print_t *print, px_obj_t self_in, px_print_kind_t kind) {
    (void)kind;
    const mcu_pin_obj_t *self = (const mcu_pin_obj_t *)PX_OBJ_TO_PTR(self_in);
    qstr board_name = board_pin_name(self);
    if (board_name != 0) {
        px_printf(print, "%q.%q", (qstr)PX_QSTR_board, board_name);
    } else {
        px_printf(print, "%q.%q.%q", (qstr)PX_QSTR_microcontroller, (qstr)PX_QSTR_pin,
            (qstr)pin_names[self->number]);
    }
}

PX_DEFINE_CONST_OBJ_TYPE(mcu_pin_type, PX_QSTR_Pin, PX_TYPE_FLAG_NONE,
    print, mcu_pin_print);

const mcu_pin_obj_t *validate_obj_is_pin(px_obj_t obj, qstr arg_name) {
    return (const mcu_pin_obj_t *)PX_OBJ_TO_PTR(px_arg_validate_type(obj, &mcu_pin_type, arg_name));
}

// Null passes, so the result of the optional validator can be handed over without a test of its
// own.
void assert_pin_free(const mcu_pin_obj_t *pin) {
    if (pin != nullptr && !common_hal_mcu_pin_is_free(pin)) {
        qstr name = board_pin_name(pin);
        px_raise_ValueError_varg(PX_ERROR_TEXT("%q in use"), name != 0 ? name : (qstr)pin_names[pin->number]);
    }
}

const mcu_pin_obj_t *validate_obj_is_free_pin(px_obj_t obj, qstr arg_name) {
    const mcu_pin_obj_t *pin = validate_obj_is_pin(obj, arg_name);
    assert_pin_free(pin);
    return pin;
}

const mcu_pin_obj_t *validate_obj_is_free_pin_or_none(px_obj_t obj, qstr arg_name) {
    if (obj == px_const_none) {
        return nullptr;
    }
    return validate_obj_is_free_pin(obj, arg_name);
}

// The 1 pasted in front keeps 08 and 09 from being read as octal literals, which would not
// compile: PIN_ENTRY(08) indexes 108 - 100 = 8.
#define PIN_ENTRY(n) {PX_ROM_QSTR(PX_QSTR_P_##n), PX_ROM_PTR(&mcu_pins[1##n - 100])}

static const px_rom_map_elem_t mcu_pin_globals_table[] = {
    {PX_ROM_QSTR(PX_QSTR___name__), PX_ROM_QSTR(PX_QSTR_pin)},
    PIN_ENTRY(00), PIN_ENTRY(01), PIN_ENTRY(02), PIN_ENTRY(03), PIN_ENTRY(04), PIN_ENTRY(05),
    PIN_ENTRY(06), PIN_ENTRY(07), PIN_ENTRY(08), PIN_ENTRY(09), PIN_ENTRY(10), PIN_ENTRY(11),
    PIN_ENTRY(12), PIN_ENTRY(13), PIN_ENTRY(14), PIN_ENTRY(15), PIN_ENTRY(16), PIN_ENTRY(17),
    PIN_ENTRY(18), PIN_ENTRY(19), PIN_ENTRY(20), PIN_ENTRY(21), PIN_ENTRY(22), PIN_ENTRY(23),
    PIN_ENTRY(24), PIN_ENTRY(25), PIN_ENTRY(26), PIN_ENTRY(27), PIN_ENTRY(28), PIN_ENTRY(29),
};
static PX_DEFINE_CONST_DICT(mcu_pin_globals, mcu_pin_globals_table);

const px_obj_module_t mcu_pin_module = {
    {&px_type_module},
    (px_obj_dict_t *)&mcu_pin_globals,
};
