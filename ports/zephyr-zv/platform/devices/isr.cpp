// Interrupt context on the host: one recursive lock stands for the
// processor's interrupt mask.  Whoever holds it (a handler, or the main
// thread between irq_lock and irq_unlock) keeps every other handler out.
#include "ports/zephyr-zv/platform/devices/isr.h"

#include <pthread.h>

static pthread_mutex_t irq_mutex;
static pthread_once_t irq_once = PTHREAD_ONCE_INIT;
static thread_local int isr_depth;

static void irq_mutex_init(void) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&irq_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

void devices_isr_enter(void) {
    pthread_once(&irq_once, irq_mutex_init);
    pthread_mutex_lock(&irq_mutex);
    isr_depth++;
}

void devices_isr_exit(void) {
    isr_depth--;
    pthread_mutex_unlock(&irq_mutex);
}

bool devices_in_isr(void) {
    return isr_depth > 0;
}

uint32_t devices_irq_lock(void) {
    pthread_once(&irq_once, irq_mutex_init);
    pthread_mutex_lock(&irq_mutex);
    return 1;
}

void devices_irq_unlock(uint32_t key) {
    (void)key;
    pthread_mutex_unlock(&irq_mutex);
}

#include "supervisor/port.h"

int64_t devices_uptime_ticks(void) {
    uint8_t sub;
    uint64_t raw = port_get_raw_ticks(&sub);  // 1024 per second, 32 sub-ticks each
    return (int64_t)((raw * 32 + sub) * 10000 / (1024 * 32));
}
