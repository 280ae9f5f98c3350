// Large images: block offsets need 64-bit file offsets even in a 32-bit build.
#define _FILE_OFFSET_BITS 64
#include "ports/zephyr-zv/platform/devices/sdcard_model.h"
#include "ports/zephyr-zv/platform/devices/spi_model.h"
#include "ports/zephyr-zv/platform/kernel/kernel.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

#define R1_IDLE 0x01
#define R1_ILLEGAL 0x04
#define R1_CRC 0x08
#define R1_ADDRESS 0x20
#define R1_PARAMETER 0x40

#define OUT_QUEUE 1100  // a whole data block with its token, CRC and gaps

enum phase_t {
    PHASE_COMMAND,     // collecting a command
    PHASE_READ_MULTI,  // sending blocks until CMD12
    PHASE_WRITE_WAIT,  // waiting for a data token
    PHASE_WRITE_DATA,  // receiving 512 bytes and the CRC
};

}  // namespace

struct sdcard_model {
    int fd;
    int kind;
    uint64_t blocks;
    uint8_t csd[16];
    bool idle;
    bool app_cmd;
    bool present;
    bool held_busy;
    int64_t init_started;   // uptime ticks of the first (A)CMD41, -1 none
    int64_t busy_until;     // uptime ticks
    int busy_bytes;         // busy bytes still owed, whatever the time
    uint32_t write_busy_us, init_us;
    // command collection
    uint8_t cmd[6];
    int cmd_len;
    // what the card says next
    uint8_t out[OUT_QUEUE];
    int out_head, out_len;
    phase_t phase;
    bool multi_write;
    uint64_t next_block;   // of a multi-block read or write
    uint8_t block[514];
    int block_len;
    struct sdcard_model_stats stats;
};

namespace {

uint8_t crc7(const uint8_t *data, size_t n) {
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

uint16_t crc16(const uint8_t *data, size_t n) {
    uint16_t crc = 0;
    for (size_t i = 0; i < n; i++) {
        crc ^= (uint16_t)data[i] << 8;
        for (int b = 0; b < 8; b++) {
            crc = (crc & 0x8000) ? (uint16_t)((crc << 1) ^ 0x1021) : (uint16_t)(crc << 1);
        }
    }
    return crc;
}

void push(sdcard_model *c, uint8_t b) {
    if (c->out_len < OUT_QUEUE) {
        c->out[(c->out_head + c->out_len) % OUT_QUEUE] = b;
        c->out_len++;
    }
}

void clear_out(sdcard_model *c) {
    c->out_head = 0;
    c->out_len = 0;
}

bool busy_now(const sdcard_model *c) {
    return c->held_busy || c->busy_bytes > 0 || k_uptime_ticks() < c->busy_until;
}

// A card is busy for its programming time, and for at least two bytes
// however slowly the host clocks them (a slow host must still see it).
void start_busy(sdcard_model *c, int64_t extra_ticks) {
    c->busy_until = k_uptime_ticks() + ((int64_t)c->write_busy_us * K_TICKS_PER_SEC + 999999) / 1000000 + extra_ticks;
    c->busy_bytes = 2;
}

// The block a command's argument addresses, or false when it is out of
// range or misaligned (*r1 says which).
bool block_of(sdcard_model *c, uint32_t arg, uint64_t *block, uint8_t *r1) {
    uint64_t b;
    if (c->kind == SDCARD_SDHC) {
        b = arg;
    } else {
        if (arg % 512 != 0) {
            *r1 = R1_ADDRESS;
            return false;
        }
        b = arg / 512;
    }
    if (b >= c->blocks) {
        *r1 = R1_PARAMETER;
        return false;
    }
    *block = b;
    return true;
}

bool read_block(sdcard_model *c, uint64_t block, uint8_t *buf) {
    ssize_t n = pread(c->fd, buf, 512, (off_t)(block * 512));
    if (n < 0) {
        return false;
    }
    if (n < 512) {
        memset(buf + n, 0, 512 - (size_t)n);
    }
    c->stats.blocks_read++;
    return true;
}

void queue_block(sdcard_model *c, uint64_t block) {
    uint8_t data[512];
    push(c, 0xff);  // access time before the token
    if (!read_block(c, block, data)) {
        push(c, 0x08);  // data error token: card ECC failed
        return;
    }
    push(c, 0xfe);
    for (uint8_t b : data) {
        push(c, b);
    }
    uint16_t crc = crc16(data, 512);
    push(c, (uint8_t)(crc >> 8));
    push(c, (uint8_t)crc);
}

void run_command(sdcard_model *c) {
    uint8_t index = c->cmd[0] & 0x3f;
    uint32_t arg = (uint32_t)c->cmd[1] << 24 | (uint32_t)c->cmd[2] << 16 | (uint32_t)c->cmd[3] << 8 | c->cmd[4];
    bool app = c->app_cmd;
    c->app_cmd = false;
    c->stats.commands[index]++;
    uint8_t idle = c->idle ? R1_IDLE : 0;
    push(c, 0xff);  // one byte of command response time
    if ((index == 0 || index == 8) && crc7(c->cmd, 5) != (c->cmd[5] >> 1)) {
        push(c, (uint8_t)(idle | R1_CRC));
        return;
    }
    uint8_t r1 = 0;
    uint64_t block = 0;
    switch (index) {
        case 0:
            c->idle = true;
            c->init_started = -1;
            push(c, R1_IDLE);
            return;
        case 8:
            if (c->kind == SDCARD_SDSC_V1) {
                push(c, (uint8_t)(idle | R1_ILLEGAL));
                return;
            }
            push(c, idle);
            push(c, 0x00);
            push(c, 0x00);
            push(c, (uint8_t)((arg >> 8) & 0x0f) == 1 ? 0x01 : 0x00);  // 2.7-3.6 V accepted
            push(c, (uint8_t)arg);                                    // the check pattern back
            return;
        case 55:
            c->app_cmd = true;
            push(c, idle);
            return;
        case 41: {
            if (!app && c->kind != SDCARD_SDSC_V1) {
                push(c, (uint8_t)(idle | R1_ILLEGAL));
                return;
            }
            if (c->init_started < 0) {
                c->init_started = k_uptime_ticks();
            }
            bool hcs = (arg & 0x40000000) != 0;
            bool done = k_uptime_ticks() - c->init_started >= (int64_t)c->init_us * K_TICKS_PER_SEC / 1000000;
            // A high-capacity card never leaves idle for a host that does
            // not say it supports high capacity.
            if (done && (c->kind != SDCARD_SDHC || hcs)) {
                c->idle = false;
            }
            push(c, c->idle ? R1_IDLE : 0);
            return;
        }
        case 58: {
            bool ready = !c->idle;
            uint8_t top = (uint8_t)((ready ? 0x80 : 0) | (ready && c->kind == SDCARD_SDHC ? 0x40 : 0));
            push(c, idle);
            push(c, top);
            push(c, 0xff);
            push(c, 0x80);
            push(c, 0x00);
            return;
        }
        default:
            break;
    }
    if (c->idle) {
        push(c, (uint8_t)(R1_IDLE | R1_ILLEGAL));  // only initialisation commands while idle
        return;
    }
    switch (index) {
        case 9: {
            push(c, 0);
            push(c, 0xff);
            push(c, 0xfe);
            for (uint8_t b : c->csd) {
                push(c, b);
            }
            uint16_t crc = crc16(c->csd, 16);
            push(c, (uint8_t)(crc >> 8));
            push(c, (uint8_t)crc);
            return;
        }
        case 12:
            // Only meaningful during a multi-block read (handled there).
            push(c, 0);
            return;
        case 16:
            push(c, (c->kind == SDCARD_SDHC || arg == 512) ? 0 : R1_PARAMETER);
            return;
        case 17:
        case 18:
            if (!block_of(c, arg, &block, &r1)) {
                push(c, r1);
                return;
            }
            push(c, 0);
            queue_block(c, block);
            if (index == 18) {
                c->phase = PHASE_READ_MULTI;
                c->next_block = block + 1;
            }
            return;
        case 24:
        case 25:
            if (!block_of(c, arg, &block, &r1)) {
                push(c, r1);
                return;
            }
            push(c, 0);
            c->phase = PHASE_WRITE_WAIT;
            c->multi_write = index == 25;
            c->next_block = block;
            return;
        default:
            push(c, R1_ILLEGAL);
            return;
    }
}

void write_received_block(sdcard_model *c) {
    bool ok = c->next_block < c->blocks &&
              pwrite(c->fd, c->block, 512, (off_t)(c->next_block * 512)) == 512;
    push(c, 0xff);
    push(c, ok ? 0x05 : 0x0d);  // data accepted / write error
    start_busy(c, 0);
    if (ok) {
        c->stats.blocks_written++;
        c->next_block++;
    }
    if (!ok || !c->multi_write) {
        c->phase = PHASE_COMMAND;
    } else {
        c->phase = PHASE_WRITE_WAIT;
    }
}

uint8_t sd_exchange(void *ctx, uint8_t mosi) {
    sdcard_model *c = (sdcard_model *)ctx;
    if (!c->present) {
        return 0xff;
    }
    // What the card says on this byte: a queued answer, else busy (low)
    // or idle (high).
    uint8_t miso;
    bool busy = busy_now(c);
    if (c->out_len > 0 && !c->held_busy) {
        miso = c->out[c->out_head];
        c->out_head = (c->out_head + 1) % OUT_QUEUE;
        c->out_len--;
        if (busy && c->out_len == 0) {
            // the data response went out; the busy time follows it
        }
    } else {
        miso = busy ? 0x00 : 0xff;
        if (busy && c->busy_bytes > 0) {
            c->busy_bytes--;
        }
    }

    switch (c->phase) {
        case PHASE_WRITE_WAIT:
            if (busy || c->out_len > 0) {
                break;
            }
            if (mosi == 0xfe && !c->multi_write) {
                c->phase = PHASE_WRITE_DATA;
                c->block_len = 0;
            } else if (mosi == 0xfc && c->multi_write) {
                c->phase = PHASE_WRITE_DATA;
                c->block_len = 0;
            } else if (mosi == 0xfd && c->multi_write) {
                // stop token: one byte, then busy while it finishes
                push(c, 0xff);
                start_busy(c, 1);
                c->phase = PHASE_COMMAND;
            } else if ((mosi & 0xc0) == 0x40) {
                // a command instead of data ends the write
                c->phase = PHASE_COMMAND;
                c->cmd_len = 0;
                goto command;
            }
            break;
        case PHASE_WRITE_DATA:
            c->block[c->block_len++] = mosi;
            if (c->block_len == 514) {
                write_received_block(c);
            }
            break;
        case PHASE_READ_MULTI:
            // Keep the blocks coming; watch for CMD12.
            if (c->cmd_len > 0 || (mosi & 0xc0) == 0x40) {
                c->cmd[c->cmd_len++] = mosi;
                if (c->cmd_len == 6) {
                    c->cmd_len = 0;
                    if ((c->cmd[0] & 0x3f) == 12) {
                        c->stats.commands[12]++;
                        c->phase = PHASE_COMMAND;
                        clear_out(c);
                        push(c, 0xff);  // stuff byte
                        push(c, 0x00);
                        return miso;
                    }
                }
            }
            if (c->out_len == 0) {
                if (c->next_block < c->blocks) {
                    queue_block(c, c->next_block++);
                } else {
                    push(c, 0x08);  // out of range error token
                    c->phase = PHASE_COMMAND;
                }
            }
            break;
        case PHASE_COMMAND:
        command:
            if (c->cmd_len > 0 || (mosi & 0xc0) == 0x40) {
                c->cmd[c->cmd_len++] = mosi;
                if (c->cmd_len == 6) {
                    c->cmd_len = 0;
                    clear_out(c);
                    if (!busy) {
                        run_command(c);
                    }
                }
            }
            break;
    }
    return miso;
}

void sd_deselect(void *ctx) {
    sdcard_model *c = (sdcard_model *)ctx;
    // Deselecting drops a half-received command and any answer not yet
    // read; a write or multi-block read in progress stays where it is.
    c->cmd_len = 0;
    if (c->phase == PHASE_COMMAND) {
        clear_out(c);
    }
}

const spi_model_target_ops sd_ops = {sd_exchange, sd_deselect};

void put_bits(uint8_t *csd, unsigned start, unsigned width, uint32_t value) {
    // CSD bits are numbered 127 (first byte's top bit) down to 0.
    for (unsigned i = 0; i < width; i++) {
        unsigned bit = start + i;
        unsigned byte = 15 - bit / 8;
        uint8_t mask = (uint8_t)(1u << (bit % 8));
        if ((value >> i) & 1) {
            csd[byte] |= mask;
        } else {
            csd[byte] &= (uint8_t)~mask;
        }
    }
}

// Builds the CSD and returns the capacity it states in 512-byte blocks (the
// image rounded down to what the CSD can say), or 0 when it cannot.
uint64_t build_csd(uint8_t *csd, int kind, uint64_t image_blocks) {
    memset(csd, 0, 16);
    put_bits(csd, 0, 1, 1);              // always 1
    put_bits(csd, 96, 8, 0x32);          // TRAN_SPEED: 25 MHz
    put_bits(csd, 84, 12, 0x5b5);        // CCC
    if (kind == SDCARD_SDHC) {
        put_bits(csd, 126, 2, 1);        // CSD version 2
        put_bits(csd, 80, 4, 9);         // READ_BL_LEN 512
        uint64_t units = image_blocks / 1024;  // 512 KiB each
        if (units == 0 || units > (1u << 22)) {
            return 0;
        }
        put_bits(csd, 48, 22, (uint32_t)(units - 1));
        put_bits(csd, 22, 4, 9);         // WRITE_BL_LEN
        return units * 1024;
    }
    // version 1: blocks = (C_SIZE + 1) * 2^(C_SIZE_MULT + 2) * (BL_LEN / 512)
    for (unsigned bl_len = 9; bl_len <= 10; bl_len++) {
        for (int mult = 7; mult >= 0; mult--) {
            uint64_t unit = (1ull << (mult + 2)) << (bl_len - 9);
            uint64_t count = image_blocks / unit;
            if (count >= 1 && count <= 4096 && (bl_len == 10 || count * unit == image_blocks || mult == 0)) {
                put_bits(csd, 80, 4, bl_len);
                put_bits(csd, 62, 12, (uint32_t)(count - 1));
                put_bits(csd, 47, 3, (uint32_t)mult);
                put_bits(csd, 22, 4, 9);
                return count * unit;
            }
        }
    }
    return 0;
}

}  // namespace

struct sdcard_model *sdcard_model_attach(unsigned cs_line, const char *image_path, int kind, const char **error) {
    int fd = open(image_path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        *error = strerror(errno);
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        *error = "not a regular file";
        return nullptr;
    }
    sdcard_model *c = new (std::nothrow) sdcard_model{};
    if (c == nullptr) {
        close(fd);
        *error = "out of memory";
        return nullptr;
    }
    c->fd = fd;
    c->kind = kind;
    c->blocks = build_csd(c->csd, kind, (uint64_t)st.st_size / 512);
    if (c->blocks == 0) {
        *error = kind == SDCARD_SDHC ? "an SDHC image must hold at least 512 KiB (and at most 2 TiB)"
                                     : "an SDSC image must hold from 2 KiB to 2 GiB";
        close(fd);
        delete c;
        return nullptr;
    }
    c->idle = true;
    c->present = true;
    c->init_started = -1;
    c->write_busy_us = 250;
    c->init_us = 1000;
    c->phase = PHASE_COMMAND;
    if (!spi_model_add_target(cs_line, false, &sd_ops, c)) {
        *error = "its chip-select line is taken (or the bus is full)";
        close(fd);
        delete c;
        return nullptr;
    }
    return c;
}

uint64_t sdcard_model_blocks(const struct sdcard_model *card) {
    return card->blocks;
}

void sdcard_model_set_busy(struct sdcard_model *card, bool busy) {
    card->held_busy = busy;
}

void sdcard_model_set_present(struct sdcard_model *card, bool present) {
    card->present = present;
    if (!present) {
        // a card put back starts from power-up
        card->idle = true;
        card->phase = PHASE_COMMAND;
        card->cmd_len = 0;
        card->init_started = -1;
        clear_out(card);
    }
}

void sdcard_model_set_timing(struct sdcard_model *card, uint32_t write_busy_us, uint32_t init_us) {
    card->write_busy_us = write_busy_us;
    card->init_us = init_us;
}

void sdcard_model_get_stats(const struct sdcard_model *card, struct sdcard_model_stats *out) {
    *out = card->stats;
}
