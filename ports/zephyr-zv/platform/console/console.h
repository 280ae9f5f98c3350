// The board's USB serial console channel (CDC ACM "cdc_acm_0") as a UART
// device.  The host side of the simulator plays the USB host: it hands
// received data over in packets of at most 64 bytes, as full-speed bulk
// transfers carry it, and drains what the board sends.
//
// Receive: each packet lands in the channel's 128-byte receive FIFO and the
// receive interrupt runs (interrupt context), whose callback drains the FIFO.
// A packet waits while the FIFO lacks room for it, as a USB endpoint refuses
// a packet it cannot take.
//
// Send: uart_poll_out puts the byte in a transmit ring that the host side
// drains.  When the host does not drain it, poll_out waits a bounded time
// and then drops output (as an unopened USB serial port does) until the
// host has caught up again, so the board never stops for good.
#pragma once

#include <cstddef>
#include <cstdint>

struct device;

// The console channel's device.
const struct device *console_device(void);

// Host side ---------------------------------------------------------------

#define CONSOLE_PACKET_SIZE (64)

// Delivers one packet (n <= CONSOLE_PACKET_SIZE) and runs the receive
// interrupt.  Waits while the receive FIFO has no room for it.
void console_host_receive(const uint8_t *data, size_t n);
// Takes up to max bytes of output, waiting up to timeout_ms (-1: for ever)
// for some; 0 when none came (or the channel was closed).
size_t console_host_take_output(uint8_t *buf, size_t max, int timeout_ms);
// Waits (bounded) until every byte of output has been taken.
void console_host_drain_output(int timeout_ms);
// Output a host reader has not taken within this time is dropped.
#define CONSOLE_TX_STALL_MS (1000)
// The host's input has ended (a pipe closed): nothing more will arrive.
void console_host_end_of_input(void);
// True after console_host_end_of_input, once the FIFO is empty.
bool console_input_ended(void);
