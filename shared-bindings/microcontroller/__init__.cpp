// The microcontroller module: processor facts, the pins, reset and the run
// mode of the next reset, and the nestable critical section.
#include "shared-bindings/microcontroller/__init__.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "py/runtime.h"

#include <cmath>

// ---------------------------------------------------------------------------
// ResetReason and RunMode

#define RESET_REASON(sym, name, value) \
    static HW_ENUM_MEMBER(sym, mcu_reset_reason_type, PX_QSTR_microcontroller, PX_QSTR_##name, value)
// Each line makes one constant object that ties a Python name to a number. A new reason needs a
// line here, a slot in reset_reasons at the index equal to its number, and an entry in
// reset_reason_locals_table.
RESET_REASON(reset_reason_power_on_obj, POWER_ON, RESET_REASON_POWER_ON);
RESET_REASON(reset_reason_brownout_obj, BROWNOUT, RESET_REASON_BROWNOUT);
RESET_REASON(reset_reason_software_obj, SOFTWARE, RESET_REASON_SOFTWARE);
RESET_REASON(reset_reason_deep_sleep_alarm_obj, DEEP_SLEEP_ALARM, RESET_REASON_DEEP_SLEEP_ALARM);
RESET_REASON(reset_reason_reset_pin_obj, RESET_PIN, RESET_REASON_RESET_PIN);
RESET_REASON(reset_reason_watchdog_obj, WATCHDOG, RESET_REASON_WATCHDOG);
RESET_REASON(reset_reason_unknown_obj, UNKNOWN, RESET_REASON_UNKNOWN);
RESET_REASON(reset_reason_rescue_debug_obj, RESCUE_DEBUG, RESET_REASON_RESCUE_DEBUG);

// In value order.
static const hw_enum_member_t *const reset_reasons[] = {
    &reset_reason_power_on_obj, &reset_reason_brownout_obj, &reset_reason_software_obj,
    &reset_reason_deep_sleep_alarm_obj, &reset_reason_reset_pin_obj, &reset_reason_watchdog_obj,
    &reset_reason_unknown_obj, &reset_reason_rescue_debug_obj,
};

static const px_rom_map_elem_t reset_reason_locals_table[] = {
    {PX_ROM_QSTR(PX_QSTR_POWER_ON), PX_ROM_PTR(&reset_reason_power_on_obj)},
    {PX_ROM_QSTR(PX_QSTR_BROWNOUT), PX_ROM_PTR(&reset_reason_brownout_obj)},
    {PX_ROM_QSTR(PX_QSTR_SOFTWARE), PX_ROM_PTR(&reset_reason_software_obj)},
    {PX_ROM_QSTR(PX_QSTR_DEEP_SLEEP_ALARM), PX_ROM_PTR(&reset_reason_deep_sleep_alarm_obj)},
    {PX_ROM_QSTR(PX_QSTR_RESET_PIN), PX_ROM_PTR(&reset_reason_reset_pin_obj)},
    {PX_ROM_QSTR(PX_QSTR_WATCHDOG), PX_ROM_PTR(&reset_reason_watchdog_obj)},
    {PX_ROM_QSTR(PX_QSTR_UNKNOWN), PX_ROM_PTR(&reset_reason_unknown_obj)},
    {PX_ROM_QSTR(PX_QSTR_RESCUE_DEBUG), PX_ROM_PTR(&reset_reason_rescue_debug_obj)},
};
static PX_DEFINE_CONST_DICT(reset_reason_locals, reset_reason_locals_table);

// With no make_new slot, scripts have only the fixed members to work with. The processor's
// reset_reason returns those same objects, so a script can compare them with "is".
PX_DEFINE_CONST_OBJ_TYPE(mcu_reset_reason_type, PX_QSTR_ResetReason, PX_TYPE_FLAG_NONE,
    print, hw_enum_member_print,
    locals_dict, (px_obj_dict_t *)&reset_reason_locals);

// The same pattern for RunMode, but with no array in value order: here run modes only travel from
// the script to the board, and mcu_on_next_reset takes the number out of the member.
#define RUN_MODE(sym, name, value) \
    static HW_ENUM_MEMBER(sym, mcu_runmode_type, PX_QSTR_microcontroller, PX_QSTR_##name, value)
RUN_MODE(runmode_uf2_obj, UF2, RUNMODE_UF2);
RUN_MODE(runmode_normal_obj, NORMAL, RUNMODE_NORMAL);
RUN_MODE(runmode_safe_mode_obj, SAFE_MODE, RUNMODE_SAFE_MODE);
RUN_MODE(runmode_bootloader_obj, BOOTLOADER, RUNMODE_BOOTLOADER);

static const px_rom_map_elem_t runmode_locals_table[] = {
    {PX_ROM_QSTR(PX_QSTR_UF2), PX_ROM_PTR(&runmode_uf2_obj)},
    {PX_ROM_QSTR(PX_QSTR_NORMAL), PX_ROM_PTR(&runmode_normal_obj)},
    {PX_ROM_QSTR(PX_QSTR_SAFE_MODE), PX_ROM_PTR(&runmode_safe_mode_obj)},
    {PX_ROM_QSTR(PX_QSTR_BOOTLOADER), PX_ROM_PTR(&runmode_bootloader_obj)},
};
static PX_DEFINE_CONST_DICT(runmode_locals, runmode_locals_table);

PX_DEFINE_CONST_OBJ_TYPE(mcu_runmode_type, PX_QSTR_RunMode, PX_TYPE_FLAG_NONE,
    print, hw_enum_member_print,
    locals_dict, (px_obj_dict_t *)&runmode_locals);

// ---------------------------------------------------------------------------
// Processor

static const mcu_processor_obj_t processor_obj = {{&mcu_processor_type}};

// This getter and the ones after it ignore self: processor_obj holds nothing but its type, and
// each read asks the common_hal function again.
static px_obj_t processor_get_frequency(px_obj_t self) {
    return px_obj_new_int_from_uint(common_hal_mcu_processor_get_frequency());
}

static px_obj_t processor_get_voltage(px_obj_t self) {
    float v = common_hal_mcu_processor_get_voltage();
    // NaN stands for "no reading" and reaches the script as None, which is easier to test for than
    // NaN, a value not equal to itself. The temperature getter does the same.
    return std::isnan(v) ? px_const_none : px_obj_new_float(v);
}

static px_obj_t processor_get_temperature(px_obj_t self) {
    float t = common_hal_mcu_processor_get_temperature();
    return std::isnan(t) ? px_const_none : px_obj_new_float(t);
}

static px_obj_t processor_get_reset_reason(px_obj_t self) {
    // The number is used directly as an index, so it must be one of the RESET_REASON values and
    // the array must keep their order.
    return PX_OBJ_FROM_PTR(reset_reasons[common_hal_mcu_processor_get_reset_reason()]);
}

static px_obj_t processor_get_uid(px_obj_t self) {
    // The array has the fixed length of the port's identifier, so the bytearray is that long on
    // each read.
    uint8_t raw_id[COMMON_HAL_MCU_PROCESSOR_UID_LENGTH];
    common_hal_mcu_processor_get_uid(raw_id);
    return px_obj_new_bytearray(sizeof(raw_id), raw_id);
}

// Each row pairs an attribute name with its getter and leaves the third field null. HW_ATTR_SLOT
// makes processor_attr from the table, and the Processor type puts that in its attr slot, so a new
// attribute takes one getter and one row.
static const hw_attr_t processor_attrs[] = {
    {PX_QSTR_frequency, processor_get_frequency, nullptr},
    {PX_QSTR_voltage, processor_get_voltage, nullptr},
    {PX_QSTR_temperature, processor_get_temperature, nullptr},
    {PX_QSTR_reset_reason, processor_get_reset_reason, nullptr},
    {PX_QSTR_uid, processor_get_uid, nullptr},
};
HW_ATTR_SLOT(processor_attr, processor_attrs)

PX_DEFINE_CONST_OBJ_TYPE(mcu_processor_type, PX_QSTR_Processor, PX_TYPE_FLAG_NONE,
    attr, processor_attr);

// ---------------------------------------------------------------------------
// Module functions

static px_obj_t mcu_delay_us(px_obj_t delay_obj) {
    px_int_t us = px_obj_get_int(delay_obj);
    // Without the clamp, -1 would be converted to 4294967295 microseconds, a wait of more than 71
    // minutes.
    common_hal_mcu_delay_us(us < 0 ? 0 : (uint32_t)us);
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_1(mcu_delay_us_obj, mcu_delay_us);

// No count is kept here; nesting is left to the common_hal functions. A script that disables twice
// has to call enable_interrupts twice, also when an exception cuts its work short.
static px_obj_t mcu_disable_interrupts(void) {
    common_hal_mcu_disable_interrupts();
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_0(mcu_disable_interrupts_obj, mcu_disable_interrupts);

static px_obj_t mcu_enable_interrupts(void) {
    common_hal_mcu_enable_interrupts();
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_0(mcu_enable_interrupts_obj, mcu_enable_interrupts);

static px_obj_t mcu_on_next_reset(px_obj_t run_mode_obj) {
    // ResetReason members are built with the same HW_ENUM_MEMBER macro and hold a number too, so
    // without this test one of them could be taken for the run mode with the same number.
    if (!px_obj_is_type(run_mode_obj, &mcu_runmode_type)) {
        px_arg_error_invalid(PX_QSTR_run_mode);
    }
    common_hal_mcu_on_next_reset((mcu_runmode_t)hw_enum_value(run_mode_obj));
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_1(mcu_on_next_reset_obj, mcu_on_next_reset);

static px_obj_t mcu_reset(void) {
    // The function has no return statement after this call and so relies on common_hal_mcu_reset
    // not coming back.
    common_hal_mcu_reset();
}
static PX_DEFINE_CONST_FUN_OBJ_0(mcu_reset_obj, mcu_reset);

#include "ports/zephyr-zv/common-hal/nvm/ByteArray.h"
// Declared here because the globals table below needs its address for the nvm entry.
extern const nvm_bytearray_obj_t common_hal_mcu_nvm_obj;

static const px_rom_map_elem_t mcu_module_globals_table[] = {
    {PX_ROM_QSTR(PX_QSTR___name__), PX_ROM_QSTR(PX_QSTR_microcontroller)},
    {PX_ROM_QSTR(PX_QSTR_cpu), PX_ROM_PTR(&processor_obj)},
    {PX_ROM_QSTR(PX_QSTR_delay_us), PX_ROM_PTR(&mcu_delay_us_obj)},
    {PX_ROM_QSTR(PX_QSTR_disable_interrupts), PX_ROM_PTR(&mcu_disable_interrupts_obj)},
    {PX_ROM_QSTR(PX_QSTR_enable_interrupts), PX_ROM_PTR(&mcu_enable_interrupts_obj)},
    {PX_ROM_QSTR(PX_QSTR_on_next_reset), PX_ROM_PTR(&mcu_on_next_reset_obj)},
    {PX_ROM_QSTR(PX_QSTR_reset), PX_ROM_PTR(&mcu_reset_obj)},
    {PX_ROM_QSTR(PX_QSTR_nvm), PX_ROM_PTR(&common_hal_mcu_nvm_obj)},
    {PX_ROM_QSTR(PX_QSTR_watchdog), PX_ROM_NONE},
    {PX_ROM_QSTR(PX_QSTR_ResetReason), PX_ROM_PTR(&mcu_reset_reason_type)},
    {PX_ROM_QSTR(PX_QSTR_RunMode), PX_ROM_PTR(&mcu_runmode_type)},
    {PX_ROM_QSTR(PX_QSTR_Pin), PX_ROM_PTR(&mcu_pin_type)},
    {PX_ROM_QSTR(PX_QSTR_pin), PX_ROM_PTR(&mcu_pin_module)},
    {PX_ROM_QSTR(PX_QSTR_Processor), PX_ROM_PTR(&mcu_processor_type)},
};
// In the table above, cpu is the ready-made processor_obj while Processor is its type. watchdog is
// present but None, so a script that reads it gets None and not an AttributeError.
static PX_DEFINE_CONST_DICT(mcu_module_globals, mcu_module_globals_table);

const px_obj_module_t px_module_microcontroller = {
    {&px_type_module},
    (px_obj_dict_t *)&mcu_module_globals,
};
