// SPI controller driver calls of the board's RTOS (controller mode only).
// Transfers run in the background at the configured clock: a transfer of n
// words of b bits at f Hz takes n * b / f seconds, after which the driver
// raises the caller's poll signal.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ports/zephyr-zv/platform/devices/device.h"
#include "ports/zephyr-zv/platform/kernel/kernel.h"

#define SPI_OP_MODE_MASTER 0u
#define SPI_OP_MODE_SLAVE (1u << 0)
#define SPI_MODE_CPOL (1u << 1)
#define SPI_MODE_CPHA (1u << 2)
#define SPI_MODE_LOOP (1u << 3)
#define SPI_TRANSFER_MSB 0u
#define SPI_TRANSFER_LSB (1u << 4)
#define SPI_WORD_SET(n) ((uint32_t)(n) << 5)
#define SPI_WORD_SIZE_GET(op) (((op) >> 5) & 0x3fu)

// The byte the controller sends when a transfer has no transmit buffer.
#define SPI_IDLE_VALUE 0x00

struct spi_config {
    uint32_t frequency;
    uint16_t operation;
    uint16_t slave;
};

struct spi_buf {
    void *buf;  // null: send the idle value / discard what is received
    size_t len;
};

struct spi_buf_set {
    const struct spi_buf *buffers;
    size_t count;
};

// Starts a transfer and returns at once (0, or a negative error when it
// cannot start: -EINVAL for a bad configuration, -EBUSY while another
// transfer runs).  When the transfer ends the driver raises sig with 0 (or
// a negative error).  The buffers must stay valid until then.
int spi_transceive_signal(const struct device *dev, const struct spi_config *config,
    const struct spi_buf_set *tx_bufs, const struct spi_buf_set *rx_bufs, struct k_poll_signal *sig);
// The same, waiting for the end.
int spi_transceive(const struct device *dev, const struct spi_config *config,
    const struct spi_buf_set *tx_bufs, const struct spi_buf_set *rx_bufs);
// Stops the transfer in progress, if any (this controller's DMA can be
// aborted): the words already clocked stay done, the rest are never sent,
// and the signal is raised with -ECANCELED.  When it returns the driver no
// longer touches the transfer's buffers.
void spi_transceive_abort(const struct device *dev);
// Releases the bus after a transfer (chip selects are the caller's here).
int spi_release(const struct device *dev, const struct spi_config *config);
