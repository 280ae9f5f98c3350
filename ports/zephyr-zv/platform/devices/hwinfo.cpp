// The RP2040 has no id of its own: its id is the 64-bit unique id of the
// flash chip beside it.  The simulated board answers with a fixed one.
#include "ports/zephyr-zv/platform/devices/hwinfo.h"

#include <cstring>

static const uint8_t flash_unique_id[8] = {0xe6, 0x61, 0x38, 0x52, 0x83, 0x4b, 0x2d, 0x2a};

ssize_t hwinfo_get_device_id(uint8_t *buffer, size_t length) {
    size_t n = length < sizeof(flash_unique_id) ? length : sizeof(flash_unique_id);
    memcpy(buffer, flash_unique_id, n);
    return (ssize_t)n;
}
