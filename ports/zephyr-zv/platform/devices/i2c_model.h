// Targets on the I2C bus: register-file devices at 7-bit addresses.  A
// write's first byte sets the register pointer and further bytes fill
// registers from there; a read returns registers from the pointer; the
// pointer advances after every byte and wraps at the end of the file.  A
// device can be told not to acknowledge (as if absent) or to hold the bus
// (busy).
#pragma once

#include <cstddef>
#include <cstdint>

#define I2C_MODEL_MAX_TARGETS 16
#define I2C_MODEL_MAX_REGISTERS 256

struct i2c_model_target;

// Adds a register device with size registers (1..256), all zero.  Null when
// the address is taken or out of 0..127, or the bus is full.
struct i2c_model_target *i2c_model_add_register_device(uint8_t address, size_t size);
struct i2c_model_target *i2c_model_find(uint8_t address);
bool i2c_model_write_registers(struct i2c_model_target *t, size_t reg, const uint8_t *data, size_t len);
bool i2c_model_read_registers(struct i2c_model_target *t, size_t reg, uint8_t *data, size_t len);
size_t i2c_model_size(const struct i2c_model_target *t);
uint8_t i2c_model_pointer(const struct i2c_model_target *t);
void i2c_model_set_nack(struct i2c_model_target *t, bool nack);
void i2c_model_set_busy(struct i2c_model_target *t, bool busy);
// Removes every target.
void i2c_model_reset(void);
// The bus clock the controller is configured for, in Hz.
uint32_t i2c_model_frequency(void);
