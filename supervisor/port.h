// The narrow interface between the portable system and the board port.
// Everything the supervisor and the core need from the platform is here;
// the board port (ports/zephyr-zv) implements it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "supervisor/shared/safe_mode.h"

// ---------------------------------------------------------------------------
// Bring-up

safe_mode_t port_init(void);
// Resets what a program may have changed (nothing to reset on the host).
void reset_port(void);
void reset_cpu(void) __attribute__((noreturn));

// The word the port keeps across a warm reset (the chip's scratch
// registers; the simulator carries it into the restarted process).
uint32_t port_get_saved_word(void);
void port_set_saved_word(uint32_t value);
bool port_boot_button_pressed(void);
// Switches the board off (the simulator's host program ends).
void port_power_off(void) __attribute__((noreturn));
// Stops the board for good after a fault it must not reset from.  The
// simulated board then only waits to be switched off (the terminal's power
// key, or the end of piped input); without a host program that can switch
// it off, the process ends with SAFE_MODE_HOST_EXIT_STATUS.
void port_halt(void) __attribute__((noreturn));

// Simulator: how a reset, a power-off and the boot button reach the host
// program.  Without hooks a reset or power-off ends the process.
void port_set_reset_hook(void (*hook)(void));
void port_set_power_off_hook(void (*hook)(void));
void port_set_boot_button_hook(bool (*hook)(void));

// ---------------------------------------------------------------------------
// The port heap: everything that outlives a VM run, and the VM's own heap
// areas and Python stack.  A two-level segregated-fit allocator over the
// board's free RAM, with the system allocator as fallback.

void port_heap_init(void);
// Returns the pool to its initial state (all allocations forgotten) and, if
// size is non-zero, resizes it (host option; clamped to what the pool
// allocator can manage).  Only for use between runs when nothing is live.
void port_heap_reset(size_t size);
void *port_malloc(size_t size, bool dma_capable);
void port_free(void *ptr);
void *port_realloc(void *ptr, size_t size, bool dma_capable);
size_t port_heap_get_largest_free_size(void);
// Bytes currently handed out from the pool (not counting the fallback).
size_t port_heap_get_used(void);
// The most bytes ever handed out from the pool at once (host statistics).
size_t port_heap_get_peak_used(void);
// Total bytes the pool manages (0 when there is no pool).
size_t port_heap_get_size(void);
// True if ptr came from the pool (false for system-allocator blocks).
bool port_heap_owns(const void *ptr);

// ---------------------------------------------------------------------------
// Time

// Raw ticks of 1/1024 s since start-up; subticks (1/32 of a tick) if non-null.
uint64_t port_get_raw_ticks(uint8_t *subticks);
// Monotonic milliseconds since start-up.
uint64_t port_get_milliseconds(void);
// Sleeps until the main thread is woken (port_wake_main_task) or the
// deadline set by port_interrupt_after_ticks passes; then clears the deadline.
// Without a deadline it waits until woken.  Returns at once while an
// exception is pending.
void port_idle_until_interrupt(void);
// Wakes port_idle_until_interrupt from any thread or interrupt context.
void port_wake_main_task(void);
// Ends the next idle after ticks (1/1024 s), unless an earlier deadline is set.
void port_interrupt_after_ticks(uint32_t ticks);
// The same for an absolute time on the millisecond clock: waits that keep
// to a pattern (the LED's) wake exactly on their milliseconds.
void port_interrupt_at_ms(uint64_t ms);
// Starts and stops the 1 ms timer that calls supervisor_tick() in interrupt
// context (the supervisor keeps the enable count).
void port_enable_tick(void);
void port_disable_tick(void);
// Nestable masking of interrupts (timer expiries, device interrupts).
void port_disable_interrupts(void);
void port_enable_interrupts(void);
// Port work run with every pass of the background callbacks (the
// interpreter starts a pass only while callbacks are queued).
void port_background_task(void);

// ---------------------------------------------------------------------------
// The VM thread: runs fun(arg) on a thread whose native stack has the board's
// main-thread size, so recursion limits behave as on the board, and waits for
// it.  The native-stack top is recorded from inside the thread; the caller
// sets the limit (stack size less the margin) from port_vm_stack_size().
// Returns false if the thread could not be started.
bool port_run_on_vm_thread(void (*fun)(void *arg), void *arg);
size_t port_vm_stack_size(void);

// ---------------------------------------------------------------------------
// Console (host terminal)

// Writes bytes to the console (standard output); loops over short writes.
void port_console_write(const char *str, size_t len);
// Reads one byte from the console; -1 at end of input.  Blocks.
int port_console_read_byte(void);
// True when a byte can be read without blocking.
bool port_console_input_available(void);
// Catches the terminal's interrupt key (SIGINT) and turns it into a pending
// KeyboardInterrupt while the interrupt character is armed.
void port_console_install_interrupt_handler(void);

// Port diagnostics: to the host's standard error, never the Python console.
void port_diag_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
