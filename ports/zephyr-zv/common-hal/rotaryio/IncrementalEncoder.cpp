/*
 * Turns edges on two GPIO lines into a position. Both lines share one interrupt handler, which
 * samples them together and passes the two-bit state to the shared decoder; that decoder updates
 * the encoder object. Construction registers the callbacks, records the starting state and only
 * then arms the edges, while deinit takes the same things down in reverse. Position and divisor
 * are shared with the handler, so their setters mask interrupts.
 */
#include "ports/zephyr-zv/common-hal/rotaryio/IncrementalEncoder.h"
#include "ports/zephyr-zv/platform/devices/dev_errno.h"
#include "ports/zephyr-zv/platform/devices/isr.h"
#include "shared-module/rotaryio/IncrementalEncoder.h"

// Separates the driver's negative error from the level; on an error *high keeps its old value.
static int read_line(const mcu_pin_obj_t *pin, bool *high) {
    int v = gpio_pin_get_raw(pin->port, pin->number);
    if (v < 0) {
        return v;
    }
    *high = v != 0;
    return 0;
}

// GPIO interrupt for an edge on either line.
static void incrementalencoder_gpio_callback(const struct device *port, struct gpio_callback *cb,
    gpio_port_pins_t pins) {
    // The cast works because cb is the first member of rotaryio_callback_t, so both have the same
    // address.
    rotaryio_incrementalencoder_obj_t *self = ((rotaryio_callback_t *)cb)->encoder;
    if (self == nullptr || self->pin_a == nullptr) {
        return;
    }
    bool a, b;
    // Both lines are sampled whichever one had the edge, and a failed read drops the event rather
    // than feed the decoder a made-up state.
    if (read_line(self->pin_a, &a) != 0 || read_line(self->pin_b, &b) != 0) {
        return;
    }
    // A high and B low gives 2, both high gives 3.
    shared_module_softencoder_state_update(self, (uint8_t)((a ? 2 : 0) | (b ? 1 : 0)));
}

int common_hal_rotaryio_incrementalencoder_construct(rotaryio_incrementalencoder_obj_t *self,
    const mcu_pin_obj_t *pin_a, const mcu_pin_obj_t *pin_b) {
    // Stored before anything can fail, since deinit does nothing while pin_a is null and would
    // skip the cleanup.
    self->pin_a = pin_a;
    self->pin_b = pin_b;
    // One full quadrature cycle has four transitions, so by default a cycle counts as one step.
    self->divisor = 4;
    // Null tells deinit that this callback was not set up yet and needs no removal.
    self->callback_a.encoder = nullptr;
    self->callback_b.encoder = nullptr;
    int rc = 0;
    // Declared ahead of the first goto, because C++ does not allow a jump past an initialised
    // variable into its scope.
    bool a = false, b = false;
    if (!device_is_ready(pin_a->port) || !device_is_ready(pin_b->port)) {
        rc = -DEV_ENODEV;
        goto fail;
    }
    // The pull-ups hold a line high while its encoder contact is open.
    if ((rc = gpio_pin_configure(pin_a->port, pin_a->number, GPIO_INPUT | GPIO_PULL_UP)) != 0 ||
        (rc = gpio_pin_configure(pin_b->port, pin_b->number, GPIO_INPUT | GPIO_PULL_UP)) != 0) {
        goto fail;
    }
    gpio_init_callback(&self->callback_a.cb, incrementalencoder_gpio_callback, BIT(pin_a->number));
    // Filled in before the callback is added, so the handler can find its encoder from the first
    // call.
    self->callback_a.encoder = self;
    if ((rc = gpio_add_callback(pin_a->port, &self->callback_a.cb)) != 0) {
        goto fail;
    }
    gpio_init_callback(&self->callback_b.cb, incrementalencoder_gpio_callback, BIT(pin_b->number));
    self->callback_b.encoder = self;
    if ((rc = gpio_add_callback(pin_b->port, &self->callback_b.cb)) != 0) {
        goto fail;
    }
    {
        // The starting state is read before the edges are armed, under the
        // mask, so no edge can slip between the read and the first update.
        uint32_t key = devices_irq_lock();
        read_line(pin_a, &a);
        read_line(pin_b, &b);
        shared_module_softencoder_state_init(self, (uint8_t)((a ? 2 : 0) | (b ? 1 : 0)));
        // Both edges of both lines are needed to see all four transitions of a cycle.
        if ((rc = gpio_pin_interrupt_configure(pin_a->port, pin_a->number, GPIO_INT_EDGE_BOTH)) != 0 ||
            (rc = gpio_pin_interrupt_configure(pin_b->port, pin_b->number, GPIO_INT_EDGE_BOTH)) != 0) {
            // The mask has to be lifted before the jump, as deinit may wait for a running handler.
            devices_irq_unlock(key);
            goto fail;
        }
        devices_irq_unlock(key);
    }
    claim_pin(pin_a);
    claim_pin(pin_b);
    return 0;

fail:
    common_hal_rotaryio_incrementalencoder_deinit(self);
    return rc;
}

bool common_hal_rotaryio_incrementalencoder_deinited(rotaryio_incrementalencoder_obj_t *self) {
    return self->pin_a == nullptr;
}

void common_hal_rotaryio_incrementalencoder_deinit(rotaryio_incrementalencoder_obj_t *self) {
    if (common_hal_rotaryio_incrementalencoder_deinited(self)) {
        return;
    }
    // The edges are turned off first, so no new interrupts are raised for these lines while the
    // callbacks are removed.
    gpio_pin_interrupt_configure(self->pin_a->port, self->pin_a->number, GPIO_INT_DISABLE);
    gpio_pin_interrupt_configure(self->pin_b->port, self->pin_b->number, GPIO_INT_DISABLE);
    // Removing waits out a handler running on another thread, so none can
    // run for this encoder once deinit returns.
    if (self->callback_a.encoder != nullptr) {
        gpio_remove_callback(self->pin_a->port, &self->callback_a.cb);
    }
    if (self->callback_b.encoder != nullptr) {
        gpio_remove_callback(self->pin_b->port, &self->callback_b.cb);
    }
    reset_pin(self->pin_a);
    reset_pin(self->pin_b);
    // Cleared last: the steps above still need the pins, and a null pin_a is what marks the
    // encoder as deinitialised.
    self->pin_a = nullptr;
    self->pin_b = nullptr;
}

px_int_t common_hal_rotaryio_incrementalencoder_get_position(rotaryio_incrementalencoder_obj_t *self) {
    return self->position;
}

// Writes are masked against the interrupt handler, which updates the same
// fields.
void common_hal_rotaryio_incrementalencoder_set_position(rotaryio_incrementalencoder_obj_t *self, px_int_t position) {
    uint32_t key = devices_irq_lock();
    // Only the whole steps are replaced; sub_count keeps the transitions already made towards the
    // next one.
    self->position = position;
    devices_irq_unlock(key);
}

px_int_t common_hal_rotaryio_incrementalencoder_get_divisor(rotaryio_incrementalencoder_obj_t *self) {
    return self->divisor;
}

void common_hal_rotaryio_incrementalencoder_set_divisor(rotaryio_incrementalencoder_obj_t *self, px_int_t divisor) {
    uint32_t key = devices_irq_lock();
    // The field holds 8 bits, so the caller must keep to 1..127; 128 would be stored as -128.
    self->divisor = (int8_t)divisor;
    devices_irq_unlock(key);
}
