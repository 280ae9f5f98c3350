// The status LED: one single-colour LED, lit for any non-zero colour.
#pragma once

#include <cstdint>

#define ALL_DONE (0x003000)
#define EXCEPTION (0x300000)
#define SAFE_MODE (0x303000)
#define REPL_RUNNING (0x303030)
#define BLACK (0x000000)

#define ALL_DONE_BLINKS (1)
#define EXCEPTION_BLINKS (2)
#define SAFE_MODE_BLINKS (3)

void status_led_init(void);
void status_led_deinit(void);
void new_status_color(uint32_t rgb);
// Accepted; the LED has no brightness control.
void set_status_brightness(uint8_t level);
