// The host's FAT driver over a host_disk: an instance of the board's FAT
// layer of its own (its own volume record, window and block cache, never
// the board's), as a host operating system would have.  Blocks the FAT
// layer writes stay in the cache until flush(), which sends only the blocks
// whose contents changed, in the order they were first written, and ends
// with the device's cache synchronisation.
#pragma once

#include "sim/drive/host_disk.h"
#include "ports/zephyr-zv/platform/fatfs/ff.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class host_volume {
public:
    // Mounts the FAT volume of partition 1; throws drive_error.
    explicit host_volume(host_disk &disk);
    ~host_volume();
    host_volume(const host_volume &) = delete;
    host_volume &operator=(const host_volume &) = delete;

    FATFS *fs() { return &fs_; }
    host_disk &disk() { return disk_; }
    bool write_protected() const { return disk_.write_protected(); }

    // Writes the changed blocks and synchronises the device.  Answers the
    // number of blocks written.
    size_t flush();
    // Forgets every cached block and mounts again (another writer changed
    // the disk).
    void reload();

    // Throws drive_error with a message for a FAT result about path.
    static void check(FRESULT r, const std::string &path);

    // Disk interface for the FAT layer.
    DRESULT read_blocks(BYTE *buf, LBA_t sector, UINT count);
    DRESULT write_blocks(const BYTE *buf, LBA_t sector, UINT count);
    DRESULT control(BYTE cmd, void *buff);

private:
    struct cached {
        std::array<uint8_t, 512> data;
        std::array<uint8_t, 512> on_disk; // valid when known
        bool known = false;                // on_disk holds the device's contents
        bool dirty = false;
        uint64_t first_write = 0;          // order of the first write since the last flush
    };
    host_disk &disk_;
    FATFS fs_{};
    std::map<uint32_t, cached> cache_;
    uint64_t write_seq_ = 0;
    std::string disk_error_;

    void mount();
};

// Paths on the drive: "/" separated, absolute ("a/b" means "/a/b").
std::string drive_path_normalise(const std::string &path);
