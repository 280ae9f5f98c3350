// The microcontroller's port layer: the critical section, reset and the
// processor.
#pragma once

#include <cstdint>

#include "py/obj.h"

typedef enum {
    RESET_REASON_POWER_ON = 0,
    RESET_REASON_BROWNOUT = 1,
    RESET_REASON_SOFTWARE = 2,
    RESET_REASON_DEEP_SLEEP_ALARM = 3,
    RESET_REASON_RESET_PIN = 4,
    RESET_REASON_WATCHDOG = 5,
    RESET_REASON_UNKNOWN = 6,
    RESET_REASON_RESCUE_DEBUG = 7,
} mcu_reset_reason_t;

typedef enum {
    RUNMODE_UF2 = 0,
    RUNMODE_NORMAL = 1,
    RUNMODE_SAFE_MODE = 2,
    RUNMODE_BOOTLOADER = 3,
} mcu_runmode_t;

#define COMMON_HAL_MCU_PROCESSOR_UID_LENGTH 32

typedef struct {
    px_obj_base_t base;
} mcu_processor_obj_t;

extern const mcu_processor_obj_t common_hal_mcu_processor_obj;

// Nestable: interrupts and task switching stay off until the outermost
// enable.  An enable without a disable resets into safe mode.
void common_hal_mcu_disable_interrupts(void);
void common_hal_mcu_enable_interrupts(void);
// Undoes every disable still open (the end of a run: Ctrl-C and USB must
// never stay masked); returns how many were open.
uint32_t common_hal_mcu_restore_interrupts(void);
void common_hal_mcu_reset_interrupt_nesting(void);
void common_hal_mcu_delay_us(uint32_t us);
void common_hal_mcu_on_next_reset(mcu_runmode_t runmode);
void common_hal_mcu_reset(void) __attribute__((noreturn));

uint32_t common_hal_mcu_processor_get_frequency(void);
float common_hal_mcu_processor_get_voltage(void);
float common_hal_mcu_processor_get_temperature(void);
mcu_reset_reason_t common_hal_mcu_processor_get_reset_reason(void);
void common_hal_mcu_processor_get_uid(uint8_t raw_id[COMMON_HAL_MCU_PROCESSOR_UID_LENGTH]);

// The warm reboot: supplied by the supervisor (flush, then restart the
// board).  Until one is set, the port's reset_cpu.
void common_hal_mcu_set_reset_hook(void (*hook)(void));
