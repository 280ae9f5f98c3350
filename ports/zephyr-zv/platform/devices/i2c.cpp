// The I2C controller and the targets on its bus.
#include "ports/zephyr-zv/platform/devices/i2c.h"
#include "ports/zephyr-zv/platform/devices/i2c_model.h"
#include "ports/zephyr-zv/platform/devices/bus_trace.h"
#include "ports/zephyr-zv/platform/devices/dev_errno.h"
#include "ports/zephyr-zv/platform/devices/devicetree.h"
#include "ports/zephyr-zv/platform/devices/isr.h"

#include <pthread.h>
#include <cstring>

// One slot of the fixed array in i2c0. Callers hold pointers straight to these slots, and a slot
// is free whenever used is false.
struct i2c_model_target {
    bool used;
    uint8_t address;
    bool nack;
    bool busy;
    // Sixteen bits wide because a full register file has 256 entries, one more than a uint8_t can
    // hold.
    uint16_t size;
    // Kept below size by the modulo at each update, so it can index regs without a check.
    uint8_t pointer;
    bool pointer_pending;  // the next written byte sets the pointer
    uint8_t regs[I2C_MODEL_MAX_REGISTERS];
};

namespace {

struct i2c_state_t {
    uint32_t config;
    i2c_model_target targets[I2C_MODEL_MAX_TARGETS];
};

// Before any i2c_configure call the bus is already a controller at 100 kHz, with every slot free.
i2c_state_t i2c0 = {I2C_MODE_CONTROLLER | I2C_SPEED_SET(I2C_SPEED_STANDARD), {}};
pthread_mutex_t i2c_mutex = PTHREAD_MUTEX_INITIALIZER;

// The caller must hold i2c_mutex. At most one slot can match, because adding a device refuses an
// address already in use.
i2c_model_target *find_locked(uint8_t address) {
    for (auto &t : i2c0.targets) {
        if (t.used && t.address == address) {
            return &t;
        }
    }
    return nullptr;
}

uint32_t frequency_of(uint32_t config) {
    switch (I2C_SPEED_GET(config)) {
        case I2C_SPEED_FAST:
            return 400000;
        case I2C_SPEED_FAST_PLUS:
            return 1000000;
        default:
            return 100000;
    }
}

// Adds one record per message, not per transfer. It runs after the bytes have moved, so a
// successful read is logged with the data the target returned.
void trace(uint16_t addr, const struct i2c_msg *m, uint8_t flags, int result) {
    if (!bus_trace_enabled()) {
        return;
    }
    static struct bus_trace_record r;  // large: kept off the stack, filled under i2c_mutex
    r.start_ticks = devices_uptime_ticks();
    r.bus = BUS_TRACE_I2C;
    r.target = (int16_t)addr;
    r.flags = flags;
    r.frequency = frequency_of(i2c0.config);
    r.result = result;
    bool read = (m->flags & I2C_MSG_RW_MASK) == I2C_MSG_READ;
    r.out_len = read ? 0 : m->len;
    r.in_len = read ? m->len : 0;
    // Only the copied bytes are capped; out_len and in_len keep the message's full length.
    size_t keep = m->len < BUS_TRACE_MAX_BYTES ? m->len : BUS_TRACE_MAX_BYTES;
    if (m->buf != nullptr && result == 0) {
        memcpy(read ? r.in : r.out, m->buf, keep);
    }
    bus_trace_add(&r);
}

}  // namespace

const struct device zv_dt_i2c0 = {"i2c@40044000", nullptr, &i2c0};

int i2c_configure(const struct device *dev, uint32_t dev_config) {
    if (dev != ZV_DT_I2C0) {
        return -DEV_EINVAL;
    }
    // The speed sits in bits 1 to 3: 0x14 gives (0x14 & 0xe) >> 1 = 2, fast mode, while 0x10 gives
    // 0 and is refused.
    if (!(dev_config & I2C_MODE_CONTROLLER) || I2C_SPEED_GET(dev_config) < I2C_SPEED_STANDARD ||
        I2C_SPEED_GET(dev_config) > I2C_SPEED_FAST_PLUS) {
        return -DEV_ENOTSUP;
    }
    pthread_mutex_lock(&i2c_mutex);
    i2c0.config = dev_config;
    pthread_mutex_unlock(&i2c_mutex);
    return 0;
}

int i2c_get_config(const struct device *dev, uint32_t *dev_config) {
    if (dev != ZV_DT_I2C0) {
        return -DEV_EINVAL;
    }
    *dev_config = i2c0.config;
    return 0;
}

int i2c_transfer(const struct device *dev, struct i2c_msg *msgs, uint8_t num_msgs, uint16_t addr) {
    if (dev != ZV_DT_I2C0 || num_msgs == 0) {
        return -DEV_EINVAL;
    }
    // Must come before the cast to uint8_t below, which would turn 0x150 into 0x50 and reach the
    // wrong target.
    if (addr > 0x7f) {
        return -DEV_EINVAL;
    }
    // Checks every message before the first byte moves, so a refused flag in a later message
    // leaves no target half written.
    for (uint8_t i = 0; i < num_msgs; i++) {
        if (msgs[i].flags & I2C_MSG_ADDR_10_BITS) {
            return -DEV_ENOTSUP;
        }
    }
    // Held for the whole transfer, so no other transfer or register write can slip in between its
    // messages.
    pthread_mutex_lock(&i2c_mutex);
    i2c_model_target *t = find_locked((uint8_t)addr);
    int rc = 0;
    bool started = false;
    int last_dir = -1;
    for (uint8_t i = 0; i < num_msgs && rc == 0; i++) {
        struct i2c_msg *m = &msgs[i];
        uint8_t flags = m->flags;
        if (i == num_msgs - 1) {
            flags |= I2C_MSG_STOP;
        }
        int dir = flags & I2C_MSG_RW_MASK;
        // A message that continues in the same direction gets no new address byte. Writes of {5}
        // and then {0xaa} act as one write that puts 0xaa in register 5; with RESTART on the
        // second, 0xaa would set the pointer instead.
        if (!started || dir != last_dir || (flags & I2C_MSG_RESTART)) {
            // (repeated) start and the address byte
            if (t != nullptr && t->busy) {
                // Busy is tested first, so a target that is both busy and not acknowledging
                // reports -EBUSY.
                rc = -DEV_EBUSY;
            } else if (t == nullptr || t->nack) {
                rc = -DEV_EIO;
            }
            if (rc == 0 && dir == I2C_MSG_WRITE) {
                t->pointer_pending = true;
            }
            started = true;
            last_dir = dir;
        }
        // The first message always passes the address step above, so t is not null here.
        if (rc == 0) {
            for (uint32_t k = 0; k < m->len; k++) {
                if (dir == I2C_MSG_READ) {
                    m->buf[k] = t->regs[t->pointer];
                    t->pointer = (uint8_t)((t->pointer + 1) % t->size);
                } else if (t->pointer_pending) {
                    // An out-of-range pointer wraps: 0x25 on a 16-register device selects register
                    // 5.
                    t->pointer = (uint8_t)(m->buf[k] % t->size);
                    t->pointer_pending = false;
                } else {
                    t->regs[t->pointer] = m->buf[k];
                    t->pointer = (uint8_t)((t->pointer + 1) % t->size);
                }
            }
        }
        trace(addr, m, flags, rc);
        if (flags & I2C_MSG_STOP) {
            // Makes the next message of this transfer send its address again, even in the same
            // direction.
            started = false;
        }
    }
    pthread_mutex_unlock(&i2c_mutex);
    return rc;
}

// ---------------------------------------------------------------------------
// The targets

struct i2c_model_target *i2c_model_add_register_device(uint8_t address, size_t size) {
    if (address > 0x7f || size == 0 || size > I2C_MODEL_MAX_REGISTERS) {
        return nullptr;
    }
    pthread_mutex_lock(&i2c_mutex);
    i2c_model_target *slot = nullptr;
    // A taken address leaves slot null, the same result as a full bus.
    if (find_locked(address) == nullptr) {
        for (auto &t : i2c0.targets) {
            if (!t.used) {
                slot = &t;
                break;
            }
        }
    }
    if (slot != nullptr) {
        *slot = i2c_model_target{};
        slot->used = true;
        slot->address = address;
        slot->size = (uint16_t)size;
    }
    pthread_mutex_unlock(&i2c_mutex);
    return slot;
}

struct i2c_model_target *i2c_model_find(uint8_t address) {
    pthread_mutex_lock(&i2c_mutex);
    i2c_model_target *t = find_locked(address);
    pthread_mutex_unlock(&i2c_mutex);
    return t;
}

// Unlike a write over the bus, this neither moves the pointer nor wraps. Comparing len with size -
// reg avoids an overflowing sum: with 16 registers, reg 14 and len 3 fail because only 2 remain.
bool i2c_model_write_registers(struct i2c_model_target *t, size_t reg, const uint8_t *data, size_t len) {
    if (reg >= t->size || len > t->size - reg) {
        return false;
    }
    pthread_mutex_lock(&i2c_mutex);
    memcpy(&t->regs[reg], data, len);
    pthread_mutex_unlock(&i2c_mutex);
    return true;
}

bool i2c_model_read_registers(struct i2c_model_target *t, size_t reg, uint8_t *data, size_t len) {
    if (reg >= t->size || len > t->size - reg) {
        return false;
    }
    pthread_mutex_lock(&i2c_mutex);
    memcpy(data, &t->regs[reg], len);
    pthread_mutex_unlock(&i2c_mutex);
    return true;
}

size_t i2c_model_size(const struct i2c_model_target *t) {
    return t->size;
}

uint8_t i2c_model_pointer(const struct i2c_model_target *t) {
    return t->pointer;
}

// Waits for a running transfer to finish, so the change is first seen by a later one.
void i2c_model_set_nack(struct i2c_model_target *t, bool nack) {
    pthread_mutex_lock(&i2c_mutex);
    t->nack = nack;
    pthread_mutex_unlock(&i2c_mutex);
}

void i2c_model_set_busy(struct i2c_model_target *t, bool busy) {
    pthread_mutex_lock(&i2c_mutex);
    t->busy = busy;
    pthread_mutex_unlock(&i2c_mutex);
}

// Frees the slots but keeps the bus speed. Old pointers then refer to slots that the next added
// device may take over.
void i2c_model_reset(void) {
    pthread_mutex_lock(&i2c_mutex);
    for (auto &t : i2c0.targets) {
        t.used = false;
    }
    pthread_mutex_unlock(&i2c_mutex);
}

uint32_t i2c_model_frequency(void) {
    return frequency_of(i2c0.config);
}
