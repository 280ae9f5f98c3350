// A quadrature encoder on two GPIO lines, decoded in the GPIO interrupt.
#pragma once

#include "ports/zephyr-zv/common-hal/microcontroller/Pin.h"

struct rotaryio_incrementalencoder_obj;

// A GPIO callback record with the way back to its encoder.
typedef struct {
    struct gpio_callback cb;
    struct rotaryio_incrementalencoder_obj *encoder;
} rotaryio_callback_t;

typedef struct rotaryio_incrementalencoder_obj {
    px_obj_base_t base;
    const mcu_pin_obj_t *pin_a;  // null once deinitialised
    const mcu_pin_obj_t *pin_b;
    rotaryio_callback_t callback_a;
    rotaryio_callback_t callback_b;
    uint8_t state;      // A << 1 | B, 1 = high
    int8_t sub_count;   // transitions since the last whole step
    int8_t divisor;     // transitions per step, 1..127
    volatile px_int_t position;
} rotaryio_incrementalencoder_obj_t;

// 0, or the negative RTOS error that stopped construction (the encoder is
// then deinitialised).
int common_hal_rotaryio_incrementalencoder_construct(rotaryio_incrementalencoder_obj_t *self,
    const mcu_pin_obj_t *pin_a, const mcu_pin_obj_t *pin_b);
void common_hal_rotaryio_incrementalencoder_deinit(rotaryio_incrementalencoder_obj_t *self);
bool common_hal_rotaryio_incrementalencoder_deinited(rotaryio_incrementalencoder_obj_t *self);
px_int_t common_hal_rotaryio_incrementalencoder_get_position(rotaryio_incrementalencoder_obj_t *self);
void common_hal_rotaryio_incrementalencoder_set_position(rotaryio_incrementalencoder_obj_t *self, px_int_t position);
px_int_t common_hal_rotaryio_incrementalencoder_get_divisor(rotaryio_incrementalencoder_obj_t *self);
void common_hal_rotaryio_incrementalencoder_set_divisor(rotaryio_incrementalencoder_obj_t *self, px_int_t divisor);
