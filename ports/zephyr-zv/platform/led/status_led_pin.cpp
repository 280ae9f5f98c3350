// The status LED's pin on the simulated board.
#include "ports/zephyr-zv/platform/led/status_led_pin.h"
#include "supervisor/port.h"

static bool claimed;
static bool level;
static bool lit;
static void (*observer)(bool lit, uint64_t board_ms);

static void update(void) {
    bool now = claimed && level;
    if (now != lit) {
        lit = now;
        if (observer != nullptr) {
            observer(lit, port_get_milliseconds());
        }
    }
}

void status_led_pin_claim(void) {
    claimed = true;
    update();
}

void status_led_pin_release(void) {
    claimed = false;
    level = false;
    update();
}

void status_led_pin_set(bool high) {
    level = high;
    update();
}

void status_led_pin_set_observer(void (*fn)(bool lit, uint64_t board_ms)) {
    observer = fn;
}
