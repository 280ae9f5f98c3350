// The host's two ways to the board's drive (see host_disk.h).

#include "sim/drive/host_disk.h"

#include "ports/zephyr-zv/platform/usb/usb_cable.h"
#include "ports/zephyr-zv/platform/usb/usb_cable_frame.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Where the drive lies in the flash image: the filesystem partition, less
// its last erase page (the flash layer's scratch page); block 0 of the disk
// is a partition table the board makes up, naming that area partition 1.
constexpr uint32_t kPartitionOffset = 0x181000;
// The partition ends exactly where the flash does: 0x181000 + 0x7F000 = 0x200000, the 2 MiB of
// kFlashSize.
constexpr uint32_t kPartitionSize = 0x7F000;
constexpr uint32_t kErasePage = 4096;
constexpr uint32_t kFlashSize = 2 * 1024 * 1024;
// (520192 - 4096) / 512 = 1008 blocks; with the made-up block 0 in front, the disk shows 1009.
constexpr uint32_t kFsBlocks = (kPartitionSize - kErasePage) / 512;

// The largest transfer one SCSI command carries (hosts use about as much).
constexpr uint32_t kMaxBlocksPerCommand = 128;
// How long a command may take before the board counts as gone; a board
// still running boot.py answers only once its USB device is up.
constexpr int kCommandTimeoutMs = 30000;

// Numbers in the cable's frames and in the partition table are little-endian, while SCSI's own
// fields are big-endian, hence be32 beside get32.
void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}
uint32_t get32(const uint8_t *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
uint32_t be32(const uint8_t *p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

struct scsi_reply {
    uint8_t status = 0, key = 0, asc = 0;
    std::vector<uint8_t> data;
};

// Turns block requests into framed commands on the socket and waits for each reply before sending
// the next, so one tag counter is enough to pair them. It owns fd_ and closes it. start() has to
// succeed before block_count() and write_protected() tell anything about the board.
class cable_disk : public host_disk {
public:
    cable_disk(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~cable_disk() override { close(fd_); }

    // Enumerates the unit: waits for it to be ready, then reads its size
    // and write protection.
    void start() {
        // The answer to this first command is not looked at, but a board that drops the connection
        // shows up here, while tag_ is still 1.
        scsi_reply r = command({0x12, 0, 0, 0, 36, 0}, true, 36);
        // Up to 50 tries with 100 ms between them give the board about 5 seconds, besides the time
        // the commands take.
        for (int tries = 0; tries < 50; tries++) {
            r = command({0x00, 0, 0, 0, 0, 0}, false, 0);
            if (r.status == 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (r.status != 0) throw drive_error("the board has no drive to share (it may be in safe mode)");
        r = command({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true, 8);
        if (r.status != 0 || r.data.size() != 8 || be32(r.data.data() + 4) != 512) {
            throw drive_error("the board's drive did not report its size");
        }
        // The device reports the address of its last block, so an answer of 1008 means 1009
        // blocks.
        blocks_ = be32(r.data.data()) + 1;
        refresh_protection();
    }

    // Asks for the 4-byte mode header, whose third byte has the write-protect flag in its top bit.
    // A failed command counts as not protected; a write that the board then refuses is still
    // reported by check().
    void refresh_protection() {
        scsi_reply r = command({0x1A, 0, 0x3F, 0, 4, 0}, true, 4);
        write_protected_ = r.status == 0 && r.data.size() >= 3 && (r.data[2] & 0x80) != 0;
    }

    uint32_t block_count() const override { return blocks_; }
    bool write_protected() const override { return write_protected_; }
    std::string where() const override { return "the board at " + path_; }

    void read(uint32_t lba, uint32_t count, uint8_t *buf) override {
        while (count > 0) {
            // A count of 300 goes out as 128, 128 and 44 blocks.
            uint32_t n = count < kMaxBlocksPerCommand ? count : kMaxBlocksPerCommand;
            scsi_reply r = command(rw10(0x28, lba, n), true, n * 512);
            check(r, "read");
            // The board's reply sets the size of r.data, so it has to match before memcpy takes n
            // * 512 bytes from it.
            if (r.data.size() != n * 512) throw drive_error("the board sent a short read");
            memcpy(buf, r.data.data(), n * 512);
            lba += n, count -= n, buf += n * 512;
        }
    }

    void write(uint32_t lba, uint32_t count, const uint8_t *buf) override {
        while (count > 0) {
            uint32_t n = count < kMaxBlocksPerCommand ? count : kMaxBlocksPerCommand;
            scsi_reply r = command(rw10(0x2A, lba, n), false, n * 512, buf);
            check(r, "write");
            lba += n, count -= n, buf += n * 512;
        }
    }

    void sync() override {
        check(command({0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false, 0), "sync");
    }

private:
    int fd_;
    std::string path_;
    uint32_t blocks_ = 0;
    bool write_protected_ = false;
    uint32_t tag_ = 0;

    // Builds a ten-byte read or write command with address and count big-endian: lba 0x181 and n
    // 128 give the address bytes 00 00 01 81 and the count bytes 00 80. The count field has 16
    // bits, which kMaxBlocksPerCommand keeps well within.
    static std::vector<uint8_t> rw10(uint8_t op, uint32_t lba, uint32_t n) {
        return {op, 0, (uint8_t)(lba >> 24), (uint8_t)(lba >> 16), (uint8_t)(lba >> 8), (uint8_t)lba, 0,
                (uint8_t)(n >> 8), (uint8_t)n, 0};
    }

    void check(const scsi_reply &r, const char *what) {
        if (r.status == 0) return;
        switch (r.key) {
            case 0x07:
                throw drive_error("the drive is write-protected: the board's Python code has it "
                                  "(storage.remount(\"/\", readonly=False)); only reading is possible", EROFS);
            case 0x02: throw drive_error("the board's drive is not ready");
            case 0x03: throw drive_error(std::string("the board's drive failed a ") + what);
            default:
                throw drive_error(std::string("the board refused a ") + what + " (sense " + std::to_string(r.key) +
                                  "/" + std::to_string(r.asc) + ")");
        }
    }

    void send_all(const uint8_t *p, size_t n) {
        while (n > 0) {
            // MSG_NOSIGNAL turns a closed socket into an error return instead of a SIGPIPE, which
            // would end the program by default.
            ssize_t w = ::send(fd_, p, n, MSG_NOSIGNAL);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) lost();
            p += w, n -= (size_t)w;
        }
    }

    void recv_all(uint8_t *p, size_t n) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCommandTimeoutMs);
        while (n > 0) {
            // The time left is worked out anew each round, so a trickle of bytes cannot stretch
            // the limit. At zero or below poll is skipped, because a negative timeout would make
            // it wait without end.
            int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(
                           deadline - std::chrono::steady_clock::now()).count();
            pollfd pfd = {fd_, POLLIN, 0};
            int pr = left > 0 ? poll(&pfd, 1, left) : 0;
            if (pr < 0 && errno == EINTR) continue;
            if (pr == 0) throw drive_error("the board did not answer on its USB cable");
            ssize_t r = ::recv(fd_, p, n, 0);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) lost();
            p += r, n -= (size_t)r;
        }
    }

    [[noreturn]] void lost() {
        // command() raises tag_ before it sends, so a value of 1 means the link broke during the
        // very first exchange.
        if (tag_ <= 1) {
            throw drive_error("the board did not take the connection (another host may be using its drive)");
        }
        throw drive_error("the board left the USB bus");
    }

    // Runs one full exchange: a header with the command bytes from offset 15, any outgoing data
    // right behind it, then a fixed-size status frame that says how much reply data follows. cb
    // has to fit in the header after offset 15. A nonzero status is returned, not thrown, so that
    // start() can try again.
    scsi_reply command(const std::vector<uint8_t> &cb, bool in, uint32_t len, const uint8_t *out = nullptr) {
        uint8_t h[CABLE_COMMAND_LEN] = {};
        put32(h, CABLE_SIG_COMMAND);
        put32(h + 4, ++tag_);
        put32(h + 8, len);
        h[12] = in ? CABLE_FLAG_DATA_IN : 0;
        h[14] = (uint8_t)cb.size();
        memcpy(h + 15, cb.data(), cb.size());
        send_all(h, sizeof h);
        if (!in && len > 0) send_all(out, len);
        uint8_t s[CABLE_STATUS_LEN];
        recv_all(s, sizeof s);
        // The tag has to be that of the command just sent, and the announced length is bounded
        // before resize() allocates it.
        if (get32(s) != CABLE_SIG_STATUS || get32(s + 4) != tag_ || get32(s + 16) > CABLE_MAX_DATA) {
            throw drive_error("the board answered with a garbled frame");
        }
        scsi_reply r;
        r.status = s[12], r.key = s[13], r.asc = s[14];
        r.data.resize(get32(s + 16));
        if (!r.data.empty()) recv_all(r.data.data(), r.data.size());
        return r;
    }
};

// Reaches the drive by file offsets: block 0 is generated, and block b from 1 on lies at
// kPartitionOffset + (b - 1) * 512. fd_ carries the lock taken in open_image_disk(), so the image
// stays held until this object closes it.
class image_disk : public host_disk {
public:
    image_disk(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~image_disk() override { close(fd_); }

    uint32_t block_count() const override { return kFsBlocks + 1; }
    bool write_protected() const override { return false; }
    std::string where() const override { return path_; }

    void read(uint32_t lba, uint32_t count, uint8_t *buf) override {
        range(lba, count);
        for (uint32_t i = 0; i < count; i++, buf += 512) {
            uint32_t b = lba + i;
            if (b == 0) {
                partition_table(buf);
                continue;
            }
            if (pread(fd_, buf, 512, kPartitionOffset + (off_t)(b - 1) * 512) != 512) {
                throw drive_error("cannot read " + path_ + ": " + strerror(errno));
            }
        }
    }

    void write(uint32_t lba, uint32_t count, const uint8_t *buf) override {
        range(lba, count);
        for (uint32_t i = 0; i < count; i++, buf += 512) {
            uint32_t b = lba + i;
            if (b == 0) continue; // the board makes block 0 up
            if (pwrite(fd_, buf, 512, kPartitionOffset + (off_t)(b - 1) * 512) != 512) {
                throw drive_error("cannot write " + path_ + ": " + strerror(errno));
            }
        }
    }

    void sync() override {
        if (fsync(fd_) != 0) throw drive_error("cannot write " + path_ + ": " + strerror(errno));
    }

private:
    int fd_;
    std::string path_;

    void range(uint32_t lba, uint32_t count) const {
        // Testing lba first keeps the subtraction from wrapping below zero. With 1009 blocks, lba
        // 1000 with a count of 9 passes and a count of 10 throws.
        if (lba > block_count() || count > block_count() - lba) throw drive_error("block past the end of the drive");
    }

    static void partition_table(uint8_t *b) {
        memset(b, 0, 512);
        b[446] = 0x00;
        b[447] = b[448] = b[449] = 0xFF;
        b[450] = 0x06;
        b[451] = b[452] = b[453] = 0xFF;
        // The partition begins at block 1, right after this table, and runs for kFsBlocks blocks,
        // which matches the b - 1 in read() and write().
        put32(b + 454, 1);
        put32(b + 458, kFsBlocks);
        b[510] = 0x55, b[511] = 0xAA;
    }
};

// Returns a connected socket, or -1 for any failure, which open_cable_disk() takes as no board
// being there.
int connect_cable(const std::string &path) {
    sockaddr_un addr;
    int dir_fd;
    if (!usb_cable_sockaddr(path.c_str(), &addr, &dir_fd)) return -1;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, (sockaddr *)&addr, sizeof addr) != 0) {
        close(fd);
        fd = -1;
    }
    if (dir_fd >= 0) close(dir_fd);
    return fd;
}

}  // namespace

std::string drive_cable_path(const std::string &image) {
    return image + ".usb";
}

std::unique_ptr<host_disk> open_cable_disk(const std::string &socket_path) {
    int fd = connect_cable(socket_path);
    if (fd < 0) return nullptr;
    auto disk = std::make_unique<cable_disk>(fd, socket_path);
    // A board that accepts the connection but fails start() throws from here, so open_drive() ends
    // with that message and does not go on to the image.
    disk->start();
    return disk;
}

std::unique_ptr<host_disk> open_image_disk(const std::string &image, bool create) {
    int fd = open(image.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0644);
    if (fd < 0) {
        if (errno == ENOENT) {
            throw drive_error("no board is running on " + image + " and there is no such image");
        }
        throw drive_error("cannot open " + image + ": " + strerror(errno));
    }
    // A board running on the image holds this lock; so does another tool.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return nullptr;
    }
    struct stat st;
    bool fresh = fstat(fd, &st) == 0 && st.st_size == 0;
    if (!fresh && create && st.st_size >= (off_t)kFlashSize) {
        // never written: every byte of the drive's area is erased flash
        std::vector<uint8_t> area(kFsBlocks * 512);
        // A short read leaves fresh false, so no new drive is made over an image whose area could
        // not be read whole.
        fresh = pread(fd, area.data(), area.size(), kPartitionOffset) == (ssize_t)area.size() &&
                std::all_of(area.begin(), area.end(), [](uint8_t b) { return b == 0xFF; });
    }
    if (fresh && create) {
        drive_make_first_drive(image);
    } else if (fstat(fd, &st) != 0 || st.st_size < (off_t)kFlashSize) {
        close(fd);
        throw drive_error(image + " is not a flash image of this board");
    }
    return std::make_unique<image_disk>(fd, image);
}

std::unique_ptr<host_disk> open_drive(const std::string &image, bool create) {
    // A board that holds the image but has no cable up yet is starting:
    // wait for it rather than write under it.
    for (int tries = 0; tries < 100; tries++) {
        // The cable comes first in each round because a running board holds the image's lock and
        // is reached only this way. The 100 rounds add up to about 10 seconds of sleeping.
        if (auto disk = open_cable_disk(drive_cable_path(image))) return disk;
        if (auto disk = open_image_disk(image, create)) return disk;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    throw drive_error("a board or another tool holds " + image + " but its USB cable does not answer");
}
