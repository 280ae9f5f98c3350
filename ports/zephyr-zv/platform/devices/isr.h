// Interrupt context for the device models.  A model that raises an interrupt
// (a pin edge, a received byte, the end of a transfer) runs the driver's
// handler through devices_isr_run: handlers run one at a time, with the
// kernel's interrupt flag set, and never while a thread has interrupts
// masked with devices_irq_lock.
#pragma once

#include <cstdint>

void devices_isr_run(void (*fn)(void *arg), void *arg);
bool devices_in_isr(void);

// Masks interrupts for the calling thread (nestable); returns the key that
// devices_irq_unlock takes to restore the previous state.
uint32_t devices_irq_lock(void);
void devices_irq_unlock(uint32_t key);

// The kernel's uptime in its ticks (10000 per second), for time stamps and
// transfer timing.
int64_t devices_uptime_ticks(void);
