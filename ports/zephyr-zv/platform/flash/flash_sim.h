// The simulator's flash chip: a 2 MiB image file mapped into memory, with
// counters and fault injection for tests.  Nothing here exists on the board.
//
// Environment switches (read at the first flash operation; N counts from 1,
// the first operation of the kind being 1):
//   ZV_FLASH_IMAGE=PATH          image file when the host program chose none
//                                (neither: an in-memory chip, all erased)
//   ZV_FLASH_STRICT=1            a program that would set a bit fails
//   ZV_FLASH_FAIL_READ_AT=N      the Nth read fails (once)
//   ZV_FLASH_FAIL_PROGRAM_AT=N   the Nth program fails (once)
//   ZV_FLASH_FAIL_ERASE_AT=N     the Nth erase fails (once)
//   ZV_FLASH_FAIL_OPEN=1         opening any partition fails
//   ZV_FLASH_POWER_CUT_AT=N      the Nth operation of any kind ends the
//                                process at once (exit status 75) without
//                                being carried out; the image keeps exactly
//                                what was programmed before it.  A page
//                                rewrite the cut interrupted is completed
//                                when the drive next starts, so boot the
//                                image once (zorvant --flash IMAGE -c pass)
//                                before host tools check it
#pragma once

#include <cstdint>
#include <cstdio>

#define FLASH_SIM_SIZE (2u * 1024u * 1024u)
#define FLASH_SIM_PAGE_SIZE 4096u
#define FLASH_SIM_PAGES (FLASH_SIM_SIZE / FLASH_SIM_PAGE_SIZE)
#define FLASH_SIM_ROW_SIZE 512u
#define FLASH_SIM_POWER_CUT_EXIT 75

enum flash_sim_op_t {
    FLASH_SIM_READ = 0,
    FLASH_SIM_PROGRAM = 1,
    FLASH_SIM_ERASE = 2,
};

struct flash_sim_stats_t {
    uint64_t ops[3];                  // by flash_sim_op_t
    uint64_t bytes_read, bytes_programmed;
    uint64_t bit_set_attempts;        // programs that would have set a bit
    uint64_t reprograms;              // 512-byte rows programmed twice without an erase
    uint64_t failures;                // operations that failed by injection or rule
    uint32_t page_erases[FLASH_SIM_PAGES];
    uint32_t page_programs[FLASH_SIM_PAGES];
};

// Uses path as the image (created all 0xFF when missing); before the first
// operation only (naming the image in use again is fine).  False if it
// cannot be opened or mapped, or another image is in use.
bool flash_sim_set_image(const char *path);
// The image file in use; null while none is (or the chip is in memory).
const char *flash_sim_image_path(void);
// Counters since start (or the last reset).
const flash_sim_stats_t *flash_sim_stats(void);
void flash_sim_reset_stats(void);
// Test controls, like the environment switches: fail the nth (from 1)
// operation of a kind counted from now (0: none).
void flash_sim_fail_at(flash_sim_op_t op, uint64_t n);
void flash_sim_set_fail_open(bool fail);
void flash_sim_set_strict(bool strict);
// 0 disables; counted from now.
void flash_sim_power_cut_at(uint64_t n);
// Direct access to the chip's bytes (device offsets) for tests and tools.
uint8_t *flash_sim_memory(void);
// Brings the chip back to all 0xFF, the counters to zero and the fault
// switches off (tests start from a clean chip).
void flash_sim_reset_chip(void);
void flash_sim_print_stats(FILE *f);
// Reads the environment switches again (tests), counting from now.
void flash_sim_configure_from_env(void);
