// The generator: one 32-bit output per step, seeded from the hardware
// random source on first use.

#include "shared-module/random/yasmarang.h"
#include "supervisor/shared/tick.h"
#include <cstring>

// Steps four static variables to produce each output, and the float form draws its bits from the
// same step, so both advance one sequence. Seeding resets all four, so equal seeds repeat the same
// numbers.
static const uint32_t UNSEEDED_PAD = 0xEDA4BABAu;
static uint32_t yasmarang_pad = UNSEEDED_PAD;
static uint32_t yasmarang_n = 69;
static uint32_t yasmarang_d = 233;
static uint8_t yasmarang_dat = 0;

// s must lie in 1 to 31, since a shift by 32 would be undefined.
static uint32_t rotl(uint32_t v, unsigned s) {
    return (v << s) | (v >> (32 - s));
}

uint32_t shared_module_random_next(void) {
    if (yasmarang_pad == UNSEEDED_PAD) {
        uint32_t seed;
        if (!supervisor_random_bytes((uint8_t *)&seed, sizeof(seed))) {
            seed = (uint32_t)supervisor_ticks_ms64();
        }
        yasmarang_pad = seed;
    }
    uint32_t t = yasmarang_pad + yasmarang_n * yasmarang_d + yasmarang_dat;
    yasmarang_pad = rotl(t, 3);
    yasmarang_n = yasmarang_pad | 2;
    yasmarang_d ^= rotl(t, 2);
    yasmarang_dat = (uint8_t)(yasmarang_dat ^ (yasmarang_d >> 8) ^ yasmarang_pad ^ 1);
    return yasmarang_pad ^ (yasmarang_pad >> 18) ^ (yasmarang_d << 5) ^ ((uint32_t)yasmarang_dat << 1);
}

void shared_module_random_seed(uint32_t seed) {
    yasmarang_pad = seed;
    yasmarang_n = 69;
    yasmarang_d = 233;
    yasmarang_dat = 0;
}

float shared_module_random_float(void) {
    // Mantissa bits 0x400000 give 0x3FC00000, which is 1.5, so the result is 0.5.
    uint32_t bits = (shared_module_random_next() & 0x7FFFFFu) | 0x3F800000u;  // 1.0 .. 2.0
    float f;
    memcpy(&f, &bits, sizeof(f));
    return f - 1.0f;
}
