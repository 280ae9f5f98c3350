// Interrupt context for the device models.  A model that raises an interrupt
// (a pin edge, a received byte, the end of a transfer) runs the driver's
// handler inside devices_isr_enter/exit: handlers run one at a time and never
// while the main thread has interrupts masked with devices_irq_lock.
#pragma once

#include <cstdint>

void devices_isr_enter(void);
void devices_isr_exit(void);
// True on a thread that is inside an interrupt handler.
bool devices_in_isr(void);

// Masks interrupts for the calling thread (nestable); returns the key that
// devices_irq_unlock takes to restore the previous state.
uint32_t devices_irq_lock(void);
void devices_irq_unlock(uint32_t key);

// The kernel's uptime in its ticks (10000 per second), for time stamps and
// transfer timing.
int64_t devices_uptime_ticks(void);
