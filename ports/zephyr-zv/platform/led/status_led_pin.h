// The status LED's pin (GPIO 25, push-pull, lit when high).  The pin is
// claimed while the supervisor shows a colour and released otherwise; a
// released pin floats and leaves the LED dark.
#pragma once

#define STATUS_LED_GPIO (25)

void status_led_pin_claim(void);
void status_led_pin_release(void);
void status_led_pin_set(bool high);
