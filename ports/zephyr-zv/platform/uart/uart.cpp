// Dispatch of the UART calls to the device's driver table.
#include "ports/zephyr-zv/platform/uart/uart.h"
#include "ports/zephyr-zv/platform/devices/device.h"

// Forwards each UART call through the driver table that the device's untyped api pointer holds. A
// null entry marks a call the driver does not offer and gets a fallback answer: UART_ENOSYS for
// setting the callback and reading the FIFO, 1 for the two interrupt tests, true for readiness,
// and no action for the void calls. The cast is unchecked, so dev must be a UART device.
static const struct uart_driver_api *api_of(const struct device *dev) {
    return (const struct uart_driver_api *)dev->api;
}

int uart_irq_callback_user_data_set(const struct device *dev, uart_irq_callback_user_data_t cb, void *user_data) {
    const struct uart_driver_api *api = api_of(dev);
    return api->irq_callback_set != nullptr ? api->irq_callback_set(dev, cb, user_data) : UART_ENOSYS;
}

void uart_irq_rx_enable(const struct device *dev) {
    if (api_of(dev)->irq_rx_enable != nullptr) {
        api_of(dev)->irq_rx_enable(dev);
    }
}

void uart_irq_rx_disable(const struct device *dev) {
    if (api_of(dev)->irq_rx_disable != nullptr) {
        api_of(dev)->irq_rx_disable(dev);
    }
}

int uart_irq_update(const struct device *dev) {
    return api_of(dev)->irq_update != nullptr ? api_of(dev)->irq_update(dev) : 1;
}

// Without a driver test the answer stays 1, so a drain loop must end on the count from
// uart_fifo_read.
int uart_irq_rx_ready(const struct device *dev) {
    return api_of(dev)->irq_rx_ready != nullptr ? api_of(dev)->irq_rx_ready(dev) : 1;
}

int uart_fifo_read(const struct device *dev, uint8_t *rx_data, int size) {
    return api_of(dev)->fifo_read != nullptr ? api_of(dev)->fifo_read(dev, rx_data, size) : UART_ENOSYS;
}

void uart_poll_out(const struct device *dev, unsigned char out_char) {
    if (api_of(dev)->poll_out != nullptr) {
        api_of(dev)->poll_out(dev, out_char);
    }
}

bool uart_is_ready(const struct device *dev) {
    return api_of(dev)->is_ready == nullptr || api_of(dev)->is_ready(dev);
}
