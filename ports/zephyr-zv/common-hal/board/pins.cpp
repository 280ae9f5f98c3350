// The pin names of this board and its bus functions.  The first name of a
// pin is the one it prints with.
#include "shared-bindings/board/__init__.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "py/runtime.h"

// Pin n of this board is the element at index n of mcu_pins, so the argument must be a valid index
// there; GP(25) is the address of mcu_pins[25].
#define GP(n) PX_ROM_PTR(&mcu_pins[n])

// Runs on each call from Python, not at import, so the bus is built the first time a program asks
// for it; later calls get the same object back.
static px_obj_t board_i2c(void) {
    return common_hal_board_create_i2c();
}
static PX_DEFINE_CONST_FUN_OBJ_0(board_i2c_obj, board_i2c);

// Takes no arguments because device and settings are fixed by the board; the returned object is
// the one that board_buses_reset stops and unlocks at the end of a run.
static px_obj_t board_spi(void) {
    return common_hal_board_create_spi();
}
static PX_DEFINE_CONST_FUN_OBJ_0(board_spi_obj, board_spi);

// Hands out the singleton that owns the static receive queue, so a second call neither allocates
// nor replaces that queue.
static px_obj_t board_uart(void) {
    return common_hal_board_create_uart();
}
static PX_DEFINE_CONST_FUN_OBJ_0(board_uart_obj, board_uart);

// Order matters among entries that share a pin, since the first one gives the printed name: index
// 25 prints as LED, not LED0, and index 26 as GP26_A0 although GP26 and A0 find it too. Indexes 23
// and 24 have no name here, so programs can't reach them through this module. The four names of
// each bus point at one function object, so UART0 and PICO_SERIAL return the same UART.
static const px_rom_map_elem_t board_module_globals_table[] = {
    {PX_ROM_QSTR(PX_QSTR___name__), PX_ROM_QSTR(PX_QSTR_board)},
    {PX_ROM_QSTR(PX_QSTR_board_id), PX_ROM_QSTR(PX_QSTR_raspberrypi_rpi_pico_zephyr)},
    {PX_ROM_QSTR(PX_QSTR_GP0), GP(0)},
    {PX_ROM_QSTR(PX_QSTR_GP1), GP(1)},
    {PX_ROM_QSTR(PX_QSTR_GP2), GP(2)},
    {PX_ROM_QSTR(PX_QSTR_GP3), GP(3)},
    {PX_ROM_QSTR(PX_QSTR_GP4), GP(4)},
    {PX_ROM_QSTR(PX_QSTR_GP5), GP(5)},
    {PX_ROM_QSTR(PX_QSTR_GP6), GP(6)},
    {PX_ROM_QSTR(PX_QSTR_GP7), GP(7)},
    {PX_ROM_QSTR(PX_QSTR_GP8), GP(8)},
    {PX_ROM_QSTR(PX_QSTR_GP9), GP(9)},
    {PX_ROM_QSTR(PX_QSTR_GP10), GP(10)},
    {PX_ROM_QSTR(PX_QSTR_GP11), GP(11)},
    {PX_ROM_QSTR(PX_QSTR_GP12), GP(12)},
    {PX_ROM_QSTR(PX_QSTR_GP13), GP(13)},
    {PX_ROM_QSTR(PX_QSTR_GP14), GP(14)},
    {PX_ROM_QSTR(PX_QSTR_GP15), GP(15)},
    {PX_ROM_QSTR(PX_QSTR_GP16), GP(16)},
    {PX_ROM_QSTR(PX_QSTR_GP17), GP(17)},
    {PX_ROM_QSTR(PX_QSTR_GP18), GP(18)},
    {PX_ROM_QSTR(PX_QSTR_GP19), GP(19)},
    {PX_ROM_QSTR(PX_QSTR_GP20), GP(20)},
    {PX_ROM_QSTR(PX_QSTR_GP21), GP(21)},
    {PX_ROM_QSTR(PX_QSTR_GP22), GP(22)},
    {PX_ROM_QSTR(PX_QSTR_LED), GP(25)},
    {PX_ROM_QSTR(PX_QSTR_LED0), GP(25)},
    {PX_ROM_QSTR(PX_QSTR_GP26_A0), GP(26)},
    {PX_ROM_QSTR(PX_QSTR_GP26), GP(26)},
    {PX_ROM_QSTR(PX_QSTR_A0), GP(26)},
    {PX_ROM_QSTR(PX_QSTR_GP27_A1), GP(27)},
    {PX_ROM_QSTR(PX_QSTR_GP27), GP(27)},
    {PX_ROM_QSTR(PX_QSTR_A1), GP(27)},
    {PX_ROM_QSTR(PX_QSTR_GP28_A2), GP(28)},
    {PX_ROM_QSTR(PX_QSTR_GP28), GP(28)},
    {PX_ROM_QSTR(PX_QSTR_A2), GP(28)},
    {PX_ROM_QSTR(PX_QSTR_UART0), PX_ROM_PTR(&board_uart_obj)},
    {PX_ROM_QSTR(PX_QSTR_PICO_SERIAL), PX_ROM_PTR(&board_uart_obj)},
    {PX_ROM_QSTR(PX_QSTR_PICO_SERIAL0), PX_ROM_PTR(&board_uart_obj)},
    {PX_ROM_QSTR(PX_QSTR_UART), PX_ROM_PTR(&board_uart_obj)},
    {PX_ROM_QSTR(PX_QSTR_SPI0), PX_ROM_PTR(&board_spi_obj)},
    {PX_ROM_QSTR(PX_QSTR_PICO_SPI), PX_ROM_PTR(&board_spi_obj)},
    {PX_ROM_QSTR(PX_QSTR_PICO_SPI0), PX_ROM_PTR(&board_spi_obj)},
    {PX_ROM_QSTR(PX_QSTR_SPI), PX_ROM_PTR(&board_spi_obj)},
    {PX_ROM_QSTR(PX_QSTR_I2C0), PX_ROM_PTR(&board_i2c_obj)},
    {PX_ROM_QSTR(PX_QSTR_PICO_I2C), PX_ROM_PTR(&board_i2c_obj)},
    {PX_ROM_QSTR(PX_QSTR_PICO_I2C0), PX_ROM_PTR(&board_i2c_obj)},
    {PX_ROM_QSTR(PX_QSTR_I2C), PX_ROM_PTR(&board_i2c_obj)},
};
PX_DEFINE_CONST_DICT(board_module_globals, board_module_globals_table);

// The cast drops const only to fit the field's type; the dictionary and its table stay constant,
// so names can't be added at run time.
const px_obj_module_t px_module_board = {
    {&px_type_module},
    (px_obj_dict_t *)&board_module_globals,
};
