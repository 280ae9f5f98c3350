// The pseudo-random generator behind the random module.  Its state lives
// outside the VM heap, so it survives between program runs.
#pragma once

#include <cstdint>

uint32_t shared_module_random_next(void);
void shared_module_random_seed(uint32_t seed);
// A float in [0, 1) from 23 random mantissa bits.
float shared_module_random_float(void);
