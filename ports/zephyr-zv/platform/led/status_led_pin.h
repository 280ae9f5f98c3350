// The status LED's pin (GPIO 25, push-pull, lit when high).  The pin is
// claimed while the supervisor shows a colour and released otherwise; a
// released pin leaves the LED dark.
#pragma once

#include <cstdint>

#define STATUS_LED_GPIO (25)

void status_led_pin_claim(void);
void status_led_pin_release(void);
void status_led_pin_set(bool high);

// Simulator: told of every change of the LED's light (on/off) with the
// board time in milliseconds.
void status_led_pin_set_observer(void (*observer)(bool lit, uint64_t board_ms));
