/*
 * Drives and reads one GPIO line and remembers the settings made for it. Each change of drive mode
 * or pull configures the line afresh with a complete set of flags, and the matching field is
 * updated only once the driver has accepted them. Levels are written and read raw, so the
 * inversion kept in the driver's data is applied here in both directions. Every call that reaches
 * the port goes through the pin, which deinit clears.
 */
#include "ports/zephyr-zv/platform/kernel/log.h"
#include "ports/zephyr-zv/common-hal/digitalio/DigitalInOut.h"
#include "supervisor/port.h"

digitalinout_result_t common_hal_digitalio_digitalinout_construct(digitalio_digitalinout_obj_t *self,
    const mcu_pin_obj_t *pin) {
    claim_pin(pin);
    self->pin = pin;
    self->value = false;
    self->drive_mode = DRIVE_MODE_PUSH_PULL;
    self->pull = PULL_NONE;
    if (!device_is_ready(pin->port)) {
        printk("Port device not ready\n");
        return DIGITALINOUT_PIN_BUSY;
    }
    // Starts as a plain input without a pull, matching the fields set above.
    if (gpio_pin_configure(pin->port, pin->number, GPIO_INPUT) != 0) {
        return DIGITALINOUT_PIN_BUSY;
    }
    self->direction = DIRECTION_INPUT;
    return DIGITALINOUT_OK;
}

bool common_hal_digitalio_digitalinout_deinited(digitalio_digitalinout_obj_t *self) {
    return self->pin == nullptr;
}

void common_hal_digitalio_digitalinout_deinit(digitalio_digitalinout_obj_t *self) {
    // A second deinit ends here, before reset_pin would be handed a null pin.
    if (common_hal_digitalio_digitalinout_deinited(self)) {
        return;
    }
    reset_pin(self->pin);
    self->pin = nullptr;
}

digitalinout_result_t common_hal_digitalio_digitalinout_switch_to_input(digitalio_digitalinout_obj_t *self,
    digitalio_pull_t pull) {
    // The direction decides where get_value looks: from here on it samples the line instead of
    // returning the stored value.
    self->direction = DIRECTION_INPUT;
    common_hal_digitalio_digitalinout_set_pull(self, pull);
    return DIGITALINOUT_OK;
}

digitalinout_result_t common_hal_digitalio_digitalinout_switch_to_output(digitalio_digitalinout_obj_t *self,
    bool value, digitalio_drive_mode_t drive_mode) {
    self->direction = DIRECTION_OUTPUT;
    // Configuring the drive mode is what makes the line an output, so it comes before the value is
    // written.
    common_hal_digitalio_digitalinout_set_drive_mode(self, drive_mode);
    common_hal_digitalio_digitalinout_set_value(self, value);
    return DIGITALINOUT_OK;
}

digitalio_direction_t common_hal_digitalio_digitalinout_get_direction(digitalio_digitalinout_obj_t *self) {
    return self->direction;
}

void common_hal_digitalio_digitalinout_set_value(digitalio_digitalinout_obj_t *self, bool value) {
    const struct device *port = self->pin->port;
    gpio_port_pins_t bit = BIT(self->pin->number);
    bool raw = (gpio_driver_data_of(port)->invert & bit) ? !value : value;
    int rc = raw ? gpio_port_set_bits_raw(port, bit) : gpio_port_clear_bits_raw(port, bit);
    if (rc != 0) {
        printk("Failed to set value %d\n", rc);
    }
    self->value = value;
}

bool common_hal_digitalio_digitalinout_get_value(digitalio_digitalinout_obj_t *self) {
    // For an output this is the value last asked for, not the level measured on the line.
    if (self->direction == DIRECTION_OUTPUT) {
        return self->value;
    }
    const struct device *port = self->pin->port;
    gpio_port_value_t v;
    if (gpio_port_get_raw(port, &v) != 0) {
        // A failed port read can't be told from a low input.
        return false;
    }
    v ^= gpio_driver_data_of(port)->invert;
    return (v & BIT(self->pin->number)) != 0;
}

digitalinout_result_t common_hal_digitalio_digitalinout_set_drive_mode(digitalio_digitalinout_obj_t *self,
    digitalio_drive_mode_t drive_mode) {
    // Configures the line as an output whatever the direction field says, so switch_to_output sets
    // that field first.
    gpio_flags_t flags = GPIO_OUTPUT;
    if (drive_mode == DRIVE_MODE_OPEN_DRAIN) {
        flags |= GPIO_OPEN_DRAIN;
    }
    int rc = gpio_pin_configure(self->pin->port, self->pin->number, flags);
    if (rc != 0) {
        printk("Failed to set drive mode %d\n", rc);
        return DIGITALINOUT_PIN_BUSY;
    }
    self->drive_mode = drive_mode;
    return DIGITALINOUT_OK;
}

digitalio_drive_mode_t common_hal_digitalio_digitalinout_get_drive_mode(digitalio_digitalinout_obj_t *self) {
    return self->drive_mode;
}

digitalinout_result_t common_hal_digitalio_digitalinout_set_pull(digitalio_digitalinout_obj_t *self,
    digitalio_pull_t pull) {
    // Built from nothing each time, so PULL_NONE drops an earlier pull. The line becomes an input,
    // which is why switch_to_input sets the direction beforehand.
    gpio_flags_t flags = GPIO_INPUT;
    if (pull == PULL_UP) {
        flags |= GPIO_PULL_UP;
    } else if (pull == PULL_DOWN) {
        flags |= GPIO_PULL_DOWN;
    }
    if (gpio_pin_configure(self->pin->port, self->pin->number, flags) != 0) {
        return DIGITALINOUT_INVALID_PULL;
    }
    self->pull = pull;
    return DIGITALINOUT_OK;
}

digitalio_pull_t common_hal_digitalio_digitalinout_get_pull(digitalio_digitalinout_obj_t *self) {
    return self->pull;
}
