// The background-callback queue: a doubly linked list guarded by masking
// interrupts, because the 1 ms tick adds to it from interrupt context.
#include "supervisor/shared/background_callback.h"
#include "supervisor/port.h"
#include "py/gc.h"
#include "py/runtime.h"

// Keeps a first-in, first-out list linked through the records themselves, so queuing allocates
// nothing. Adding links a record at the tail, raises px_background_tasks_wanted and wakes the main
// thread; a run detaches the whole list and calls its records one by one with interrupts unmasked.
// The list ends and the links change only while interrupts are masked.
static background_callback_t *callback_head;
static background_callback_t *callback_tail;
static int background_prevention_count;

static bool is_queued(const background_callback_t *cb) {
    // The head has no predecessor, so a null prev alone does not prove that a record is free.
    return cb->prev != nullptr || callback_head == cb;
}

void background_callback_add_core(background_callback_t *cb) {
    port_disable_interrupts();
    if (is_queued(cb)) {
        port_enable_interrupts();
        return;
    }
    cb->next = nullptr;
    cb->prev = callback_tail;
    if (callback_tail != nullptr) {
        callback_tail->next = cb;
    } else {
        callback_head = cb;
    }
    callback_tail = cb;
    px_background_tasks_wanted = true;
    port_enable_interrupts();
    port_wake_main_task();
}

void background_callback_add(background_callback_t *cb, background_callback_fun fun, void *data) {
    port_disable_interrupts();
    // A record that is already queued still gets the new fun and data: added twice before a run,
    // it runs once with the later pair.
    cb->fun = fun;
    cb->data = data;
    port_enable_interrupts();
    background_callback_add_core(cb);
}

bool background_callback_pending(void) {
    return callback_head != nullptr;
}

void background_callback_run_all(void) {
    port_background_task();
    if (callback_head == nullptr) {
        return;
    }
    port_disable_interrupts();
    if (background_prevention_count != 0) {
        port_enable_interrupts();
        return;  // a callback is waiting: runs never nest
    }
    background_prevention_count = 1;
    background_callback_t *cb = callback_head;
    callback_head = nullptr;
    callback_tail = nullptr;
    // callbacks queued from here on raise the flag again
    px_background_tasks_wanted = false;
    while (cb != nullptr) {
        // next is read before the call because the callback may queue its own record again, which
        // overwrites the links.
        background_callback_t *next = cb->next;
        cb->next = nullptr;
        cb->prev = nullptr;
        background_callback_fun fun = cb->fun;
        void *data = cb->data;
        port_enable_interrupts();
        if (fun != nullptr) {
            fun(data);
        }
        port_disable_interrupts();
        cb = next;
    }
    background_prevention_count--;
    port_enable_interrupts();
}

void background_callback_reset(void) {
    port_disable_interrupts();
    background_callback_t *cb = callback_head;
    background_callback_t *new_head = nullptr, *new_tail = nullptr;
    while (cb != nullptr) {
        background_callback_t *next = cb->next;
        cb->next = nullptr;
        cb->prev = nullptr;
        // Both tests are needed: a static record may still point at data in the heap that goes
        // away with the VM.
        if (!gc_ptr_on_heap(cb) && !gc_ptr_on_heap(cb->data)) {
            cb->prev = new_tail;
            if (new_tail != nullptr) {
                new_tail->next = cb;
            } else {
                new_head = cb;
            }
            new_tail = cb;
        }
        cb = next;
    }
    callback_head = new_head;
    callback_tail = new_tail;
    px_background_tasks_wanted = new_head != nullptr;
    // Without this, a run cut short inside a callback would leave the count at 1 and block later
    // runs.
    background_prevention_count = 0;
    port_enable_interrupts();
}

void background_callback_gc_collect(void) {
    // A queued record in the heap is kept too: the queue still links it.
    for (background_callback_t *cb = callback_head; cb != nullptr; cb = cb->next) {
        gc_collect_ptr(cb);
        gc_collect_ptr(cb->data);
    }
}
