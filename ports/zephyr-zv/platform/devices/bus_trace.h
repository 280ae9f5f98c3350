// A record of the transfers on the I2C and SPI buses, for the control
// channel: what went out and came back, with the flags and clock of each.
// The last BUS_TRACE_RECORDS transfers are kept; bytes beyond
// BUS_TRACE_MAX_BYTES per direction are counted but not kept.
#pragma once

#include <cstddef>
#include <cstdint>

#define BUS_TRACE_RECORDS 1024
#define BUS_TRACE_MAX_BYTES 512

enum bus_trace_bus {
    BUS_TRACE_I2C = 0,
    BUS_TRACE_SPI = 1,
};

struct bus_trace_record {
    uint32_t seq;         // counts from 1 since the last clear
    int64_t start_ticks;  // kernel uptime at the start
    uint8_t bus;          // bus_trace_bus
    int16_t target;       // I2C address; SPI: the selected chip-select line, -1 none
    uint32_t flags;       // I2C message flags; SPI operation word
    uint32_t frequency;   // Hz
    int32_t result;       // 0, or the driver's negative error
    uint32_t out_len, in_len;
    uint8_t out[BUS_TRACE_MAX_BYTES];
    uint8_t in[BUS_TRACE_MAX_BYTES];
};

void bus_trace_add(const struct bus_trace_record *r);
// Copies the records with seq > after (oldest first) into out, at most max;
// returns how many.
size_t bus_trace_read(uint32_t after, struct bus_trace_record *out, size_t max);
void bus_trace_clear(void);
void bus_trace_enable(bool on);
bool bus_trace_enabled(void);
