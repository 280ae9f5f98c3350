// The RTOS's interrupt-driven UART interface, as the console (a CDC ACM
// channel) and the board's UARTs offer it: a receive interrupt whose
// callback drains the receive FIFO, and a polled output call.  Every serial
// device driver fills a uart_driver_api table; callers use only the
// functions below.
#pragma once

#include <cstdint>

struct device;

typedef void (*uart_irq_callback_user_data_t)(const struct device *dev, void *user_data);

struct uart_driver_api {
    // Registers the receive-interrupt callback (null: none); 0 or -ENOSYS.
    int (*irq_callback_set)(const struct device *dev, uart_irq_callback_user_data_t cb, void *user_data);
    void (*irq_rx_enable)(const struct device *dev);
    void (*irq_rx_disable)(const struct device *dev);
    // 1 when the interrupt has something to do (null: always).
    int (*irq_update)(const struct device *dev);
    // 1 while received bytes wait in the FIFO (null: not testable).
    int (*irq_rx_ready)(const struct device *dev);
    // Moves up to size received bytes out of the FIFO; the count.
    int (*fifo_read)(const struct device *dev, uint8_t *rx_data, int size);
    // Sends one byte, waiting while the transmitter is busy.
    void (*poll_out)(const struct device *dev, unsigned char out_char);
    // Whether the channel is up (for a USB channel: configured by a host).
    bool (*is_ready)(const struct device *dev);
};

#define UART_ENOSYS (-88)

int uart_irq_callback_user_data_set(const struct device *dev, uart_irq_callback_user_data_t cb, void *user_data);
void uart_irq_rx_enable(const struct device *dev);
void uart_irq_rx_disable(const struct device *dev);
// Drivers without the call answer 1 (go on) for irq_update and irq_rx_ready.
int uart_irq_update(const struct device *dev);
int uart_irq_rx_ready(const struct device *dev);
// -ENOSYS (UART_ENOSYS) for a driver without a FIFO.
int uart_fifo_read(const struct device *dev, uint8_t *rx_data, int size);
void uart_poll_out(const struct device *dev, unsigned char out_char);
bool uart_is_ready(const struct device *dev);
