// Interrupt context for the device models, on the kernel's own.
#include "ports/zephyr-zv/platform/devices/isr.h"
#include "ports/zephyr-zv/platform/kernel/kernel.h"

void devices_isr_run(void (*fn)(void *arg), void *arg) {
    k_isr_run(fn, arg);
}

bool devices_in_isr(void) {
    return k_is_in_isr();
}

uint32_t devices_irq_lock(void) {
    return irq_lock();
}

void devices_irq_unlock(uint32_t key) {
    irq_unlock(key);
}

int64_t devices_uptime_ticks(void) {
    return k_uptime_ticks();
}
