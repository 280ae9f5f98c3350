// The SD card protocol in SPI mode: initialisation, CSD, single and
// multi-block transfers.  Every operation takes the bus for itself (with the
// card as the lock's owner) and gives it back before returning; only an
// open multi-block write outlives a call, as card state.
#include "shared-module/sdcardio/SDCard.h"
#include "py/gc.h"
#include "py/runtime.h"
#include "supervisor/shared/tick.h"

#include <cstring>

// Each transfer follows one path: take the lock, set up the bus and select the card, send commands
// through cmd(), then deselect and unlock. cmd() frames a command, waits for its R1 reply and
// optionally reads what follows, with wait_for() polling under a deadline. A write leaves its
// multi-block command open so that the next write at next_block can carry on; cmd() closes it
// before sending anything else, and sync closes it on request. The low-level helpers expect the
// bus locked and the card selected. Failures travel as negative errno values, and only
// construction raises.
#define CMD_TIMEOUT_MS 500
#define READY_TIMEOUT_MS 300
#define LOCK_TIMEOUT_MS 250
#define INIT_BAUDRATE 250000

#define TOKEN_DATA 0xfe
#define TOKEN_MULTI_WRITE 0xfc
#define TOKEN_STOP_TRAN 0xfd

// Bytes clocked out while reading: the card reads 0xff as "nothing".
static const uint8_t *ones(void) {
    static uint8_t buf[512];
    static bool made;
    // Filled on first use. Its 512 bytes are the reason spi_read() works in pieces of at most 512.
    if (!made) {
        memset(buf, 0xff, sizeof(buf));
        made = true;
    }
    return buf;
}

static bool spi_read(sdcardio_sdcard_obj_t *self, uint8_t *buf, size_t len) {
    while (len > 0) {
        size_t n = len < 512 ? len : 512;
        if (!common_hal_busio_spi_transfer(self->bus, ones(), buf, n)) {
            return false;
        }
        buf += n;
        len -= n;
    }
    return true;
}

static bool spi_write(sdcardio_sdcard_obj_t *self, const uint8_t *buf, size_t len) {
    return common_hal_busio_spi_write(self->bus, buf, len);
}

// On success the caller holds the lock with chip select low and must finish with
// extraclock_and_unlock_bus(). On false nothing is held, so the caller just returns.
static bool lock_and_configure_bus(sdcardio_sdcard_obj_t *self) {
    if (self->bus == nullptr) {
        return false;
    }
    if (!common_hal_busio_spi_wait_for_lock(self->bus, self, LOCK_TIMEOUT_MS)) {
        return false;
    }
    if (!gc_alloc_possible() && !self->persistent_mount) {
        // No program runs: a card made by Python is not used now.
        common_hal_busio_spi_unlock_owner(self->bus, self);
        return false;
    }
    // Set on each acquisition, since another user of the bus may have left other settings. This is
    // also how a changed baudrate takes effect.
    common_hal_busio_spi_configure(self->bus, (uint32_t)self->baudrate, 0, 0, 8);
    common_hal_digitalio_digitalinout_set_value(&self->cs, false);
    return true;
}

// Deselects first, then clocks one more byte, because a card lets go of its data line only after
// further clocks. The lock is held until that is done, so the next owner finds the line free.
static void extraclock_and_unlock_bus(sdcardio_sdcard_obj_t *self) {
    common_hal_digitalio_digitalinout_set_value(&self->cs, true);
    uint8_t b = 0xff;
    spi_write(self, &b, 1);
    common_hal_busio_spi_unlock_owner(self->bus, self);
}

// Reads bytes until done(byte) or timeout_ms; the byte that ended it in *out.
template <typename F>
static bool wait_for(sdcardio_sdcard_obj_t *self, uint32_t timeout_ms, F &&done, uint8_t *out) {
    // At least one byte is read even with no time left. A bus error and a timeout both give false,
    // and *out is then untouched.
    uint64_t deadline = supervisor_ticks_ms64() + timeout_ms;
    do {
        uint8_t b;
        if (!spi_read(self, &b, 1)) {
            return false;
        }
        if (done(b)) {
            if (out != nullptr) {
                *out = b;
            }
            return true;
        }
    } while (supervisor_ticks_ms64() <= deadline);
    return false;
}

static bool wait_for_ready(sdcardio_sdcard_obj_t *self) {
    return wait_for(self, READY_TIMEOUT_MS, [](uint8_t b) { return b == 0xff; }, nullptr);
}

static bool wait_for_response(sdcardio_sdcard_obj_t *self, uint8_t value) {
    return wait_for(self, CMD_TIMEOUT_MS, [value](uint8_t b) { return b == value; }, nullptr);
}

// Any nonzero byte ends the wait, since the release can fall in the middle of a byte, giving 0x0f
// for instance.
static bool wait_while_busy(sdcardio_sdcard_obj_t *self) {
    return wait_for(self, CMD_TIMEOUT_MS, [](uint8_t b) { return b != 0; }, nullptr);
}

// Bitwise CRC-7 with the top bit first, held in eight bits and masked to seven at the end. The
// bytes 40 00 00 00 00 give 0x4a, which cmd() sends as 0x95.
static uint8_t crc7(const uint8_t *data, size_t n) {
    uint8_t crc = 0;
    for (size_t i = 0; i < n; i++) {
        uint8_t d = data[i];
        for (int b = 0; b < 8; b++) {
            crc <<= 1;
            if (((d & 0x80) ^ (crc & 0x80)) != 0) {
                crc ^= 0x09;
            }
            d <<= 1;
        }
    }
    return crc & 0x7f;
}

// Clears the flag before sending, so a stop that fails is not sent again by the next cmd(). The
// byte after the token gives the card time to show busy.
static int exit_cmd25(sdcardio_sdcard_obj_t *self) {
    self->in_cmd25 = false;
    uint8_t stop[2] = {TOKEN_STOP_TRAN, 0xff};
    if (!spi_write(self, stop, 2)) {
        return -PX_EIO;
    }
    // The card goes busy while it finishes the last block.
    if (!wait_for_response(self, 0x00)) {
        return -PX_EIO;
    }
    return 0;
}

// Sends a command; returns R1 (0..0x7f) or a negative errno.
static int cmd(sdcardio_sdcard_obj_t *self, int command, uint32_t arg, uint8_t *response, size_t response_len,
    bool data_block, bool wait) {
    if (self->in_cmd25) {
        int rc = exit_cmd25(self);
        if (rc < 0) {
            return rc;
        }
    }
    uint8_t frame[6] = {
        (uint8_t)(0x40 | command), (uint8_t)(arg >> 24), (uint8_t)(arg >> 16), (uint8_t)(arg >> 8), (uint8_t)arg, 0,
    };
    frame[5] = (uint8_t)(crc7(frame, 5) << 1 | 1);
    // Command 12 passes wait as false because it interrupts a running data stream, where 0xff need
    // not appear.
    if (wait && !wait_for_ready(self)) {
        return -PX_ETIMEDOUT;
    }
    if (!spi_write(self, frame, sizeof(frame))) {
        return -PX_EIO;
    }
    uint8_t r1;
    // R1 has its top bit clear and filler bytes have it set, so ff ff 01 yields 1.
    if (!wait_for(self, CMD_TIMEOUT_MS, [](uint8_t b) { return (b & 0x80) == 0; }, &r1)) {
        return -PX_EIO;
    }
    if (response != nullptr) {
        // A data block is preceded by a start token and followed by two CRC bytes, which are read
        // off the line and dropped. Without data_block the response bytes come right after R1.
        if (data_block && !wait_for_response(self, TOKEN_DATA)) {
            return -PX_EIO;
        }
        if (!spi_read(self, response, response_len)) {
            return -PX_EIO;
        }
        if (data_block) {
            uint8_t crc[2];
            if (!spi_read(self, crc, 2)) {
                return -PX_EIO;
            }
        }
    }
    return r1;
}

// The raise does not return, so the bus and the pin are given back first; the null bus marks the
// card as deinitialised.
static void init_fail(sdcardio_sdcard_obj_t *self, px_rom_error_text_t reason) {
    extraclock_and_unlock_bus(self);
    common_hal_digitalio_digitalinout_deinit(&self->cs);
    self->bus = nullptr;
    px_raise_OSError_msg(reason);
}

// Capacity from the CSD in 512-byte blocks, or 0 for a format this driver
// does not know.  Version 2 states (C_SIZE + 1) units of 512 KiB with a
// 22-bit C_SIZE; the whole field is used, so cards past 32 GB read right.
static uint64_t csd_sectors(const uint8_t *csd) {
    if (csd[0] & 0x80) {
        return 0;
    }
    if ((csd[0] & 0xc0) == 0x40) {
        uint32_t c_size = (uint32_t)(csd[7] & 0x3f) << 16 | (uint32_t)csd[8] << 8 | csd[9];
        return ((uint64_t)c_size + 1) * 1024;
    }
    // Version 1: a block length code of 9, C_SIZE 4095 and multiplier 7 give 1 * 512 * 4096 =
    // 2097152 blocks, or 1 GiB. A length below 512 yields 0 and so is rejected as unsupported.
    uint32_t block_length = 1u << (csd[5] & 0x0f);
    uint32_t c_size = (uint32_t)(csd[6] & 0x03) << 10 | (uint32_t)csd[7] << 2 | csd[8] >> 6;
    uint32_t mult = (uint32_t)(csd[9] & 0x03) << 1 | csd[10] >> 7;
    return (uint64_t)(block_length / 512) * (1ull << (mult + 2)) * (c_size + 1);
}

void common_hal_sdcardio_sdcard_construct(sdcardio_sdcard_obj_t *self, busio_spi_obj_t *bus,
    const mcu_pin_obj_t *cs, int baudrate) {
    self->bus = bus;
    self->persistent_mount = false;
    self->in_cmd25 = false;
    self->finalised = false;
    self->next_block = 0;
    common_hal_digitalio_digitalinout_construct(&self->cs, cs);
    common_hal_digitalio_digitalinout_switch_to_output(&self->cs, true, DRIVE_MODE_PUSH_PULL);
    self->cdv = 512;
    self->sectors = 0;
    // The card is set up at the slow rate; the caller's rate is stored only at the end and applies
    // from the next lock.
    self->baudrate = INIT_BAUDRATE;
    if (!lock_and_configure_bus(self)) {
        common_hal_digitalio_digitalinout_deinit(&self->cs);
        self->bus = nullptr;
        px_raise_OSError(PX_EAGAIN);
    }
    // 80 clocks with the card deselected bring it into SPI mode.
    common_hal_digitalio_digitalinout_set_value(&self->cs, true);
    spi_write(self, ones(), 10);
    common_hal_digitalio_digitalinout_set_value(&self->cs, false);

    bool idle = false;
    for (int i = 0; i < 5 && !idle; i++) {
        wait_for_ready(self);
        idle = cmd(self, 0, 0, nullptr, 0, false, false) == 1;
    }
    if (!idle) {
        init_fail(self, PX_ERROR_TEXT("no SD card"));
    }

    uint8_t ocr[4];
    int r1 = cmd(self, 8, 0x1aa, ocr, 4, false, true);
    // R1 is a set of bits: 1 is idle alone, 5 is idle plus illegal command, which is how an older
    // card answers command 8.
    if (r1 == 1) {
        // A version-2 card.
        bool ready = false;
        uint64_t deadline = supervisor_ticks_ms64() + CMD_TIMEOUT_MS;
        while (!ready && supervisor_ticks_ms64() <= deadline) {
            k_msleep(50);  // no raising here: the bus is held
            cmd(self, 58, 0, ocr, 4, false, true);
            cmd(self, 55, 0, nullptr, 0, false, true);
            ready = cmd(self, 41, 0x40000000, nullptr, 0, false, true) == 0;
        }
        if (!ready) {
            init_fail(self, PX_ERROR_TEXT("timeout waiting for v2 card"));
        }
        if (cmd(self, 58, 0, ocr, 4, false, true) == 0 && (ocr[0] & 0x40)) {
            self->cdv = 1;  // high capacity: addressed by block
        }
    } else if (r1 == 5) {
        // A version-1 card.
        bool ready = false;
        uint64_t deadline = supervisor_ticks_ms64() + CMD_TIMEOUT_MS;
        while (!ready && supervisor_ticks_ms64() <= deadline) {
            ready = cmd(self, 41, 0, nullptr, 0, false, true) == 0;
        }
        if (!ready) {
            init_fail(self, PX_ERROR_TEXT("timeout waiting for v1 card"));
        }
    } else {
        init_fail(self, PX_ERROR_TEXT("couldn't determine SD card version"));
    }

    uint8_t csd[16];
    if (cmd(self, 9, 0, csd, sizeof(csd), true, true) != 0) {
        init_fail(self, PX_ERROR_TEXT("can't read CSD"));
    }
    uint64_t sectors = csd_sectors(csd);
    // The largest C_SIZE, 0x3fffff, gives 2^32 blocks, one more than the 32-bit count can hold.
    if (sectors == 0 || sectors > UINT32_MAX) {
        init_fail(self, PX_ERROR_TEXT("SD card CSD format not supported"));
    }
    self->sectors = (uint32_t)sectors;
    if (cmd(self, 16, 512, nullptr, 0, false, true) != 0) {
        init_fail(self, PX_ERROR_TEXT("can't set 512 block size"));
    }
    extraclock_and_unlock_bus(self);
    self->baudrate = baudrate;
}

bool common_hal_sdcardio_sdcard_deinited(sdcardio_sdcard_obj_t *self) {
    return self->bus == nullptr;
}

void common_hal_sdcardio_sdcard_deinit(sdcardio_sdcard_obj_t *self) {
    if (self->bus == nullptr) {
        return;
    }
    common_hal_sdcardio_sdcard_sync(self);
    self->bus = nullptr;
    common_hal_digitalio_digitalinout_deinit(&self->cs);
}

uint32_t common_hal_sdcardio_sdcard_get_blockcount(sdcardio_sdcard_obj_t *self) {
    return self->sectors;
}

bool common_hal_sdcardio_sdcard_range_ok(sdcardio_sdcard_obj_t *self, uint64_t start_block, uint64_t nblocks) {
    // Subtracting instead of adding keeps the test free of overflow. With 100 sectors, start 90
    // takes 10 blocks but not 11, and start 100 is refused even for 0 blocks.
    return start_block < self->sectors && nblocks <= self->sectors - start_block;
}

// The command argument of a block: block-addressed cards take its number,
// byte-addressed ones its offset.  Callers checked the block lies on the
// card, so the product fits the 32-bit argument (byte-addressed cards hold
// at most 4 GB).
static uint32_t block_address(sdcardio_sdcard_obj_t *self, uint32_t block) {
    return (uint32_t)((uint64_t)block * (uint64_t)self->cdv);
}

int common_hal_sdcardio_sdcard_readblocks(sdcardio_sdcard_obj_t *self, uint32_t start_block, uint8_t *buf,
    uint32_t nblocks) {
    if (!common_hal_sdcardio_sdcard_range_ok(self, start_block, nblocks)) {
        return -PX_EIO;
    }
    if (!lock_and_configure_bus(self)) {
        return -PX_ETIMEDOUT;
    }
    int rc;
    if (nblocks == 1) {
        rc = cmd(self, 17, block_address(self, start_block), buf, 512, true, true);
        rc = rc == 0 ? 0 : rc < 0 ? rc : -PX_EIO;
    } else {
        int r = cmd(self, 18, block_address(self, start_block), nullptr, 0, false, true);
        bool blocks_ok = true;
        if (r == 0) {
            for (uint32_t i = 0; i < nblocks && blocks_ok; i++) {
                uint8_t crc[2];
                blocks_ok = wait_for_response(self, TOKEN_DATA) && spi_read(self, buf + (size_t)i * 512, 512) &&
                            spi_read(self, crc, 2);
            }
        }
        // Sent whatever happened before, so that a failed read does not leave the card streaming.
        int stop = cmd(self, 12, 0, nullptr, 0, false, false);
        // A nonzero reply can be a leftover byte of the stream, so reading goes on until 0. A byte
        // with the top bit set or a bus error leaves stop positive, which ends in EIO.
        while (stop > 0) {
            uint8_t b;
            if (!spi_read(self, &b, 1) || (b & 0x80)) {
                break;
            }
            stop = b;
        }
        if (r != 0) {
            rc = r < 0 ? r : -PX_EIO;
        } else if (!blocks_ok) {
            rc = -PX_EIO;
        } else {
            rc = stop == 0 ? 0 : stop < 0 ? stop : -PX_EIO;
        }
    }
    extraclock_and_unlock_bus(self);
    return rc;
}

int common_hal_sdcardio_sdcard_writeblocks(sdcardio_sdcard_obj_t *self, uint32_t start_block, const uint8_t *buf,
    uint32_t nblocks) {
    if (!common_hal_sdcardio_sdcard_range_ok(self, start_block, nblocks)) {
        return -PX_EIO;
    }
    if (!lock_and_configure_bus(self)) {
        return -PX_ETIMEDOUT;
    }
    int rc = 0;
    // A write of 8 blocks at 100 leaves next_block at 108, so a write at 108 continues without a
    // command. One at 200 makes cmd() close the open write and start another.
    if (!self->in_cmd25 || start_block != self->next_block) {
        rc = cmd(self, 25, block_address(self, start_block), nullptr, 0, false, true);
        if (rc != 0) {
            extraclock_and_unlock_bus(self);
            return rc < 0 ? rc : -PX_EIO;
        }
        self->in_cmd25 = true;
    }
    for (uint32_t i = 0; i < nblocks && rc == 0; i++) {
        self->next_block = start_block + i;
        if (!wait_for_ready(self)) {
            rc = -PX_ETIMEDOUT;
            break;
        }
        static const uint8_t token = TOKEN_MULTI_WRITE;
        static const uint8_t crc[2] = {0xff, 0xff};
        if (!spi_write(self, &token, 1) || !spi_write(self, buf + (size_t)i * 512, 512) || !spi_write(self, crc, 2)) {
            rc = -PX_EIO;
            break;
        }
        uint8_t response = 0;
        // Data responses have bit 4 clear and bit 0 set: 0xe5 is 0x05 under the mask, accepted,
        // while 0xeb is 0x0b, a refusal. An idle 0xff is skipped.
        bool got = wait_for(self, CMD_TIMEOUT_MS, [](uint8_t b) { return (b & 0x11) == 0x01; }, &response);
        if (got && (response & 0x1f) != 0x05) {
            rc = -PX_EIO;
            break;
        }
        if (!wait_while_busy(self)) {
            rc = -PX_EIO;
            break;
        }
    }
    if (rc == 0) {
        self->next_block = start_block + nblocks;
        if (self->finalised) {
            rc = exit_cmd25(self);
        }
    } else {
        self->in_cmd25 = false;
    }
    extraclock_and_unlock_bus(self);
    return rc;
}

void common_hal_sdcardio_sdcard_finalise(sdcardio_sdcard_obj_t *self) {
    if (self->bus == nullptr) {
        return;
    }
    common_hal_sdcardio_sdcard_sync(self);
    self->finalised = true;
}

int common_hal_sdcardio_sdcard_sync(sdcardio_sdcard_obj_t *self) {
    if (!lock_and_configure_bus(self)) {
        return -PX_ETIMEDOUT;
    }
    int rc = 0;
    // With no write open this only takes and releases the bus. After deinit the lock step fails,
    // so the result is a timeout error.
    if (self->in_cmd25) {
        rc = exit_cmd25(self);
    }
    extraclock_and_unlock_bus(self);
    return rc;
}
