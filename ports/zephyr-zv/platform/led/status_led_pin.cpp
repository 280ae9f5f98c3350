// The status LED on line 25 of the GPIO controller.
#include "ports/zephyr-zv/platform/led/status_led_pin.h"
#include "ports/zephyr-zv/platform/devices/devicetree.h"
#include "ports/zephyr-zv/platform/devices/gpio.h"

// Remembers the last level asked for, so a set made before a claim takes effect at the claim.
// Release clears it, so the next claim starts low.
static bool level;

void status_led_pin_claim(void) {
    gpio_pin_configure(&zv_dt_gpio0, STATUS_LED_GPIO, level ? GPIO_OUTPUT_HIGH : GPIO_OUTPUT_LOW);
}

void status_led_pin_release(void) {
    level = false;
    gpio_pin_configure(&zv_dt_gpio0, STATUS_LED_GPIO, 0);
}

void status_led_pin_set(bool high) {
    level = high;
    gpio_pin_set_raw(&zv_dt_gpio0, STATUS_LED_GPIO, high ? 1 : 0);
}
