// The host's FAT driver instance and its block cache (see host_volume.h).

#include "sim/drive/host_volume.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

// The driver passes back fs_.drv, which mount() sets to the host_volume, so these callbacks only
// cast it and forward.
DRESULT dio_read(void *drv, BYTE *buf, LBA_t sector, UINT count) {
    return static_cast<host_volume *>(drv)->read_blocks(buf, sector, count);
}
DRESULT dio_write(void *drv, const BYTE *buf, LBA_t sector, UINT count) {
    return static_cast<host_volume *>(drv)->write_blocks(buf, sector, count);
}
DRESULT dio_ioctl(void *drv, BYTE cmd, void *buff) {
    return static_cast<host_volume *>(drv)->control(cmd, buff);
}

// Entries get the host's local time, as a desktop's would.
DWORD dio_fattime(void) {
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    // FAT dates start in 1980, so a clock set earlier is stored as the first day of that year.
    if (tm.tm_year < 80) return (DWORD)(1 << 21 | 1 << 16);
    // A tm_year of 124 is stored as 44 and a second of 10 or 11 as 5: years count from 1980 and
    // seconds in steps of two.
    return (DWORD)(tm.tm_year - 80) << 25 | (DWORD)(tm.tm_mon + 1) << 21 | (DWORD)tm.tm_mday << 16 |
           (DWORD)tm.tm_hour << 11 | (DWORD)tm.tm_min << 5 | (DWORD)(tm.tm_sec / 2);
}

const FF_DISKIO host_dio = {dio_read, dio_write, dio_ioctl, dio_fattime, nullptr, nullptr, nullptr};

}  // namespace

host_volume::host_volume(host_disk &disk) : disk_(disk) {
    mount();
}

host_volume::~host_volume() {
    f_unmount(&fs_);
}

void host_volume::mount() {
    fs_ = FATFS{};
    fs_.dio = &host_dio;
    // The driver keeps this address for its callbacks, so the object must not move while it is
    // mounted.
    fs_.drv = this;
    fs_.part = 1;
    FRESULT r = f_mount(&fs_);
    if (r == FR_NO_FILESYSTEM) {
        throw drive_error("there is no FAT filesystem on " + disk_.where() +
                          " (a board formats its drive at its first start)");
    }
    if (r != FR_OK) {
        throw drive_error("cannot mount the drive of " + disk_.where() +
                          (disk_error_.empty() ? "" : ": " + disk_error_));
    }
}

// Drops the whole cache, including dirty blocks that flush() has not sent, and then reads the
// filesystem afresh from the disk.
void host_volume::reload() {
    f_unmount(&fs_);
    cache_.clear();
    mount();
}

// Serves the driver from the cache and fills the gaps from the disk. Cached blocks win, dirty ones
// included, so the driver sees its own unflushed writes. A drive_error is turned into RES_ERROR
// here to keep it from passing through the driver, and its text stays in disk_error_ for mount()
// to show.
DRESULT host_volume::read_blocks(BYTE *buf, LBA_t sector, UINT count) {
    try {
        // runs of blocks not in the cache are read with one command each
        UINT i = 0;
        while (i < count) {
            auto it = cache_.find(sector + i);
            if (it != cache_.end()) {
                memcpy(buf + i * 512, it->second.data.data(), 512);
                i++;
                continue;
            }
            // If block 12 of 10 to 14 is already cached, the disk gets two reads: 10 to 11 and 13
            // to 14.
            UINT j = i;
            while (j < count && cache_.find(sector + j) == cache_.end()) j++;
            disk_.read(sector + i, j - i, buf + i * 512);
            for (UINT k = i; k < j; k++) {
                cached &c = cache_[sector + k];
                memcpy(c.data.data(), buf + k * 512, 512);
                c.on_disk = c.data;
                c.known = true;
            }
            i = j;
        }
    } catch (const drive_error &e) {
        disk_error_ = e.what();
        return RES_ERROR;
    }
    return RES_OK;
}

DRESULT host_volume::write_blocks(const BYTE *buf, LBA_t sector, UINT count) {
    if (disk_.write_protected()) return RES_WRPRT;
    // The range is tested now because the disk sees the blocks only in flush(), too late to give
    // the driver an error.
    if (sector > disk_.block_count() || count > disk_.block_count() - sector) return RES_PARERR;
    for (UINT i = 0; i < count; i++) {
        cached &c = cache_[sector + i];
        memcpy(c.data.data(), buf + i * 512, 512);
        // Only the first write since the block was last clean takes a number, so writing it again
        // does not move it back in flush()'s order.
        if (!c.dirty) {
            c.dirty = true;
            c.first_write = ++write_seq_;
        }
    }
    return RES_OK;
}

DRESULT host_volume::control(BYTE cmd, void *buff) {
    switch (cmd) {
        case CTRL_SYNC:
            // the cache is written by flush() once the whole operation is done
            return RES_OK;
        case GET_SECTOR_COUNT: *(LBA_t *)buff = disk_.block_count(); return RES_OK;
        case GET_SECTOR_SIZE: *(WORD *)buff = 512; return RES_OK;
        case GET_BLOCK_SIZE: *(DWORD *)buff = 1; return RES_OK;
        case IOCTL_INIT:
        case IOCTL_STATUS: *(DSTATUS *)buff = disk_.write_protected() ? STA_PROTECT : 0; return RES_OK;
    }
    return RES_PARERR;
}

// Sends the disk what really changed and returns the number of those blocks. A dirty flag is
// cleared only once the block's write has returned or its data proves equal to the disk's, so if
// the disk throws midway, the rest stays dirty for a later call.
size_t host_volume::flush() {
    std::vector<uint32_t> dirty;
    for (auto &[lba, c] : cache_) {
        if (c.dirty) dirty.push_back(lba);
    }
    // the device's contents of blocks written without being read first
    for (size_t i = 0; i < dirty.size();) {
        if (cache_[dirty[i]].known) {
            i++;
            continue;
        }
        size_t j = i;
        while (j < dirty.size() && !cache_[dirty[j]].known && dirty[j] == dirty[i] + (j - i)) j++;
        std::vector<uint8_t> buf((j - i) * 512);
        disk_.read(dirty[i], (uint32_t)(j - i), buf.data());
        for (size_t k = i; k < j; k++) {
            cached &c = cache_[dirty[k]];
            // Only on_disk is filled, for the comparison below; data keeps the new contents that
            // wait to be written.
            memcpy(c.on_disk.data(), buf.data() + (k - i) * 512, 512);
            c.known = true;
        }
        i = j;
    }
    std::vector<uint32_t> changed;
    for (uint32_t lba : dirty) {
        cached &c = cache_[lba];
        if (c.data != c.on_disk) {
            changed.push_back(lba);
        } else {
            c.dirty = false;
        }
    }
    // in the order the FAT layer first wrote them (data, then the FAT, then
    // the directory entry), neighbours in one command
    std::stable_sort(changed.begin(), changed.end(),
                     [this](uint32_t a, uint32_t b) { return cache_[a].first_write < cache_[b].first_write; });
    size_t i = 0;
    std::vector<uint8_t> run;
    // If changed holds 500, 501, 3 and 40, this makes three writes: 500 to 501, 3, and 40. Only
    // blocks already next to each other in the list are joined, so the order is kept, and a run
    // stops at 128 blocks.
    while (i < changed.size()) {
        size_t j = i + 1;
        while (j < changed.size() && changed[j] == changed[j - 1] + 1 && j - i < 128) j++;
        run.resize((j - i) * 512);
        for (size_t k = i; k < j; k++) memcpy(run.data() + (k - i) * 512, cache_[changed[k]].data.data(), 512);
        disk_.write(changed[i], (uint32_t)(j - i), run.data());
        for (size_t k = i; k < j; k++) {
            cached &c = cache_[changed[k]];
            c.on_disk = c.data;
            c.dirty = false;
        }
        i = j;
    }
    // Comes after the last write, and also runs when nothing changed and 0 is returned.
    disk_.sync();
    return changed.size();
}

// Turns a driver result into a drive_error with a matching errno. FR_DENIED has several causes, so
// drive_write_file and drive_remove pick out the cases they can name before they come here.
void host_volume::check(FRESULT r, const std::string &path) {
    switch (r) {
        case FR_OK: return;
        case FR_NO_FILE:
        case FR_NO_PATH: throw drive_error("no such file or directory on the drive: " + path, ENOENT);
        case FR_EXIST: throw drive_error("already exists on the drive: " + path, EEXIST);
        case FR_DENIED: throw drive_error("the drive is full or the entry is not empty or read-only: " + path, EACCES);
        case FR_INVALID_NAME: throw drive_error("not a valid name on the drive: " + path, EINVAL);
        case FR_WRITE_PROTECTED:
            throw drive_error("the drive is write-protected: the board's Python code has it "
                              "(storage.remount(\"/\", readonly=False)); only reading is possible", EROFS);
        case FR_DISK_ERR: throw drive_error("the drive failed a transfer at " + path);
        default: throw drive_error("the drive's filesystem refused " + path + " (error " + std::to_string(r) + ")");
    }
}

// Keeps a stack of path parts: "a//b/../c/" leaves a and c and gives "/a/c". A ".." with nothing
// left to remove is dropped, so the result cannot climb above the root, and an empty path gives
// "/".
std::string drive_path_normalise(const std::string &path) {
    std::vector<std::string> parts;
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string part = path.substr(i, j - i);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out;
    for (auto &p : parts) out += "/" + p;
    return out.empty() ? "/" : out;
}
