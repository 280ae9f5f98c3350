// Targets on the SPI bus.  A target is selected by its chip-select line: the
// target whose line is at its active level when a transfer starts takes part
// in it (at most one; none: the data line idles high, every byte reads
// 0xff).  Targets hear of being deselected when their line goes inactive.
#pragma once

#include <cstddef>
#include <cstdint>

struct spi_model_target_ops {
    // One byte exchanged while selected: the byte received from the
    // controller, the byte answered.
    uint8_t (*exchange)(void *ctx, uint8_t mosi);
    // The chip-select line went inactive.
    void (*deselect)(void *ctx);
};

#define SPI_MODEL_MAX_TARGETS 8

// Attaches a target; false when its line is taken or the bus is full.
bool spi_model_add_target(unsigned cs_line, bool cs_active_high, const struct spi_model_target_ops *ops,
    void *ctx);
// A target that answers each byte with the byte it received (echo) or with
// reply[i % reply_len].
void *spi_model_add_simple_device(unsigned cs_line, bool cs_active_high, const uint8_t *reply, size_t reply_len);
void spi_model_reset(void);
