// Simple parts on GPIO lines: push buttons, LEDs and quadrature rotary
// encoders.  Each acts on the lines only through gpio_model.h.
#pragma once

#include <cstdint>

// A push button between its line and ground (active low) or 3V3 (active
// high), optionally with a pull resistor of its own on the line.
struct part_button {
    unsigned line;
    bool active_high;
    bool pressed;
};
void part_button_init(struct part_button *b, unsigned line, bool active_high, int ext_pull);
void part_button_set(struct part_button *b, bool pressed);

// An LED from its line to ground (lit when the line is high) or from 3V3
// (lit when low).
struct part_led {
    unsigned line;
    bool active_low;
};
bool part_led_lit(const struct part_led *led);

// A mechanical encoder: two contacts to ground on lines A and B (the board
// pulls them up).  One detent is a full quadrature cycle of four
// transitions; a positive turn steps the state the board reads (A << 1 | B,
// 1 = high) through 3, 1, 0, 2 and back to 3.
struct part_encoder {
    unsigned line_a, line_b;
    uint8_t state;  // A << 1 | B as the contacts leave the lines (1 = open)
};
void part_encoder_init(struct part_encoder *e, unsigned line_a, unsigned line_b);
// Moves by transitions quarter-steps (negative: the other way).
void part_encoder_step(struct part_encoder *e, int transitions);
// Sets the contacts to a raw state (A << 1 | B, 1 = open); both contacts
// move at the same instant, so a jump of both lines reaches the board as
// one change.
void part_encoder_set_state(struct part_encoder *e, uint8_t state);
