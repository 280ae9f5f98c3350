// The RTOS's hardware-information service: the chip's unique device id.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// Copies up to length bytes of the device id into buffer; returns the number
// of bytes copied or a negative error number.
ssize_t hwinfo_get_device_id(uint8_t *buffer, size_t length);
