// The outside world of the GPIO lines: what is attached to each pin (an
// external driver, an external pull resistor, a wire to another pin), the
// level every line settles at, and observers of level changes.  Used by the
// device models and by the simulator's wiring and control channel; the
// firmware reaches the lines only through gpio.h.
#pragma once

#include <cstdint>

#define GPIO_MODEL_LINES 30
// The line of the board's LED.
#define GPIO_MODEL_LED_LINE 25

enum gpio_model_drive {
    GPIO_MODEL_FLOAT = -1,  // nothing drives the line
    GPIO_MODEL_LOW = 0,
    GPIO_MODEL_HIGH = 1,
};

enum gpio_model_pull {
    GPIO_MODEL_PULL_NONE = 0,
    GPIO_MODEL_PULL_UP = 1,
    GPIO_MODEL_PULL_DOWN = 2,
};

struct gpio_model_line_state {
    bool input;         // input buffer on (an output's is too)
    bool output;        // configured as an output
    bool open_drain;    // output in open-drain mode
    int pull;           // the board's own pull (gpio_model_pull)
    int board_drive;    // what the board drives: GPIO_MODEL_FLOAT, _LOW or _HIGH
    int ext_drive;      // what the outside drives on this pin
    int ext_pull;       // the outside pull resistor on this pin
    bool level;         // the level the line (its net) settled at
    bool floating;      // nothing drives or pulls the net: reads as low
    bool contention;    // two strong drivers disagree: the low one wins
    uint32_t int_flags; // the edge-interrupt configuration (GPIO_INT_*)
};

// Called after a line's level changed, outside every model lock, on the
// thread that made the change.
typedef void (*gpio_model_observer_t)(void *ctx, unsigned line, bool level);

// Returns false for a line out of range.
bool gpio_model_set_external(unsigned line, int drive);
bool gpio_model_set_external_pull(unsigned line, int pull);
// Changes the outside drive of two lines at the same instant (both edges
// in one interrupt).
bool gpio_model_set_external_pair(unsigned line_a, int drive_a, unsigned line_b, int drive_b);
bool gpio_model_get_state(unsigned line, struct gpio_model_line_state *state);
// Joins the nets of two lines: every driver and pull on one acts on both.
bool gpio_model_wire(unsigned a, unsigned b);
// Returns a handle for gpio_model_remove_observer, or -1 when full.
int gpio_model_add_observer(gpio_model_observer_t fn, void *ctx);
void gpio_model_remove_observer(int handle);
// Forgets every external attachment, wire and line configuration (the state
// of a board at power-up).  Observers stay.
void gpio_model_reset(void);
