// Flash wear of the internal drive: erases per 4 KiB written for sequential
// writes of 256 KiB in 512-byte and 4 KiB chunks (the physical limit is one
// erase per 4 KiB page), the host speed of writing and reading it back, and
// the erases for 200 small files created and deleted.  Runs the FAT layer
// over the internal flash block device on the flash stand-in (in memory).
//
//   build/bench/flash_erases
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ports/zephyr-zv/platform/fatfs/ff.h"
#include "ports/zephyr-zv/platform/flash/flash_sim.h"
#include "py/runtime.h"
#include "supervisor/port.h"
#include "supervisor/shared/flash.h"

// Weak, so a strong definition of the same symbol elsewhere in the link takes precedence without a
// duplicate-symbol error.
__attribute__((weak)) px_state_ctx_t px_state_ctx;

namespace {

// The first parameter is the FAT layer's device context, unused because there is one drive. Zero
// from the block device becomes RES_OK and any other value RES_ERROR.
DRESULT dev_read(void *, BYTE *buf, LBA_t sector, UINT count) {
    return flash_read_blocks(nullptr, buf, sector, count) == 0 ? RES_OK : RES_ERROR;
}

DRESULT dev_write(void *, const BYTE *buf, LBA_t sector, UINT count) {
    return flash_write_blocks(nullptr, buf, sector, count) == 0 ? RES_OK : RES_ERROR;
}

DRESULT dev_ioctl(void *, BYTE cmd, void *buff) {
    int32_t out = 0;
    switch (cmd) {
        case CTRL_SYNC:
            // out starts at 0, so the sync counts as good unless the block device stores something
            // else there.
            flash_ioctl(nullptr, BLOCKDEV_IOCTL_SYNC, 0, &out);
            return out == 0 ? RES_OK : RES_ERROR;
        case GET_SECTOR_COUNT:
            flash_ioctl(nullptr, BLOCKDEV_IOCTL_BLOCK_COUNT, 0, &out);
            *(LBA_t *)buff = (LBA_t)out;
            return RES_OK;
        case GET_SECTOR_SIZE:
            *(WORD *)buff = 512;
            return RES_OK;
        // Counted in sectors: 8 * 512 = 4096 bytes, one flash page. The formatter uses it to align
        // the data area with the erase unit.
        case GET_BLOCK_SIZE:
            *(DWORD *)buff = 8;
            return RES_OK;
        case IOCTL_INIT:
            flash_ioctl(nullptr, BLOCKDEV_IOCTL_INIT, 0, &out);
            *(DSTATUS *)buff = 0;
            return RES_OK;
        case IOCTL_STATUS:
            *(DSTATUS *)buff = 0;
            return RES_OK;
    }
    return RES_PARERR;
}

DWORD dev_time(void) {
    // Packed FAT time: years since 1980 from bit 25, month from bit 21, day from bit 16. This is
    // 2025-01-01 00:00:00, fixed so that runs write the same metadata.
    return (DWORD)(2025 - 1980) << 25 | 1u << 21 | 1u << 16;
}

const FF_DISKIO dio = {dev_read, dev_write, dev_ioctl, dev_time, nullptr, nullptr, nullptr};

uint64_t total_erases(void) {
    uint64_t n = 0;
    for (uint32_t p = 0; p < FLASH_SIM_PAGES; p++) {
        n += flash_sim_stats()->page_erases[p];
    }
    return n;
}

// Erases of the pages where page rewrites are staged (0x170000, 64 KiB).
uint64_t journal_erases(void) {
    uint64_t n = 0;
    // The end is exclusive: pages 368 to 383, which is 16 pages of 4 KiB.
    for (uint32_t p = 0x170000 / 4096; p < 0x180000 / 4096; p++) {
        n += flash_sim_stats()->page_erases[p];
    }
    return n;
}

bool fresh_volume(FATFS *fs) {
    flash_sim_reset_chip();
    supervisor_flash_release_cache();
    supervisor_flash_init();
    memset(fs, 0, sizeof(*fs));
    // Must follow the memset, which would wipe the pointer again. f_mkfs and f_mount reach the
    // drive through it.
    fs->dio = &dio;
    fs->part = 1;
    BYTE work[512];
    MKFS_PARM opt = {FM_ANY, 0, 0, 0, 0};
    if (f_mkfs(fs, &opt, work, sizeof(work)) != FR_OK || f_mount(fs) != FR_OK) {
        return false;
    }
    supervisor_flash_flush();
    // Cleared last, after the flush, so that the erases spent on formatting are not charged to the
    // workload.
    flash_sim_reset_stats();
    return true;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

constexpr UINT TOTAL = 256 * 1024;

bool sequential(UINT chunk) {
    FATFS fs;
    if (!fresh_volume(&fs)) {
        printf("cannot format the drive\n");
        return false;
    }
    std::vector<BYTE> data(TOTAL);
    for (UINT i = 0; i < TOTAL; i++) {
        // 13 * i alone repeats every 256 bytes and would make all sectors equal. i / 512 adds one
        // per sector: sector 0 starts with 0, sector 1 with (6656 + 1) mod 256 = 1, so swapped
        // neighbours show up in the comparison.
        data[i] = (BYTE)(i * 13 + i / 512);
    }
    FIL f;
    auto t0 = std::chrono::steady_clock::now();
    if (f_open(&fs, &f, "seq.bin", FA_WRITE | FA_CREATE_ALWAYS) != FR_OK) {
        return false;
    }
    for (UINT at = 0; at < TOTAL; at += chunk) {
        UINT bw = 0;
        // A full volume gives FR_OK with a short count, so both results are tested.
        if (f_write(&f, data.data() + at, chunk, &bw) != FR_OK || bw != chunk) {
            printf("write failed at %u\n", at);
            return false;
        }
    }
    // Closing and releasing the cache come before the clock and the counters are read, so that
    // deferred writes are part of both figures.
    if (f_close(&f) != FR_OK || !supervisor_flash_release_cache()) {
        return false;
    }
    double wt = seconds_since(t0);
    uint64_t erases = total_erases();
    std::vector<BYTE> back(TOTAL);
    t0 = std::chrono::steady_clock::now();
    if (f_open(&fs, &f, "seq.bin", FA_READ) != FR_OK) {
        return false;
    }
    for (UINT at = 0; at < TOTAL; at += chunk) {
        UINT br = 0;
        if (f_read(&f, back.data() + at, chunk, &br) != FR_OK || br != chunk) {
            return false;
        }
    }
    f_close(&f);
    double rt = seconds_since(t0);
    printf("sequential %4u-byte chunks: %u KiB written at %.0f KiB/s, read back at %.0f KiB/s%s\n", chunk,
           TOTAL / 1024, TOTAL / 1024 / wt, TOTAL / 1024 / rt, back == data ? "" : " (MISMATCH)");
    // TOTAL / 4096.0 is 64 pages, so 64 erases print as 1.000, the physical limit.
    printf("    %llu erases (%llu staging in the journal), %.3f per 4 KiB written; %llu programs\n",
           (unsigned long long)erases, (unsigned long long)journal_erases(), erases / (TOTAL / 4096.0),
           (unsigned long long)flash_sim_stats()->ops[FLASH_SIM_PROGRAM]);
    return back == data;
}

bool small_files(void) {
    FATFS fs;
    if (!fresh_volume(&fs)) {
        return false;
    }
    char name[32];
    BYTE payload[100];
    memset(payload, 'z', sizeof(payload));
    for (int i = 0; i < 200; i++) {
        snprintf(name, sizeof(name), "file%03d.txt", i);
        FIL f;
        UINT bw;
        // f_close writes back the file's data and directory entry, so each file pays for its own
        // metadata update instead of sharing one with its neighbours.
        if (f_open(&fs, &f, name, FA_WRITE | FA_CREATE_ALWAYS) != FR_OK ||
            f_write(&f, payload, sizeof(payload), &bw) != FR_OK || f_close(&f) != FR_OK) {
            printf("create %s failed\n", name);
            return false;
        }
    }
    for (int i = 0; i < 200; i++) {
        snprintf(name, sizeof(name), "file%03d.txt", i);
        if (f_unlink(&fs, name) != FR_OK) {
            return false;
        }
    }
    // Done before the counters are read, so that erases caused by emptying the cache are included.
    supervisor_flash_release_cache();
    printf("200 files of 100 bytes created (each closed), then deleted: %llu erases (%llu staging in the journal)\n",
           (unsigned long long)total_erases(), (unsigned long long)journal_erases());
    return true;
}

}  // namespace

int main() {
    port_heap_init();
    // Each workload formats its own volume, so the order does not affect the figures. The first
    // failure skips the rest and gives exit status 1.
    bool ok = sequential(512) && sequential(4096) && small_files();
    return ok ? 0 : 1;
}
