#include "ports/zephyr-zv/platform/devices/parts.h"
#include "ports/zephyr-zv/platform/devices/gpio_model.h"

void part_button_init(struct part_button *b, unsigned line, bool active_high, int ext_pull) {
    b->line = line;
    b->active_high = active_high;
    b->pressed = false;
    gpio_model_set_external_pull(line, ext_pull);
    gpio_model_set_external(line, GPIO_MODEL_FLOAT);
}

void part_button_set(struct part_button *b, bool pressed) {
    b->pressed = pressed;
    int drive = !pressed ? GPIO_MODEL_FLOAT : b->active_high ? GPIO_MODEL_HIGH : GPIO_MODEL_LOW;
    gpio_model_set_external(b->line, drive);
}

bool part_led_lit(const struct part_led *led) {
    struct gpio_model_line_state st;
    if (!gpio_model_get_state(led->line, &st)) {
        return false;
    }
    // An LED lights only when something drives current through it, so a
    // floating line leaves it dark either way.
    if (st.floating) {
        return false;
    }
    return led->active_low ? !st.level : st.level;
}

static void apply(struct part_encoder *e) {
    gpio_model_set_external_pair(e->line_a, (e->state & 2) ? GPIO_MODEL_FLOAT : GPIO_MODEL_LOW,
        e->line_b, (e->state & 1) ? GPIO_MODEL_FLOAT : GPIO_MODEL_LOW);
}

void part_encoder_init(struct part_encoder *e, unsigned line_a, unsigned line_b) {
    e->line_a = line_a;
    e->line_b = line_b;
    e->state = 3;  // resting at a detent: both contacts open
    apply(e);
}

// Gray-code order of a positive turn, as board states A << 1 | B.
static const uint8_t forward[4] = {3, 1, 0, 2};

void part_encoder_step(struct part_encoder *e, int transitions) {
    int pos = 0;
    for (int i = 0; i < 4; i++) {
        if (forward[i] == e->state) {
            pos = i;
        }
    }
    int dir = transitions >= 0 ? 1 : -1;
    for (int n = transitions * dir; n > 0; n--) {
        pos = (pos + dir + 4) % 4;
        e->state = forward[pos];
        apply(e);
    }
}

void part_encoder_set_state(struct part_encoder *e, uint8_t state) {
    e->state = state & 3;
    apply(e);
}
