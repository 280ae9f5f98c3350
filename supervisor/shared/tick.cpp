// Ticks, the 1 ms tick's enable count and the VM's sleep.
#include "supervisor/shared/tick.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/flash.h"
#include "supervisor/shared/port_clock.h"
#include "supervisor/port.h"
#include "py/runtime.h"
#include "shared/runtime/interrupt_char.h"

// Display work between frames; absent when no display code is linked.
extern void displayio_background(void) __attribute__((weak));

static int tick_enable_count;
static background_callback_t tick_callback;
static volatile uint64_t last_finished_tick;

uint64_t supervisor_raw_ticks(uint8_t *subticks) {
    return port_get_raw_ticks(subticks);
}

uint64_t supervisor_ticks_ms64(void) {
    return port_get_raw_ticks(nullptr) * 1000 / 1024;
}

uint32_t supervisor_ticks_ms32(void) {
    return (uint32_t)supervisor_ticks_ms64();
}

void supervisor_enable_tick(void) {
    port_disable_interrupts();
    if (tick_enable_count++ == 0) {
        port_enable_tick();
    }
    port_enable_interrupts();
}

void supervisor_disable_tick(void) {
    port_disable_interrupts();
    if (tick_enable_count > 0 && --tick_enable_count == 0) {
        port_disable_tick();
    }
    port_enable_interrupts();
}

int supervisor_tick_enable_count(void) {
    return tick_enable_count;
}

static void supervisor_background_tick(void *unused) {
    (void)unused;
    if (displayio_background != nullptr) {
        displayio_background();
    }
    filesystem_background();
    last_finished_tick = port_get_raw_ticks(nullptr);
}

void supervisor_tick(void) {
    filesystem_tick();
    background_callback_add(&tick_callback, supervisor_background_tick, nullptr);
}

uint64_t supervisor_get_last_finished_tick(void) {
    return last_finished_tick;
}

static uint64_t now_subticks(void) {
    uint8_t sub = 0;
    uint64_t ticks = port_get_raw_ticks(&sub);
    return ticks * 32 + sub;
}

void px_hal_delay_ms(uint32_t ms) {
    uint64_t end = now_subticks() + (uint64_t)ms * 32768 / 1000;
    for (;;) {
        uint64_t now = now_subticks();
        if (now >= end || px_hal_is_interrupted()) {
            break;
        }
        background_callback_run_all();
        if (px_hal_is_interrupted()) {
            break;
        }
        uint64_t remaining = end - now;
        // The last part of a tick is slept as one whole tick rather than
        // spun: a sleep may end a little late, never early, and a spin would
        // never see the virtual clock move.
        uint64_t ticks = remaining < 32 ? 1 : remaining / 32;
        port_interrupt_after_ticks((uint32_t)(ticks > 0x7fffffff ? 0x7fffffff : ticks));
        port_idle_until_interrupt();
    }
}

void supervisor_delay_ms(uint32_t ms) {
    px_hal_delay_ms(ms);
    // Ctrl-C or a reload ends the wait early: raised here
    px_handle_pending(true);
}

bool supervisor_random_bytes(uint8_t *buf, size_t len) {
    return port_clock_random_bytes(buf, len);
}

bool supervisor_rtc_get_seconds(uint64_t *secs) {
    return port_clock_rtc_seconds(secs);
}
