// Deferred work for the main thread: interrupts and other threads queue a
// record; the main thread runs the queue between bytecodes and while it
// waits.  A record is queued at most once however often it is added, and
// runs never nest.
#pragma once

#include <cstdint>

typedef void (*background_callback_fun)(void *data);

typedef struct background_callback {
    background_callback_fun fun;
    void *data;
    struct background_callback *next;
    struct background_callback *prev;  // set (or the record is the head) while queued
} background_callback_t;

// Stores fun and data in cb and queues it unless it is queued already; then
// wakes the main thread.  Safe from interrupt context and other threads.
void background_callback_add(background_callback_t *cb, background_callback_fun fun, void *data);
// Queues cb with the fun and data it already holds.
void background_callback_add_core(background_callback_t *cb);
// Runs what is queued now; records queued meanwhile run at the next call.
void background_callback_run_all(void);
bool background_callback_pending(void);
// End of a VM run: drops records that live in the collected heap or whose
// data does, keeps the others in order.
void background_callback_reset(void);
// Marks the data of every queued record for the collector.
void background_callback_gc_collect(void);
