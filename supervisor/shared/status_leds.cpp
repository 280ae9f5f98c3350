// Status LED colours on the board's single LED.
#include "supervisor/shared/status_leds.h"
#include "ports/zephyr-zv/platform/led/status_led_pin.h"

static bool status_led_inited;
static uint32_t current_status_color;

void status_led_init(void) {
    if (status_led_inited) {
        return;
    }
    status_led_inited = true;
    status_led_pin_claim();
    status_led_pin_set(current_status_color != 0);
}

void status_led_deinit(void) {
    if (!status_led_inited) {
        return;
    }
    status_led_inited = false;
    status_led_pin_release();
}

void new_status_color(uint32_t rgb) {
    if (rgb == current_status_color) {
        return;
    }
    // Brightness is always full scale: scaling leaves the colour as it is.
    current_status_color = rgb;
    if (status_led_inited) {
        status_led_pin_set(rgb != 0);
    }
}

void set_status_brightness(uint8_t level) {
    (void)level;
}
