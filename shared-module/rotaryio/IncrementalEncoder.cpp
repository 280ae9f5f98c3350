#include "shared-module/rotaryio/IncrementalEncoder.h"

// Indexed by old state * 4 + new state (state = A << 1 | B).  Jumps over
// both lines at once and unchanged states count nothing.
static const int8_t transitions[16] = {
    0, -1, +1, 0,
    +1, 0, 0, -1,
    -1, 0, 0, +1,
    0, +1, -1, 0,
};

void shared_module_softencoder_state_init(rotaryio_incrementalencoder_obj_t *self, uint8_t quiescent_state) {
    self->state = quiescent_state & 3;
    self->sub_count = 0;
    self->position = 0;
}

void shared_module_softencoder_state_update(rotaryio_incrementalencoder_obj_t *self, uint8_t new_state) {
    uint8_t next = new_state & 3;
    int8_t delta = transitions[(self->state << 2) | next];
    self->state = next;
    self->sub_count = (int8_t)(self->sub_count + delta);
    if (self->sub_count >= self->divisor) {
        self->position += 1;
        self->sub_count = 0;
    } else if (self->sub_count <= -self->divisor) {
        self->position -= 1;
        self->sub_count = 0;
    }
}
