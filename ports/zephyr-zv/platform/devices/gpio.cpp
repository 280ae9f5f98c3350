// The GPIO controller of the chip and the electrical model of its 30 lines.
//
// Each line has what the board does to it (direction, output level, open
// drain, pull) and what the outside does to it (a strong external driver, an
// external pull resistor).  Wired lines share one net.  After every change
// the level of every net is settled again: strong drivers win over pulls
// (two strong drivers that disagree settle low and are flagged as
// contention); pulls decide otherwise; a net that nothing drives or pulls
// floats and reads low.  Lines whose level changed raise their edge
// interrupts, and the observers hear of it.
#include "ports/zephyr-zv/platform/devices/gpio.h"
#include "ports/zephyr-zv/platform/devices/gpio_model.h"
#include "ports/zephyr-zv/platform/devices/dev_errno.h"
#include "ports/zephyr-zv/platform/devices/devicetree.h"
#include "ports/zephyr-zv/platform/devices/isr.h"

#include <pthread.h>

namespace {

struct line_t {
    gpio_flags_t flags;   // the last configuration (direction, pulls, open drain)
    bool out_value;       // raw output register bit
    int ext_drive;
    int ext_pull;
    uint8_t net;          // union-find parent; a root is its own parent
    bool level;
    bool floating;
    bool contention;
    gpio_flags_t int_flags;
};

struct gpio_state_t {
    struct gpio_driver_data drv;  // first: the driver data the API reads
    line_t lines[GPIO_MODEL_LINES];
    struct gpio_callback *callbacks;
};

#define MAX_OBSERVERS 8

gpio_state_t gpio0;
pthread_mutex_t gpio_mutex = PTHREAD_MUTEX_INITIALIZER;
struct {
    gpio_model_observer_t fn;
    void *ctx;
} observers[MAX_OBSERVERS];

void reset_lines(void) {
    for (unsigned i = 0; i < GPIO_MODEL_LINES; i++) {
        line_t *l = &gpio0.lines[i];
        *l = line_t{};
        l->flags = 0;  // disconnected: neither input nor output
        l->ext_drive = GPIO_MODEL_FLOAT;
        l->ext_pull = GPIO_MODEL_PULL_NONE;
        l->net = (uint8_t)i;
    }
    gpio0.drv.invert = 0;
}

struct init_t {
    init_t() {
        reset_lines();
    }
} init_once;

unsigned net_root(unsigned i) {
    while (gpio0.lines[i].net != i) {
        i = gpio0.lines[i].net;
    }
    return i;
}

int board_drive_of(const line_t *l) {
    if (!(l->flags & GPIO_OUTPUT)) {
        return GPIO_MODEL_FLOAT;
    }
    if ((l->flags & GPIO_OPEN_DRAIN) == GPIO_OPEN_DRAIN) {
        return l->out_value ? GPIO_MODEL_FLOAT : GPIO_MODEL_LOW;
    }
    return l->out_value ? GPIO_MODEL_HIGH : GPIO_MODEL_LOW;
}

int board_pull_of(const line_t *l) {
    if (l->flags & GPIO_PULL_UP) {
        return GPIO_MODEL_PULL_UP;
    }
    if (l->flags & GPIO_PULL_DOWN) {
        return GPIO_MODEL_PULL_DOWN;
    }
    return GPIO_MODEL_PULL_NONE;
}

// Settles every net; returns the mask of lines whose level changed.  Called
// with gpio_mutex held.  One pass gathers the drivers and pulls of each net,
// a second gives every line its net's level.
uint32_t settle(void) {
    struct net_t {
        bool strong_low, strong_high, pull_up, pull_down;
    } nets[GPIO_MODEL_LINES] = {};
    uint8_t root_of[GPIO_MODEL_LINES];
    for (unsigned i = 0; i < GPIO_MODEL_LINES; i++) {
        root_of[i] = (uint8_t)net_root(i);
        const line_t *l = &gpio0.lines[i];
        net_t &n = nets[root_of[i]];
        int drives[2] = {board_drive_of(l), l->ext_drive};
        int pulls[2] = {board_pull_of(l), l->ext_pull};
        for (int k = 0; k < 2; k++) {
            n.strong_low |= drives[k] == GPIO_MODEL_LOW;
            n.strong_high |= drives[k] == GPIO_MODEL_HIGH;
            n.pull_up |= pulls[k] == GPIO_MODEL_PULL_UP;
            n.pull_down |= pulls[k] == GPIO_MODEL_PULL_DOWN;
        }
    }
    uint32_t changed = 0;
    for (unsigned i = 0; i < GPIO_MODEL_LINES; i++) {
        const net_t &n = nets[root_of[i]];
        bool level, floating = false, contention = false;
        if (n.strong_low || n.strong_high) {
            level = !n.strong_low;
            contention = n.strong_low && n.strong_high;
        } else if (n.pull_up != n.pull_down) {
            level = n.pull_up;
        } else {
            // No pull, or pulls against each other: an undefined level that
            // this model reads as low.
            level = false;
            floating = !n.pull_up;
        }
        line_t *l = &gpio0.lines[i];
        if (l->level != level) {
            changed |= BIT(i);
        }
        l->level = level;
        l->floating = floating;
        l->contention = contention;
    }
    return changed;
}

bool edge_fires(gpio_flags_t int_flags, bool new_level, bool inverted) {
    if (!(int_flags & GPIO_INT_ENABLE) || !(int_flags & GPIO_INT_EDGE)) {
        return false;
    }
    bool logical = (int_flags & GPIO_INT_LEVELS_LOGICAL) && inverted ? !new_level : new_level;
    return logical ? (int_flags & GPIO_INT_HIGH_1) != 0 : (int_flags & GPIO_INT_LOW_0) != 0;
}

// Runs the handlers of the lines in *fired (interrupt context).
void run_handlers(void *arg) {
    uint32_t fired = *(uint32_t *)arg;
    // Handlers may add or remove callbacks (their own included): take the
    // next record before calling.
    pthread_mutex_lock(&gpio_mutex);
    struct gpio_callback *cb = gpio0.callbacks;
    pthread_mutex_unlock(&gpio_mutex);
    while (cb != nullptr) {
        pthread_mutex_lock(&gpio_mutex);
        struct gpio_callback *next = cb->next;
        uint32_t pins = cb->pin_mask & fired;
        pthread_mutex_unlock(&gpio_mutex);
        if (pins != 0) {
            cb->handler(ZV_DT_GPIO0, cb, pins);
        }
        cb = next;
    }
}

// Raises the interrupts and tells the observers about a settled change.
// Called with interrupts masked and gpio_mutex released.
void deliver(uint32_t changed, uint32_t fired, uint32_t levels) {
    if (fired != 0) {
        devices_isr_run(run_handlers, &fired);
    }
    for (unsigned i = 0; i < GPIO_MODEL_LINES; i++) {
        if (!(changed & BIT(i))) {
            continue;
        }
        for (int k = 0; k < MAX_OBSERVERS; k++) {
            pthread_mutex_lock(&gpio_mutex);
            gpio_model_observer_t fn = observers[k].fn;
            void *ctx = observers[k].ctx;
            pthread_mutex_unlock(&gpio_mutex);
            if (fn != nullptr) {
                fn(ctx, i, (levels >> i) & 1);
            }
        }
    }
}

// Runs one change to the lines, then settles and delivers.  A whole change
// runs with interrupts masked, so settling, handlers and observers of one
// change finish before the next starts (observers see levels in order), and
// a change from outside waits while the main thread has interrupts masked,
// as a real edge would stay pending.
template <typename F>
int change(F &&apply) {
    uint32_t key = devices_irq_lock();
    pthread_mutex_lock(&gpio_mutex);
    int rc = apply();
    uint32_t changed = settle();
    uint32_t fired = 0, levels = 0;
    for (unsigned i = 0; i < GPIO_MODEL_LINES; i++) {
        const line_t *l = &gpio0.lines[i];
        levels |= l->level ? BIT(i) : 0;
        if ((changed & BIT(i)) && edge_fires(l->int_flags, l->level, gpio0.drv.invert & BIT(i))) {
            fired |= BIT(i);
        }
    }
    pthread_mutex_unlock(&gpio_mutex);
    deliver(changed, fired, levels);
    devices_irq_unlock(key);
    return rc;
}

bool is_gpio0(const struct device *port) {
    return port == ZV_DT_GPIO0;
}

}  // namespace

const struct device zv_dt_gpio0 = {"gpio@40014000", nullptr, &gpio0.drv};

// ---------------------------------------------------------------------------
// Driver calls

int gpio_pin_configure(const struct device *port, gpio_pin_t pin, gpio_flags_t flags) {
    if (!is_gpio0(port) || pin >= GPIO_MODEL_LINES) {
        return -DEV_EINVAL;
    }
    if ((flags & GPIO_PULL_UP) && (flags & GPIO_PULL_DOWN)) {
        return -DEV_ENOTSUP;
    }
    if ((flags & GPIO_SINGLE_ENDED) && !(flags & GPIO_LINE_OPEN_DRAIN)) {
        return -DEV_ENOTSUP;  // open source: this controller cannot drive only high
    }
    return change([&] {
        line_t *l = &gpio0.lines[pin];
        if (flags & GPIO_ACTIVE_LOW) {
            gpio0.drv.invert |= BIT(pin);
        } else {
            gpio0.drv.invert &= ~BIT(pin);
        }
        if (flags & GPIO_OUTPUT_INIT_HIGH) {
            bool high = (flags & GPIO_OUTPUT_INIT_LOGICAL) && (flags & GPIO_ACTIVE_LOW) ? false : true;
            l->out_value = high;
        } else if (flags & GPIO_OUTPUT_INIT_LOW) {
            bool low = (flags & GPIO_OUTPUT_INIT_LOGICAL) && (flags & GPIO_ACTIVE_LOW) ? false : true;
            l->out_value = !low;
        }
        l->flags = flags & (GPIO_INPUT | GPIO_OUTPUT | GPIO_OPEN_DRAIN | GPIO_PULL_UP | GPIO_PULL_DOWN);
        return 0;
    });
}

int gpio_port_get_raw(const struct device *port, gpio_port_value_t *value) {
    if (!is_gpio0(port)) {
        return -DEV_EINVAL;
    }
    pthread_mutex_lock(&gpio_mutex);
    uint32_t v = 0;
    for (unsigned i = 0; i < GPIO_MODEL_LINES; i++) {
        // The input buffer of a disconnected line is off: it reads low.
        const line_t *l = &gpio0.lines[i];
        if (l->level && (l->flags & (GPIO_INPUT | GPIO_OUTPUT))) {
            v |= BIT(i);
        }
    }
    pthread_mutex_unlock(&gpio_mutex);
    *value = v;
    return 0;
}

static int set_bits(const struct device *port, gpio_port_pins_t pins, bool high) {
    if (!is_gpio0(port)) {
        return -DEV_EINVAL;
    }
    return change([&] {
        for (unsigned i = 0; i < GPIO_MODEL_LINES; i++) {
            if (pins & BIT(i)) {
                gpio0.lines[i].out_value = high;
            }
        }
        return 0;
    });
}

int gpio_port_set_bits_raw(const struct device *port, gpio_port_pins_t pins) {
    return set_bits(port, pins, true);
}

int gpio_port_clear_bits_raw(const struct device *port, gpio_port_pins_t pins) {
    return set_bits(port, pins, false);
}

int gpio_pin_get_raw(const struct device *port, gpio_pin_t pin) {
    if (pin >= GPIO_MODEL_LINES) {
        return -DEV_EINVAL;
    }
    gpio_port_value_t v;
    int rc = gpio_port_get_raw(port, &v);
    return rc != 0 ? rc : (int)((v >> pin) & 1);
}

int gpio_pin_set_raw(const struct device *port, gpio_pin_t pin, int value) {
    if (pin >= GPIO_MODEL_LINES) {
        return -DEV_EINVAL;
    }
    return value ? gpio_port_set_bits_raw(port, BIT(pin)) : gpio_port_clear_bits_raw(port, BIT(pin));
}

int gpio_pin_get(const struct device *port, gpio_pin_t pin) {
    int raw = gpio_pin_get_raw(port, pin);
    if (raw < 0) {
        return raw;
    }
    return (gpio_driver_data_of(port)->invert & BIT(pin)) ? !raw : raw;
}

int gpio_pin_set(const struct device *port, gpio_pin_t pin, int value) {
    if (!is_gpio0(port) || pin >= GPIO_MODEL_LINES) {
        return -DEV_EINVAL;
    }
    bool inverted = (gpio_driver_data_of(port)->invert & BIT(pin)) != 0;
    return gpio_pin_set_raw(port, pin, inverted ? !value : value != 0);
}

int gpio_pin_interrupt_configure(const struct device *port, gpio_pin_t pin, gpio_flags_t flags) {
    if (!is_gpio0(port) || pin >= GPIO_MODEL_LINES) {
        return -DEV_EINVAL;
    }
    if ((flags & GPIO_INT_ENABLE) && !(flags & GPIO_INT_EDGE)) {
        return -DEV_ENOTSUP;  // level interrupts are not modelled
    }
    pthread_mutex_lock(&gpio_mutex);
    gpio0.lines[pin].int_flags = (flags & GPIO_INT_DISABLE) ? 0 : flags;
    pthread_mutex_unlock(&gpio_mutex);
    return 0;
}

int gpio_add_callback(const struct device *port, struct gpio_callback *callback) {
    if (!is_gpio0(port)) {
        return -DEV_EINVAL;
    }
    pthread_mutex_lock(&gpio_mutex);
    // Re-adding a registered record moves it to the front.
    for (struct gpio_callback **p = &gpio0.callbacks; *p != nullptr; p = &(*p)->next) {
        if (*p == callback) {
            *p = callback->next;
            break;
        }
    }
    callback->next = gpio0.callbacks;
    gpio0.callbacks = callback;
    pthread_mutex_unlock(&gpio_mutex);
    return 0;
}

int gpio_remove_callback(const struct device *port, struct gpio_callback *callback) {
    if (!is_gpio0(port)) {
        return -DEV_EINVAL;
    }
    int rc = -DEV_EINVAL;
    // Masking interrupts waits out a delivery in progress on another
    // thread, so the record is no longer in use when this returns.
    uint32_t key = devices_irq_lock();
    pthread_mutex_lock(&gpio_mutex);
    for (struct gpio_callback **p = &gpio0.callbacks; *p != nullptr; p = &(*p)->next) {
        if (*p == callback) {
            *p = callback->next;
            rc = 0;
            break;
        }
    }
    pthread_mutex_unlock(&gpio_mutex);
    devices_irq_unlock(key);
    return rc;
}

// ---------------------------------------------------------------------------
// The outside world

bool gpio_model_set_external(unsigned line, int drive) {
    if (line >= GPIO_MODEL_LINES || drive < GPIO_MODEL_FLOAT || drive > GPIO_MODEL_HIGH) {
        return false;
    }
    change([&] {
        gpio0.lines[line].ext_drive = drive;
        return 0;
    });
    return true;
}

bool gpio_model_set_external_pair(unsigned line_a, int drive_a, unsigned line_b, int drive_b) {
    if (line_a >= GPIO_MODEL_LINES || line_b >= GPIO_MODEL_LINES || drive_a < GPIO_MODEL_FLOAT ||
        drive_a > GPIO_MODEL_HIGH || drive_b < GPIO_MODEL_FLOAT || drive_b > GPIO_MODEL_HIGH) {
        return false;
    }
    change([&] {
        gpio0.lines[line_a].ext_drive = drive_a;
        gpio0.lines[line_b].ext_drive = drive_b;
        return 0;
    });
    return true;
}

bool gpio_model_set_external_pull(unsigned line, int pull) {
    if (line >= GPIO_MODEL_LINES || pull < GPIO_MODEL_PULL_NONE || pull > GPIO_MODEL_PULL_DOWN) {
        return false;
    }
    change([&] {
        gpio0.lines[line].ext_pull = pull;
        return 0;
    });
    return true;
}

bool gpio_model_get_state(unsigned line, struct gpio_model_line_state *state) {
    if (line >= GPIO_MODEL_LINES) {
        return false;
    }
    pthread_mutex_lock(&gpio_mutex);
    const line_t *l = &gpio0.lines[line];
    state->input = (l->flags & (GPIO_INPUT | GPIO_OUTPUT)) != 0;
    state->output = (l->flags & GPIO_OUTPUT) != 0;
    state->open_drain = (l->flags & GPIO_OPEN_DRAIN) == GPIO_OPEN_DRAIN;
    state->pull = board_pull_of(l);
    state->board_drive = board_drive_of(l);
    state->ext_drive = l->ext_drive;
    state->ext_pull = l->ext_pull;
    state->level = l->level;
    state->floating = l->floating;
    state->contention = l->contention;
    state->int_flags = l->int_flags;
    pthread_mutex_unlock(&gpio_mutex);
    return true;
}

bool gpio_model_wire(unsigned a, unsigned b) {
    if (a >= GPIO_MODEL_LINES || b >= GPIO_MODEL_LINES) {
        return false;
    }
    change([&] {
        unsigned ra = net_root(a), rb = net_root(b);
        if (ra != rb) {
            gpio0.lines[rb].net = (uint8_t)ra;
        }
        return 0;
    });
    return true;
}

int gpio_model_add_observer(gpio_model_observer_t fn, void *ctx) {
    pthread_mutex_lock(&gpio_mutex);
    int handle = -1;
    for (int k = 0; k < MAX_OBSERVERS; k++) {
        if (observers[k].fn == nullptr) {
            observers[k].fn = fn;
            observers[k].ctx = ctx;
            handle = k;
            break;
        }
    }
    pthread_mutex_unlock(&gpio_mutex);
    return handle;
}

void gpio_model_remove_observer(int handle) {
    if (handle < 0 || handle >= MAX_OBSERVERS) {
        return;
    }
    uint32_t key = devices_irq_lock();
    pthread_mutex_lock(&gpio_mutex);
    observers[handle].fn = nullptr;
    observers[handle].ctx = nullptr;
    pthread_mutex_unlock(&gpio_mutex);
    devices_irq_unlock(key);
}

void gpio_model_reset(void) {
    change([&] {
        struct gpio_callback *cbs = gpio0.callbacks;
        reset_lines();
        gpio0.callbacks = cbs;
        return 0;
    });
}
