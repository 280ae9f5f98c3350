/*
 * Provides the nestable critical section, the reset path and the processor's data. The nesting
 * count and the saved interrupt key work as a pair: the first disable stores the key, and the
 * enable that brings the count back to zero uses it. Reset first closes any open section, then
 * flushes the filesystem and hands over to the hook.
 */
#include "ports/zephyr-zv/platform/kernel/log.h"
#include "ports/zephyr-zv/common-hal/microcontroller/__init__.h"
#include "ports/zephyr-zv/platform/devices/hwinfo.h"
#include "ports/zephyr-zv/platform/devices/isr.h"
#include "supervisor/port.h"
#include "supervisor/shared/flash.h"
#include "supervisor/shared/safe_mode.h"

#include <cstring>

// Touched only by the main thread (and by handlers, which never leave a
// section open).
static volatile uint32_t nesting_count;
// Valid only while nesting_count is above zero.
static uint32_t _irq_key;
static void (*reset_hook)(void);

void common_hal_mcu_disable_interrupts(void) {
    if (nesting_count == 0) {
        // Masking interrupts also stops task switching on this processor.
        _irq_key = devices_irq_lock();
    }
    // Two disables count 0, 1, 2 and save one key; two enables count 1, 0 and only the second
    // unmasks.
    nesting_count = nesting_count + 1;
}

void common_hal_mcu_enable_interrupts(void) {
    // Checked before the decrement, because an unsigned count of 0 would wrap to its maximum.
    if (nesting_count == 0) {
        reset_into_safe_mode(SAFE_MODE_INTERRUPT_ERROR);
    }
    nesting_count = nesting_count - 1;
    if (nesting_count == 0) {
        devices_irq_unlock(_irq_key);
    }
}

uint32_t common_hal_mcu_restore_interrupts(void) {
    uint32_t open = nesting_count;
    if (open != 0) {
        // Cleared before unmasking, so a handler that fires at once finds no section open and
        // saves its own key.
        nesting_count = 0;
        devices_irq_unlock(_irq_key);
    }
    return open;
}

// The supervisor's end-of-run hook: Ctrl-C and USB never stay masked.
void common_hal_mcu_reset_interrupt_nesting(void) {
    common_hal_mcu_restore_interrupts();
}

void common_hal_mcu_delay_us(uint32_t us) {
    (void)us;
}

void common_hal_mcu_on_next_reset(mcu_runmode_t runmode) {
    if (runmode == RUNMODE_SAFE_MODE) {
        safe_mode_on_next_reset(SAFE_MODE_PROGRAMMATIC);
    }
}

void common_hal_mcu_set_reset_hook(void (*hook)(void)) {
    reset_hook = hook;
}

void common_hal_mcu_reset(void) {
    // The flush and the hook run with this file's masking undone, however deeply the caller had
    // nested it.
    common_hal_mcu_restore_interrupts();
    // Writes still in the flash cache reach the drive before the reboot.
    filesystem_flush();
    if (reset_hook != nullptr) {
        reset_hook();
    }
    // Reached without a hook, or when the hook returns, so this function never does.
    reset_cpu();
}

uint32_t common_hal_mcu_processor_get_frequency(void) {
    return 125000000;
}

float common_hal_mcu_processor_get_voltage(void) {
    return 3.3f;
}

float common_hal_mcu_processor_get_temperature(void) {
    return 0.0f;
}

mcu_reset_reason_t common_hal_mcu_processor_get_reset_reason(void) {
    return RESET_REASON_UNKNOWN;
}

void common_hal_mcu_processor_get_uid(uint8_t raw_id[COMMON_HAL_MCU_PROCESSOR_UID_LENGTH]) {
    // Zeroed first so that a short ID is padded: one of 8 bytes leaves bytes 8 to 31 zero.
    memset(raw_id, 0, COMMON_HAL_MCU_PROCESSOR_UID_LENGTH);
    ssize_t len = hwinfo_get_device_id(raw_id, COMMON_HAL_MCU_PROCESSOR_UID_LENGTH);
    if (len < 0) {
        printk("UID retrieval failed: %d\n", (int)len);
        // Clears whatever a failed call may have left in the buffer.
        memset(raw_id, 0, COMMON_HAL_MCU_PROCESSOR_UID_LENGTH);
    } else if (len < COMMON_HAL_MCU_PROCESSOR_UID_LENGTH) {
        printk("UID shorter %d than defined length %d\n", (int)len, COMMON_HAL_MCU_PROCESSOR_UID_LENGTH);
    }
}
