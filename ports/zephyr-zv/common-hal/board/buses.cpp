// The board's bus singletons: built from their devices on first use and kept
// for the whole boot (static, so they outlive every VM run).
#include "shared-bindings/board/__init__.h"
#include "shared-bindings/busio/__init__.h"
#include "ports/zephyr-zv/platform/devices/devicetree.h"
#include "py/runtime.h"

namespace {

busio_i2c_obj_t i2c_obj;
busio_spi_obj_t spi_obj;
busio_uart_obj_t uart_obj;
bool i2c_made, spi_made, uart_made;
// The board UART's receive queue.
uint8_t uart_rx_buffer[128];

}  // namespace

px_obj_t common_hal_board_create_i2c(void) {
    if (!i2c_made) {
        i2c_obj.base.type = &busio_i2c_type;
        common_hal_busio_i2c_construct_from_device(&i2c_obj, ZV_DT_I2C0);
        i2c_made = true;
    }
    return PX_OBJ_FROM_PTR(&i2c_obj);
}

px_obj_t common_hal_board_create_spi(void) {
    if (!spi_made) {
        spi_obj.base.type = &busio_spi_type;
        common_hal_busio_spi_construct_from_device(&spi_obj, ZV_DT_SPI0);
        spi_made = true;
    }
    return PX_OBJ_FROM_PTR(&spi_obj);
}

px_obj_t common_hal_board_create_uart(void) {
    if (!uart_made) {
        uart_obj.base.type = &busio_uart_type;
        common_hal_busio_uart_construct_from_device(&uart_obj, ZV_DT_UART0, sizeof(uart_rx_buffer), uart_rx_buffer);
        uart_made = true;
    }
    return PX_OBJ_FROM_PTR(&uart_obj);
}

// End of a run: a transfer still running is stopped and the locks a
// program left are freed.
void board_buses_reset(void) {
    if (spi_made) {
        common_hal_busio_spi_reset(&spi_obj);
    }
    if (i2c_made && i2c_obj.has_lock) {
        common_hal_busio_i2c_unlock(&i2c_obj);
    }
}
