// The parts a board description file (--devices FILE.toml) attaches to the
// simulated board, by name, for the control channel.  Host code.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ports/zephyr-zv/platform/devices/parts.h"

struct i2c_model_target;

namespace zvdev {

struct button_t {
    std::string name;
    part_button part;
};

struct led_t {
    std::string name;
    part_led part;
};

struct encoder_t {
    std::string name;
    part_encoder part;
    int transitions_per_detent = 4;
};

struct i2c_device_t {
    std::string name;
    uint8_t address;
    i2c_model_target *target;
};

struct spi_device_t {
    std::string name;
    unsigned cs_line;
    std::string kind;  // "sdcard" or "spi"
    void *model;       // sdcard_model for cards
    std::string image;
    std::string card_type;
};

struct board_t {
    std::string file;  // the description's path
    std::vector<std::unique_ptr<button_t>> buttons;
    std::vector<std::unique_ptr<led_t>> leds;
    std::vector<std::unique_ptr<encoder_t>> encoders;
    std::vector<std::unique_ptr<i2c_device_t>> i2c_devices;
    std::vector<std::unique_ptr<spi_device_t>> spi_devices;
    std::string uart_mode;   // "", "loopback" or "pty"
    std::string uart_path;   // the pseudo-terminal, when pty
    std::string data_mode;   // the USB data channel: "", "loopback" or "pty"
    std::string data_path;
};

board_t &board(void);

// A board pin name ("GP15", "LED", "A0", "GP26_A0", "P_07") or a line
// number ("7"); -1 when unknown.
int line_of(const std::string &name);
// The board name of a line ("GP15", "LED", "GP26_A0"; "P_23" for lines
// without one).
std::string name_of_line(unsigned line);

// Reads the description and attaches its parts; throws std::runtime_error
// with a message naming the file and the problem.
void load(const std::string &path);

}  // namespace zvdev
