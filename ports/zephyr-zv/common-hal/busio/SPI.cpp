/*
 * Runs SPI transfers for Python and for native users that share one controller. A transfer is
 * started asynchronously and then waited for in run_transfer, which keeps background work going
 * and can be cut short by a pending exception. Access is guarded by a mutex combined with an owner
 * pointer and a depth count, so that different users on the same thread are kept apart too.
 * Settings live in two records used in turn, and a caller is expected to lock, configure and then
 * transfer.
 */
#include "ports/zephyr-zv/common-hal/busio/SPI.h"
#include "py/gc.h"
#include "py/misc.h"
#include "py/runtime.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/tick.h"

#include <cstring>

// Only the address is used, as the identity of Python's hold on the bus; the value is never read.
const char busio_spi_python_owner = 0;

// Set by the last transfer: its wait ended on a pending exception.
static bool last_interrupted;

void common_hal_busio_spi_construct_from_device(busio_spi_obj_t *self, const struct device *dev) {
    self->spi_device = dev;
    k_mutex_init(&self->mutex);
    self->has_lock = false;
    self->owner = nullptr;
    self->owner_depth = 0;
    // Both records start out equal and valid (100 kHz, 8 bits, polarity and phase 0), so transfers
    // work before the first configure.
    for (auto &c : self->config) {
        c.frequency = 100000;
        c.operation = SPI_OP_MODE_MASTER | SPI_TRANSFER_MSB | SPI_WORD_SET(8);
        c.slave = 0;
    }
    self->active_config = 0;
    k_poll_signal_init(&self->signal);
}

bool common_hal_busio_spi_deinited(busio_spi_obj_t *self) {
    return false;
}

void common_hal_busio_spi_deinit(busio_spi_obj_t *self) {
}

// The kernel mutex can be taken again by the thread that holds it, so it can't separate two users
// on one thread; the owner check does that. The same owner may nest: two successful locks give
// depth 2 and need two unlocks.
bool common_hal_busio_spi_try_lock_owner(busio_spi_obj_t *self, const void *owner) {
    if (k_mutex_lock(&self->mutex, K_NO_WAIT) != 0) {
        return false;  // another thread holds it
    }
    if (self->owner != nullptr && self->owner != owner) {
        // Undoes the lock just taken, keeping the mutex count equal to owner_depth.
        k_mutex_unlock(&self->mutex);
        return false;
    }
    self->owner = owner;
    self->owner_depth++;
    self->has_lock = owner == &busio_spi_python_owner;
    return true;
}

// A call from anyone but the current owner, or with nothing held, is ignored, so one user can't
// release another's lock.
void common_hal_busio_spi_unlock_owner(busio_spi_obj_t *self, const void *owner) {
    if (self->owner != owner || self->owner_depth == 0) {
        return;
    }
    self->owner_depth--;
    // Ownership is cleared before the mutex is released, so the next thread to get the mutex finds
    // the bus free.
    if (self->owner_depth == 0) {
        self->owner = nullptr;
        self->has_lock = false;
    }
    k_mutex_unlock(&self->mutex);
}

bool common_hal_busio_spi_try_lock(busio_spi_obj_t *self) {
    return common_hal_busio_spi_try_lock_owner(self, &busio_spi_python_owner);
}

bool common_hal_busio_spi_has_lock(busio_spi_obj_t *self) {
    return self->has_lock;
}

void common_hal_busio_spi_unlock(busio_spi_obj_t *self) {
    // Python's unlock releases Python's hold on the bus only.
    common_hal_busio_spi_unlock_owner(self, &busio_spi_python_owner);
}

// Polls until the lock is taken, the time is up or an exception is pending; the last two return
// false. Callbacks run between attempts, as one of them may be what frees the bus.
bool common_hal_busio_spi_wait_for_lock(busio_spi_obj_t *self, const void *owner, uint32_t timeout_ms) {
    uint64_t deadline = supervisor_ticks_ms64() + timeout_ms;
    for (;;) {
        if (supervisor_ticks_ms64() > deadline || px_hal_is_interrupted()) {
            return false;
        }
        if (common_hal_busio_spi_try_lock_owner(self, owner)) {
            return true;
        }
        background_callback_run_all();
        // Arms a wake-up one tick ahead before idling; without it the sleep could last until some
        // unrelated interrupt.
        port_interrupt_after_ticks(1);
        port_idle_until_interrupt();
    }
}

// Any nonzero polarity or phase sets its mode bit. With record 0 active at 100000, a request for
// 1000000 fills record 1 and makes it active; repeating the request changes nothing.
bool common_hal_busio_spi_configure(busio_spi_obj_t *self, uint32_t baudrate, uint8_t polarity, uint8_t phase,
    uint8_t bits) {
    uint16_t operation = (uint16_t)(SPI_OP_MODE_MASTER | SPI_TRANSFER_MSB | SPI_WORD_SET(bits) |
                                    (polarity ? SPI_MODE_CPOL : 0) | (phase ? SPI_MODE_CPHA : 0));
    struct spi_config *active = &self->config[self->active_config];
    if (active->frequency != baudrate || active->operation != operation) {
        // Never change the record the driver last used: it tells a new
        // configuration from an unchanged one by the record's address.
        uint8_t other = (uint8_t)(1 - self->active_config);
        self->config[other].frequency = baudrate;
        self->config[other].operation = operation;
        self->active_config = other;
    }
    return true;
}

// Starts the transfer and waits for its end, running background callbacks.
// A pending exception ends the wait; the transfer is then stopped, so that
// nothing touches the buffers once this returns.
static bool run_transfer(busio_spi_obj_t *self, const struct spi_buf_set *tx, const struct spi_buf_set *rx) {
    last_interrupted = false;
    // Must come before the start: a signal left raised by the previous transfer would end the wait
    // at once.
    k_poll_signal_reset(&self->signal);
    if (spi_transceive_signal(self->spi_device, &self->config[self->active_config], tx, rx, &self->signal) != 0) {
        return false;
    }
    unsigned int signaled = 0;
    int result = 0;
    for (;;) {
        k_poll_signal_check(&self->signal, &signaled, &result);
        if (signaled) {
            break;
        }
        if (px_hal_is_interrupted()) {
            spi_transceive_abort(self->spi_device);
            last_interrupted = true;
            return false;
        }
        background_callback_run_all();
        // Sleeps until the transfer ends (or 1 ms, to look at pending
        // exceptions and background work again).
        struct k_poll_event ev;
        // Set up afresh on each pass. If the signal was raised since the check above, k_poll
        // returns immediately, so no completion is missed.
        k_poll_event_init(&ev, K_POLL_TYPE_SIGNAL, &self->signal);
        k_poll(&ev, 1, K_MSEC(1));
    }
    // The result carried by the signal is the driver's completion status, with 0 for success.
    return result == 0;
}

bool common_hal_busio_spi_write(busio_spi_obj_t *self, const uint8_t *data, size_t len) {
    if (len == 0) {
        return true;
    }
    struct spi_buf buf = {(void *)data, len};
    struct spi_buf_set tx = {&buf, 1};
    return run_transfer(self, &tx, nullptr);
}

// The bus sends while it reads. For a nonzero write_value a buffer of len bytes is filled with it:
// len 4 and value 255 send four bytes of 255. For 0 no send buffer is passed.
bool common_hal_busio_spi_read(busio_spi_obj_t *self, uint8_t *data, size_t len, uint8_t write_value) {
    if (len == 0) {
        return true;
    }
    uint8_t *fill = nullptr;
    bool fill_on_port_heap = false;
    if (write_value != 0) {
        // Without a usable VM heap the fill bytes come from the port heap, and the flag remembers
        // which heap must take them back.
        if (gc_alloc_possible()) {
            fill = (uint8_t *)m_malloc_maybe_without_collect(len);
        } else {
            fill = (uint8_t *)port_malloc(len, true);
            fill_on_port_heap = true;
        }
        if (fill == nullptr) {
            return false;
        }
        memset(fill, write_value, len);
    }
    struct spi_buf tx_buf = {fill, len};
    struct spi_buf_set tx = {&tx_buf, 1};
    struct spi_buf rx_buf = {data, len};
    struct spi_buf_set rx = {&rx_buf, 1};
    bool ok = run_transfer(self, fill != nullptr ? &tx : nullptr, &rx);
    // Freeing is fine here even after an interrupted transfer, because run_transfer stops the
    // driver before it returns.
    if (fill_on_port_heap) {
        port_free(fill);
    } else if (fill != nullptr) {
        m_free(fill);
    }
    return ok;
}

// Sends and receives len bytes at the same time. The descriptors are on this stack frame, which
// works because run_transfer doesn't return while the transfer is running.
bool common_hal_busio_spi_transfer(busio_spi_obj_t *self, const uint8_t *data_out, uint8_t *data_in, size_t len) {
    if (len == 0) {
        return true;
    }
    struct spi_buf tx_buf = {(void *)data_out, len};
    struct spi_buf_set tx = {&tx_buf, 1};
    struct spi_buf rx_buf = {data_in, len};
    struct spi_buf_set rx = {&rx_buf, 1};
    return run_transfer(self, &tx, &rx);
}

bool common_hal_busio_spi_last_interrupted(busio_spi_obj_t *self) {
    return last_interrupted;
}

uint32_t common_hal_busio_spi_get_frequency(busio_spi_obj_t *self) {
    return self->config[self->active_config].frequency;
}

uint8_t common_hal_busio_spi_get_phase(busio_spi_obj_t *self) {
    return (self->config[self->active_config].operation & SPI_MODE_CPHA) ? 1 : 0;
}

uint8_t common_hal_busio_spi_get_polarity(busio_spi_obj_t *self) {
    return (self->config[self->active_config].operation & SPI_MODE_CPOL) ? 1 : 0;
}

// Stops the transfer before releasing the lock, so a new owner doesn't start on a busy controller.
// Passing the current owner makes each unlock count, and the loop undoes nested locks until the
// depth is 0.
void common_hal_busio_spi_reset(busio_spi_obj_t *self) {
    spi_transceive_abort(self->spi_device);
    while (self->owner_depth > 0) {
        common_hal_busio_spi_unlock_owner(self, self->owner);
    }
}
