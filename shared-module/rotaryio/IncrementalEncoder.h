// The quadrature decoder shared by the encoder ports: counts transitions
// between the two-bit states and turns every divisor of them into a step.
#pragma once

#include "ports/zephyr-zv/common-hal/rotaryio/IncrementalEncoder.h"

void shared_module_softencoder_state_init(rotaryio_incrementalencoder_obj_t *self, uint8_t quiescent_state);
void shared_module_softencoder_state_update(rotaryio_incrementalencoder_obj_t *self, uint8_t new_state);
