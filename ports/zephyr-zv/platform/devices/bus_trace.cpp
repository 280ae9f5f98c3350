/*
 * Keeps recent bus transfers in a ring indexed by sequence number, under one mutex. Adding
 * overwrites the oldest slot once the ring is full, and readers poll by passing the last number
 * they saw.
 */
#include "ports/zephyr-zv/platform/devices/bus_trace.h"

#include <pthread.h>

static pthread_mutex_t trace_mutex = PTHREAD_MUTEX_INITIALIZER;
static struct bus_trace_record ring[BUS_TRACE_RECORDS];
static uint32_t next_seq = 1;
static bool enabled = true;

void bus_trace_add(const struct bus_trace_record *r) {
    pthread_mutex_lock(&trace_mutex);
    if (enabled) {
        // Number 1025 lands in slot 1, replacing number 1.
        struct bus_trace_record *slot = &ring[next_seq % BUS_TRACE_RECORDS];
        *slot = *r;
        slot->seq = next_seq++;
    }
    pthread_mutex_unlock(&trace_mutex);
}

size_t bus_trace_read(uint32_t after, struct bus_trace_record *out, size_t max) {
    pthread_mutex_lock(&trace_mutex);
    // Oldest number still held: with next_seq 1030 that is 6.
    uint32_t first = next_seq > BUS_TRACE_RECORDS ? next_seq - BUS_TRACE_RECORDS : 1;
    if (after + 1 > first) {
        first = after + 1;
    }
    size_t n = 0;
    for (uint32_t s = first; s < next_seq && n < max; s++) {
        out[n++] = ring[s % BUS_TRACE_RECORDS];
    }
    pthread_mutex_unlock(&trace_mutex);
    return n;
}

void bus_trace_clear(void) {
    pthread_mutex_lock(&trace_mutex);
    // Old records stay in the ring but out of reach, since reading stops below next_seq.
    next_seq = 1;
    pthread_mutex_unlock(&trace_mutex);
}

void bus_trace_enable(bool on) {
    pthread_mutex_lock(&trace_mutex);
    enabled = on;
    pthread_mutex_unlock(&trace_mutex);
}

bool bus_trace_enabled(void) {
    return enabled;
}
