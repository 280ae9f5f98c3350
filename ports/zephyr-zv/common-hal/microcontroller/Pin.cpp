/*
 * Builds the constant table of pin objects, all on the one GPIO controller, and answers the pin
 * bookkeeping calls without keeping any state.
 */
#include "ports/zephyr-zv/common-hal/microcontroller/Pin.h"
#include "ports/zephyr-zv/platform/devices/devicetree.h"
#include "shared-bindings/microcontroller/Pin.h"

#define PIN(n) {{&mcu_pin_type}, ZV_DT_GPIO0, (gpio_pin_t)(n)}

const mcu_pin_obj_t mcu_pins[MCU_PIN_COUNT] = {
    PIN(0), PIN(1), PIN(2), PIN(3), PIN(4), PIN(5), PIN(6), PIN(7), PIN(8), PIN(9),
    PIN(10), PIN(11), PIN(12), PIN(13), PIN(14), PIN(15), PIN(16), PIN(17), PIN(18), PIN(19),
    PIN(20), PIN(21), PIN(22), PIN(23), PIN(24), PIN(25), PIN(26), PIN(27), PIN(28), PIN(29),
};

void claim_pin(const mcu_pin_obj_t *pin) {
    (void)pin;
}

void reset_pin(const mcu_pin_obj_t *pin) {
    (void)pin;
}

void reset_all_pins(void) {
}

bool common_hal_mcu_pin_is_free(const mcu_pin_obj_t *pin) {
    (void)pin;
    return true;
}

void common_hal_reset_pin(const mcu_pin_obj_t *pin) {
    reset_pin(pin);
}

void common_hal_never_reset_pin(const mcu_pin_obj_t *pin) {
    (void)pin;
}
