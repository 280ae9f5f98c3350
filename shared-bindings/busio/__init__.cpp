// The busio module: the board's I2C, SPI and UART types.  Buses are not
// built from pins on this board; the usable objects are board.I2C(),
// board.SPI() and board.UART().
#include "shared-bindings/busio/__init__.h"
#include "shared-bindings/util.h"
#include "py/binary.h"
#include "py/runtime.h"

busio_range_t busio_buffer_range(px_obj_t buffer, unsigned flags, px_int_t start, px_int_t end) {
    px_buffer_info_t info;
    px_get_buffer_raise(buffer, &info, flags);
    size_t item = px_binary_get_size('@', (char)info.typecode, nullptr);
    size_t n = normalize_buffer_bounds(&start, end, info.len / item);
    busio_range_t r = {(uint8_t *)info.buf + (size_t)start * item, n * item};
    return r;
}

static const px_rom_map_elem_t busio_module_globals_table[] = {
    {PX_ROM_QSTR(PX_QSTR___name__), PX_ROM_QSTR(PX_QSTR_busio)},
    {PX_ROM_QSTR(PX_QSTR_I2C), PX_ROM_PTR(&busio_i2c_type)},
    {PX_ROM_QSTR(PX_QSTR_SPI), PX_ROM_PTR(&busio_spi_type)},
    {PX_ROM_QSTR(PX_QSTR_UART), PX_ROM_PTR(&busio_uart_type)},
};
static PX_DEFINE_CONST_DICT(busio_module_globals, busio_module_globals_table);

const px_obj_module_t px_module_busio = {
    {&px_type_module},
    (px_obj_dict_t *)&busio_module_globals,
};
