// The SPI controller and the targets on its bus.
//
// A transfer is carried out when it ends: the words are exchanged with the
// selected target at the end of its time on the bus (a timer in interrupt
// context), or when it is aborted, as far as the clock had got.  Transfers
// shorter than SHORT_TRANSFER_US are waited out at once instead, as a
// controller's FIFO would finish them before a timer could fire.
#include "ports/zephyr-zv/platform/devices/spi.h"
#include "ports/zephyr-zv/platform/devices/spi_model.h"
#include "ports/zephyr-zv/platform/devices/bus_trace.h"
#include "ports/zephyr-zv/platform/devices/dev_errno.h"
#include "ports/zephyr-zv/platform/devices/devicetree.h"
#include "ports/zephyr-zv/platform/devices/gpio_model.h"
#include "ports/zephyr-zv/platform/devices/isr.h"

#include <cstring>
#include <new>

namespace {

// 200 us: two of the kernel's ticks; a timer for less would only add its
// own latency.
constexpr uint64_t SHORT_TRANSFER_US = 200;

struct target_t {
    bool used;
    unsigned cs_line;
    bool cs_active_high;
    bool was_selected;
    const spi_model_target_ops *ops;
    void *ctx;
};

struct transfer_t {
    bool running;
    struct spi_config config;
    // These are copies of the descriptors, so the caller's spi_buf array may go away after the
    // start, but the memory they point to is still used when the transfer ends.
    struct spi_buf tx[4], rx[4];
    size_t tx_count, rx_count;
    size_t bytes;          // the longer of the two sides
    int64_t start_ticks;
    uint64_t duration_ns;
    struct k_poll_signal *sig;
    int target;            // index, or -1
};

struct spi_state_t {
    target_t targets[SPI_MODEL_MAX_TARGETS];
    transfer_t xfer;
    struct k_timer timer;
    bool timer_ready;
    int observer;
    uint64_t carry_ns;     // time of short transfers not yet waited
};

spi_state_t spi0 = {};
// One record shared by all transfers; finish fills it with interrupts masked, so two transfers
// cannot mix in it.
bus_trace_record trace_rec;

// Looks up a byte as if the buffers were joined end to end: with lengths 3 and 5, index 4 is byte
// 1 of the second. Past the end, or inside a null buffer, *present becomes false and the caller
// supplies the idle value.
uint8_t byte_at(const struct spi_buf *bufs, size_t count, size_t index, bool *present) {
    for (size_t i = 0; i < count; i++) {
        if (index < bufs[i].len) {
            *present = bufs[i].buf != nullptr;
            return *present ? ((const uint8_t *)bufs[i].buf)[index] : 0;
        }
        index -= bufs[i].len;
    }
    *present = false;
    return 0;
}

// The receiving counterpart of byte_at. A byte that falls in a null buffer or past the last one is
// dropped, which is what lets the transmit side be longer than the receive side.
void store_at(const struct spi_buf *bufs, size_t count, size_t index, uint8_t value) {
    for (size_t i = 0; i < count; i++) {
        if (index < bufs[i].len) {
            if (bufs[i].buf != nullptr) {
                ((uint8_t *)bufs[i].buf)[index] = value;
            }
            return;
        }
        index -= bufs[i].len;
    }
}

bool line_active(const target_t &t) {
    struct gpio_model_line_state st;
    gpio_model_get_state(t.cs_line, &st);
    return st.level == t.cs_active_high;
}

// Exchanges the first n bytes of the running transfer, records it and
// raises its signal with result.  Interrupts masked.
void finish(size_t n, int result) {
    transfer_t &x = spi0.xfer;
    bus_trace_record &r = trace_rec;
    bool tracing = bus_trace_enabled();
    target_t *t = x.target >= 0 ? &spi0.targets[x.target] : nullptr;
    bool loop = (x.config.operation & SPI_MODE_LOOP) != 0;
    for (size_t i = 0; i < n; i++) {
        bool present;
        uint8_t mosi = byte_at(x.tx, x.tx_count, i, &present);
        if (!present) {
            mosi = SPI_IDLE_VALUE;
        }
        // Loop mode takes precedence, and the selected target's exchange is then not called at
        // all.
        uint8_t miso = loop ? mosi : t != nullptr ? t->ops->exchange(t->ctx, mosi) : 0xff;
        store_at(x.rx, x.rx_count, i, miso);
        // The trace keeps only the first BUS_TRACE_MAX_BYTES of data, while out_len and in_len
        // below still give the full length.
        if (tracing && i < BUS_TRACE_MAX_BYTES) {
            r.out[i] = mosi;
            r.in[i] = miso;
        }
    }
    if (tracing) {
        r.start_ticks = x.start_ticks;
        r.bus = BUS_TRACE_SPI;
        r.target = t != nullptr ? (int16_t)t->cs_line : (int16_t)-1;
        r.flags = x.config.operation;
        r.frequency = x.config.frequency;
        r.result = result;
        r.out_len = r.in_len = (uint32_t)n;
        bus_trace_add(&r);
    }
    // Cleared before the signal is raised, so a thread woken by it finds the controller free and
    // can start its next transfer at once.
    x.running = false;
    k_poll_signal_raise(x.sig, result);
}

void timer_expired(struct k_timer *timer) {
    (void)timer;
    // The transfer may already have been finished by an abort; ending it twice would raise the
    // signal twice.
    if (spi0.xfer.running) {
        finish(spi0.xfer.bytes, 0);
    }
}

void cs_changed(void *ctx, unsigned line, bool level) {
    (void)ctx;
    for (target_t &t : spi0.targets) {
        if (t.used && t.cs_line == line && level != t.cs_active_high) {
            t.ops->deselect(t.ctx);
        }
    }
}

void ensure_ready(void) {
    // Runs its setup once, on the first transfer or the first target added. spi_model_reset leaves
    // timer_ready set, so the GPIO observer is not registered a second time.
    if (!spi0.timer_ready) {
        k_timer_init(&spi0.timer, timer_expired, nullptr);
        spi0.observer = gpio_model_add_observer(cs_changed, nullptr);
        spi0.timer_ready = true;
    }
}

size_t total(const struct spi_buf_set *set) {
    size_t n = 0;
    if (set != nullptr) {
        for (size_t i = 0; i < set->count; i++) {
            n += set->buffers[i].len;
        }
    }
    return n;
}

}  // namespace

const struct device zv_dt_spi0 = {"spi@4003c000", nullptr, &spi0};

int spi_transceive_signal(const struct device *dev, const struct spi_config *config,
    const struct spi_buf_set *tx_bufs, const struct spi_buf_set *rx_bufs, struct k_poll_signal *sig) {
    uint32_t bits = SPI_WORD_SIZE_GET(config->operation);
    if (dev != ZV_DT_SPI0 || config->frequency == 0 || (config->operation & SPI_OP_MODE_SLAVE) || bits < 4 ||
        bits > 16 || sig == nullptr) {
        return -DEV_EINVAL;
    }
    if ((tx_bufs != nullptr && tx_bufs->count > 4) || (rx_bufs != nullptr && rx_bufs->count > 4)) {
        return -DEV_ENOTSUP;
    }
    uint32_t key = devices_irq_lock();
    ensure_ready();
    transfer_t &x = spi0.xfer;
    if (x.running) {
        devices_irq_unlock(key);
        return -DEV_EBUSY;
    }
    x.config = *config;
    x.tx_count = tx_bufs != nullptr ? tx_bufs->count : 0;
    x.rx_count = rx_bufs != nullptr ? rx_bufs->count : 0;
    for (size_t i = 0; i < x.tx_count; i++) {
        x.tx[i] = tx_bufs->buffers[i];
    }
    for (size_t i = 0; i < x.rx_count; i++) {
        x.rx[i] = rx_bufs->buffers[i];
    }
    size_t t = total(tx_bufs), r = total(rx_bufs);
    // Both directions share one clock, so the longer side sets the length; the shorter one is
    // filled with the idle value or discarded.
    x.bytes = t > r ? t : r;
    x.sig = sig;
    x.start_ticks = k_uptime_ticks();
    x.target = -1;
    // The target is picked here and kept in x.target, so a chip-select change during the transfer
    // does not alter who answers. If several lines are active, the lowest slot wins.
    for (int i = 0; i < SPI_MODEL_MAX_TARGETS; i++) {
        if (spi0.targets[i].used && line_active(spi0.targets[i])) {
            x.target = i;
            break;
        }
    }
    // Words wider than 8 bits occupy two bytes in memory but only their own bits on the wire: 200
    // bytes of 12-bit words are 100 words, or 1200 clocks.
    size_t bytes_per_word = bits > 8 ? 2 : 1;
    uint64_t words = x.bytes / bytes_per_word;
    x.duration_ns = words * bits * 1000000000ull / config->frequency;
    x.running = true;
    if (x.duration_ns < SHORT_TRANSFER_US * 1000) {
        // Parts of a microsecond are carried over to later short transfers. One byte at 10 MHz
        // takes 800 ns: the first such transfer waits 0 us and carries 800, the second reaches
        // 1600, waits 1 us and carries 600.
        spi0.carry_ns += x.duration_ns;
        uint32_t us = (uint32_t)(spi0.carry_ns / 1000);
        spi0.carry_ns %= 1000;
        // Interrupts are open during the wait, but running is already set, so another start gets
        // -DEV_EBUSY meanwhile.
        devices_irq_unlock(key);
        if (us > 0) {
            k_busy_wait(us);
        }
        key = devices_irq_lock();
        // An abort during the wait may have finished the transfer and raised its signal already.
        if (x.running) {
            finish(x.bytes, 0);
        }
    } else {
        // Rounded up to whole microseconds, so the timer is not set for less than the time on the
        // bus.
        k_timer_start(&spi0.timer, K_USEC((x.duration_ns + 999) / 1000), K_NO_WAIT);
    }
    devices_irq_unlock(key);
    return 0;
}

int spi_transceive(const struct device *dev, const struct spi_config *config,
    const struct spi_buf_set *tx_bufs, const struct spi_buf_set *rx_bufs) {
    // The signal lives on this stack, which holds because k_poll waits without a time limit for
    // finish to raise it. A failed start returns earlier and raises nothing.
    struct k_poll_signal sig;
    k_poll_signal_init(&sig);
    int rc = spi_transceive_signal(dev, config, tx_bufs, rx_bufs, &sig);
    if (rc != 0) {
        return rc;
    }
    struct k_poll_event ev;
    k_poll_event_init(&ev, K_POLL_TYPE_SIGNAL, &sig);
    k_poll(&ev, 1, K_FOREVER);
    unsigned int signaled;
    int result;
    k_poll_signal_check(&sig, &signaled, &result);
    return result;
}

void spi_transceive_abort(const struct device *dev) {
    if (dev != ZV_DT_SPI0) {
        return;
    }
    uint32_t key = devices_irq_lock();
    transfer_t &x = spi0.xfer;
    if (x.running) {
        k_timer_stop(&spi0.timer);
        uint32_t bits = SPI_WORD_SIZE_GET(x.config.operation);
        size_t bytes_per_word = bits > 8 ? 2 : 1;
        // Turns elapsed time into whole words clocked out. At 8 MHz with 8-bit words, 1 ms gives
        // 8000 bits, so 1000 bytes count as done; a partly sent word is not counted.
        int64_t elapsed_ns = (k_uptime_ticks() - x.start_ticks) * (1000000000ll / K_TICKS_PER_SEC);
        uint64_t words = elapsed_ns <= 0 ? 0 : (uint64_t)elapsed_ns * x.config.frequency / 1000000000ull / bits;
        size_t done = (size_t)(words * bytes_per_word);
        // The estimate can exceed the transfer's length when the timer is late, hence the limit.
        finish(done < x.bytes ? done : x.bytes, -DEV_ECANCELED);
    }
    devices_irq_unlock(key);
}

int spi_release(const struct device *dev, const struct spi_config *config) {
    (void)config;
    return dev == ZV_DT_SPI0 ? 0 : -DEV_EINVAL;
}

// ---------------------------------------------------------------------------
// Targets

bool spi_model_add_target(unsigned cs_line, bool cs_active_high, const struct spi_model_target_ops *ops,
    void *ctx) {
    if (cs_line >= GPIO_MODEL_LINES) {
        return false;
    }
    uint32_t key = devices_irq_lock();
    ensure_ready();
    bool ok = false;
    bool taken = false;
    // All slots are searched for the line before one is filled, since a free slot may come before
    // the one that already uses it.
    for (target_t &t : spi0.targets) {
        taken |= t.used && t.cs_line == cs_line;
    }
    for (target_t &t : spi0.targets) {
        if (!taken && !t.used) {
            t = target_t{true, cs_line, cs_active_high, false, ops, ctx};
            ok = true;
            break;
        }
    }
    devices_irq_unlock(key);
    return ok;
}

namespace {

struct simple_device_t {
    uint8_t reply[64];
    size_t reply_len;
    size_t index;
};

uint8_t simple_exchange(void *ctx, uint8_t mosi) {
    simple_device_t *d = (simple_device_t *)ctx;
    // An empty reply means echo. Otherwise index runs through the reply and wraps, and deselecting
    // puts it back to 0, so each selection starts at the first reply byte.
    if (d->reply_len == 0) {
        return mosi;
    }
    uint8_t v = d->reply[d->index];
    d->index = (d->index + 1) % d->reply_len;
    return v;
}

void simple_deselect(void *ctx) {
    ((simple_device_t *)ctx)->index = 0;
}

const spi_model_target_ops simple_ops = {simple_exchange, simple_deselect};

}  // namespace

void *spi_model_add_simple_device(unsigned cs_line, bool cs_active_high, const uint8_t *reply, size_t reply_len) {
    simple_device_t *d = new (std::nothrow) simple_device_t{};
    if (d == nullptr) {
        return nullptr;
    }
    // A reply longer than the 64-byte array is cut to its first 64 bytes.
    d->reply_len = reply_len < sizeof(d->reply) ? reply_len : sizeof(d->reply);
    if (d->reply_len > 0) {
        memcpy(d->reply, reply, d->reply_len);
    }
    // The target table keeps d as its context, so d is deleted here only when no slot took it.
    if (!spi_model_add_target(cs_line, cs_active_high, &simple_ops, d)) {
        delete d;
        return nullptr;
    }
    return d;
}

void spi_model_reset(void) {
    uint32_t key = devices_irq_lock();
    for (target_t &t : spi0.targets) {
        t.used = false;
    }
    devices_irq_unlock(key);
}
