// The USB device stand-in over its cable: descriptors, the SCSI target over
// a RAM disk, and frames a host gets wrong.

#include "ports/zephyr-zv/platform/usb/disk_access.h"
#include "ports/zephyr-zv/platform/usb/usb_cable.h"
#include "ports/zephyr-zv/platform/usb/usb_cable_frame.h"
#include "ports/zephyr-zv/platform/usb/usbd.h"
#include "ports/zephyr-zv/platform/usb/usbd_msc.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kBlocks = 64;
uint8_t ram[kBlocks * 512];
// Holds the disk status flags. Tests change it in mid-connection to make the disk write protected
// or to take its medium away.
int ram_status = DISK_STATUS_OK;
int fail_reads_at = -1; // a block whose read fails
int syncs = 0;

int ram_status_op(disk_info *) { return ram_status; }
int ram_read(disk_info *, uint8_t *buf, uint32_t start, uint32_t n) {
    if (start + n > kBlocks) return -EIO;
    // Fails any read whose range includes the chosen block: with 5, a read of blocks 4 to 6 fails
    // and one of 6 to 7 does not. The sign is tested first because -1 would become a huge block
    // number after the cast.
    if (fail_reads_at >= 0 && (uint32_t)fail_reads_at >= start && (uint32_t)fail_reads_at < start + n) return -EIO;
    memcpy(buf, ram + start * 512, n * 512);
    return 0;
}
int ram_write(disk_info *, const uint8_t *buf, uint32_t start, uint32_t n) {
    // Checked before the copy, so a refused write leaves the array as it was.
    if (ram_status & DISK_STATUS_WR_PROTECT) return -EROFS;
    if (start + n > kBlocks) return -EIO;
    memcpy(ram + start * 512, buf, n * 512);
    return 0;
}
int ram_ioctl(disk_info *, uint8_t cmd, void *buf) {
    switch (cmd) {
        // The count is the number of blocks, 64, while READ CAPACITY reports the last block's
        // address, so the host sees 63.
        case DISK_IOCTL_GET_SECTOR_COUNT: *(uint32_t *)buf = kBlocks; return 0;
        case DISK_IOCTL_GET_SECTOR_SIZE: *(uint32_t *)buf = 512; return 0;
        case DISK_IOCTL_CTRL_SYNC: syncs++; return 0;
    }
    return -ENOTSUP;
}
const disk_operations ram_ops = {nullptr, ram_status_op, ram_read, ram_write, ram_ioctl};
disk_info ram_disk = {"RAMDISK", &ram_ops, nullptr};
// The first string is the name the disk is registered under, which ties the unit to ram_disk. The
// next three come back in the INQUIRY reply.
usbd_msc_lun lun = {"RAMDISK", "Zephyr", "FlashDisk", "0.00", nullptr};

// Enables the device when a host's connection brings VBUS and disables it when VBUS goes. No test
// enables it directly, so commands depend on this callback.
void on_msg(usbd_context *ctx, const usbd_msg *msg) {
    if (msg->type == USBD_MSG_VBUS_READY) usbd_enable(ctx);
    if (msg->type == USBD_MSG_VBUS_REMOVED) usbd_disable(ctx);
}

USBD_DESC_LANG_DEFINE(lang);
USBD_DESC_MANUFACTURER_DEFINE(mfr, "Raspberry Pi Foundation");
USBD_DESC_PRODUCT_DEFINE(product, "Raspberry Pi Pico");
// The power value is in units of 2 mA, so 100 stands for 200 mA.
USBD_CONFIGURATION_DEFINE(config, 0, 100);

// The defaults describe a reply that never came: ok is false and the status is 0xFF, so a lost
// connection cannot pass for a good status.
struct Reply {
    bool ok = false; // a status frame arrived
    uint8_t status = 0xFF, key = 0, asc = 0, ascq = 0;
    uint32_t residue = 0;
    std::vector<uint8_t> data;
};

// Writes the least significant byte first whatever the machine's own order: 0x1209 becomes 09 12
// 00 00.
void put32(uint8_t *p, uint32_t v) { for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i)); }
// The top byte is widened to unsigned before the shift, since a value of 0x80 or more would not
// fit a signed int there.
uint32_t get32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

// A stream socket may deliver a frame in pieces, so this loops until n bytes are in. End of
// stream, an error and the receive timeout all give false. A length of 0 succeeds without touching
// the socket, which suits replies without data.
bool recv_all(int fd, uint8_t *p, size_t n) {
    while (n > 0) {
        ssize_t r = recv(fd, p, n, 0);
        if (r <= 0) return false;
        p += r, n -= (size_t)r;
    }
    return true;
}

class UsbCable : public ::testing::Test {
protected:
    std::string path;

    void SetUp() override {
        char tmpl[] = "/tmp/zvusbXXXXXX";
        // mkdtemp fills in the X characters of tmpl itself, so the path is built from it only
        // afterwards. Each test gets its own directory and socket name.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        path = std::string(tmpl) + "/cable";
        memset(ram, 0, sizeof ram);
        ram_status = DISK_STATUS_OK;
        fail_reads_at = -1;
        syncs = 0;
        usbd_context *dev = usbd_device();
        usbd_device_set_ids(dev, 0x1209, 0x000C, 0x0403);
        ASSERT_EQ(disk_access_register(&ram_disk), 0);
        ASSERT_EQ(usbd_msc_define_lun(&lun), 0);
        ASSERT_EQ(usbd_add_descriptor(dev, &lang), 0);
        ASSERT_EQ(usbd_add_descriptor(dev, &mfr), 0);
        ASSERT_EQ(usbd_add_descriptor(dev, &product), 0);
        ASSERT_EQ(usbd_add_configuration(dev, USBD_SPEED_FS, &config), 0);
        // Classes have to be registered before usbd_init; once the stack runs, registration is
        // refused with -EPERM.
        ASSERT_EQ(usbd_register_class(dev, "cdc_acm_0", USBD_SPEED_FS, 1), 0);
        ASSERT_EQ(usbd_register_class(dev, "msc_0", USBD_SPEED_FS, 1), 0);
        // Class EF, subclass 02, protocol 01 marks a device that groups interfaces into functions,
        // as needed here because the serial function uses two interfaces beside the mass-storage
        // one.
        ASSERT_EQ(usbd_device_set_code_triple(dev, USBD_SPEED_FS, 0xEF, 0x02, 0x01), 0);
        ASSERT_EQ(usbd_self_powered(dev, false), 0);
        ASSERT_EQ(usbd_msg_register_cb(dev, on_msg), 0);
        ASSERT_EQ(usb_cable_attach(path.c_str()), 0);
        ASSERT_EQ(usbd_init(dev), 0);
        ASSERT_TRUE(usbd_can_detect_vbus(dev));
    }

    void TearDown() override {
        // The cable goes first, so no host can send commands while the device model is reset and
        // the disk unregistered.
        usb_cable_detach();
        usbd_reset_model(usbd_device());
        disk_access_unregister(&ram_disk);
        std::string dir = path.substr(0, path.rfind('/'));
        // rmdir removes only an empty directory, so it has to come after the detach.
        rmdir(dir.c_str());
    }

    int plug() {
        sockaddr_un addr;
        int dir_fd;
        EXPECT_TRUE(usb_cable_sockaddr(path.c_str(), &addr, &dir_fd));
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        EXPECT_EQ(connect(fd, (sockaddr *)&addr, sizeof addr), 0);
        // Without this limit of 5 seconds, a device that never answers would hang the test instead
        // of failing it.
        timeval tv = {5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        return fd;
    }

    // The header holds the signature at 0, the tag at 4, the residue at 8, status and sense at 12
    // to 15 and the data length at 16. The data follows. ok is set only once both parts have
    // arrived in full.
    static Reply read_reply(int fd, uint32_t tag) {
        Reply r;
        uint8_t h[CABLE_STATUS_LEN];
        if (!recv_all(fd, h, sizeof h)) return r;
        EXPECT_EQ(get32(h), CABLE_SIG_STATUS);
        EXPECT_EQ(get32(h + 4), tag);
        r.residue = get32(h + 8);
        r.status = h[12], r.key = h[13], r.asc = h[14], r.ascq = h[15];
        r.data.resize(get32(h + 16));
        if (!recv_all(fd, r.data.data(), r.data.size())) return r;
        r.ok = true;
        return r;
    }

    static Reply scsi(int fd, std::vector<uint8_t> cb, bool in, uint32_t len, const std::vector<uint8_t> &out = {}) {
        // The tag is shared by all connections and raised before use, so a late reply to an
        // earlier command fails the tag check in read_reply.
        static uint32_t tag = 1;
        uint8_t h[CABLE_COMMAND_LEN] = {};
        put32(h, CABLE_SIG_COMMAND);
        put32(h + 4, ++tag);
        put32(h + 8, len);
        h[12] = in ? CABLE_FLAG_DATA_IN : 0;
        h[14] = (uint8_t)cb.size();
        memcpy(h + 15, cb.data(), cb.size());
        std::vector<uint8_t> frame(h, h + sizeof h);
        frame.insert(frame.end(), out.begin(), out.end());
        // Header and write data leave in a single send. MSG_NOSIGNAL turns a connection already
        // closed by the device into a failed expectation instead of a SIGPIPE that would end the
        // whole test program.
        EXPECT_EQ(send(fd, frame.data(), frame.size(), MSG_NOSIGNAL), (ssize_t)frame.size());
        return read_reply(fd, tag);
    }

    // SCSI fields are big-endian, unlike the frame header. Block 61 with count 3 gives op 0 0 0 0
    // 61 0 0 3 0.
    static std::vector<uint8_t> rw10(uint8_t op, uint32_t lba, uint16_t n) {
        return {op, 0, (uint8_t)(lba >> 24), (uint8_t)(lba >> 16), (uint8_t)(lba >> 8), (uint8_t)lba, 0,
            (uint8_t)(n >> 8), (uint8_t)n, 0};
    }

    // True when the device has closed the connection.
    static bool closed(int fd) {
        pollfd p = {fd, POLLIN, 0};
        // Waits up to 3 seconds for the close. A connection that stays open and silent counts as
        // not closed, and so does one that still delivers a byte.
        if (poll(&p, 1, 3000) != 1) return false;
        char c;
        ssize_t r = recv(fd, &c, 1, 0);
        // unread bytes at the device turn its close into a reset
        return r == 0 || (r < 0 && errno == ECONNRESET);
    }
};

TEST_F(UsbCable, DescriptorsDescribeTheCompositeDevice) {
    int fd = plug();
    // a control request over the cable: GET_DESCRIPTOR(device)
    uint8_t q[CABLE_CONTROL_LEN] = {};
    put32(q, CABLE_SIG_CONTROL);
    put32(q + 4, 7);
    // Bytes 2 and 3 are the value 0x0100 in little-endian order, meaning descriptor type 1, index
    // 0. The host allows 64 bytes, but the descriptor ends the reply at 18.
    const uint8_t setup[8] = {0x80, 6, 0, 1, 0, 0, 64, 0};
    memcpy(q + 8, setup, 8);
    ASSERT_EQ(send(fd, q, sizeof q, 0), (ssize_t)sizeof q);
    Reply r = read_reply(fd, 7);
    ASSERT_TRUE(r.ok);
    // The ids set by the fixture appear low byte first: 0x1209 as 09 12 and 0x0403 as 03 04. The
    // last four bytes are the manufacturer and product string indexes, no serial number, and one
    // configuration.
    const std::vector<uint8_t> want = {18, 1, 0x00, 0x02, 0xEF, 0x02, 0x01, 64, 0x09, 0x12, 0x0C, 0x00, 0x03, 0x04,
        1, 2, 0, 1};
    EXPECT_EQ(r.data, want);
    close(fd);

    uint8_t d[512];
    int n = usbd_get_descriptor(usbd_device(), 2, 0, d, sizeof d);
    ASSERT_GT(n, 9);
    // Bytes 2 and 3 hold the total length of the configuration with its interfaces and endpoints,
    // which must equal what was returned.
    EXPECT_EQ(d[2] | d[3] << 8, n);
    EXPECT_EQ(d[4], 3);    // two CDC interfaces and the mass-storage one
    EXPECT_EQ(d[7], 0x80); // bus powered
    EXPECT_EQ(d[8], 100);  // 200 mA
    n = usbd_get_descriptor(usbd_device(), 3, 2, d, sizeof d);
    std::string text;
    // String descriptors carry UTF-16 after two header bytes. Taking each low byte is enough for
    // this ASCII name.
    for (int i = 2; i < n; i += 2) text += (char)d[i];
    EXPECT_EQ(text, "Raspberry Pi Pico");
    // no classes once the stack runs, and unknown ones never
    EXPECT_EQ(usbd_register_class(usbd_device(), "cdc_acm_1", USBD_SPEED_FS, 1), -EPERM);
}

TEST_F(UsbCable, BlockCommands) {
    int fd = plug();
    Reply r = scsi(fd, {0x12, 0, 0, 0, 36, 0}, true, 36);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status, SCSI_STATUS_GOOD);
    // INQUIRY pads its text with spaces to fixed widths of 8, 16 and 4 characters, which fill
    // bytes 8 to 35.
    EXPECT_EQ(std::string(r.data.begin() + 8, r.data.end()), "Zephyr  FlashDisk       0.00");
    EXPECT_EQ(r.data[1], 0x80); // removable

    EXPECT_EQ(scsi(fd, {0, 0, 0, 0, 0, 0}, false, 0).status, SCSI_STATUS_GOOD);
    r = scsi(fd, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true, 8);
    // Both numbers are big-endian: last block 63, then the block size 512 as 0 0 2 0.
    EXPECT_EQ(r.data, (std::vector<uint8_t>{0, 0, 0, kBlocks - 1, 0, 0, 2, 0}));

    std::vector<uint8_t> blocks(3 * 512);
    for (size_t i = 0; i < blocks.size(); i++) blocks[i] = (uint8_t)(i * 7 + 1);
    // Writes blocks 61 to 63, the last three, so the range ends exactly at the disk's limit and
    // must still be accepted.
    r = scsi(fd, rw10(0x2A, kBlocks - 3, 3), false, (uint32_t)blocks.size(), blocks);
    EXPECT_EQ(r.status, SCSI_STATUS_GOOD);
    EXPECT_EQ(r.residue, 0u);
    EXPECT_EQ(memcmp(ram + (kBlocks - 3) * 512, blocks.data(), blocks.size()), 0);
    r = scsi(fd, rw10(0x28, kBlocks - 3, 3), true, (uint32_t)blocks.size());
    EXPECT_EQ(r.data, blocks);
    EXPECT_EQ(scsi(fd, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false, 0).status, SCSI_STATUS_GOOD);
    // SYNCHRONIZE CACHE must reach the disk's sync ioctl, and the write before it must not have
    // synced by itself.
    EXPECT_EQ(syncs, 1);
    EXPECT_EQ(scsi(fd, {0x1E, 0, 0, 0, 1, 0}, false, 0).status, SCSI_STATUS_GOOD);
    EXPECT_EQ(scsi(fd, {0x1B, 0, 0, 0, 1, 0}, false, 0).status, SCSI_STATUS_GOOD);

    // MODE SENSE(6): write protection is the device-specific parameter's top bit
    r = scsi(fd, {0x1A, 0, 0x3F, 0, 192, 0}, true, 192);
    ASSERT_GE(r.data.size(), 4u);
    EXPECT_EQ(r.data[2] & 0x80, 0);
    ram_status = DISK_STATUS_WR_PROTECT;
    // The allocation length of 4 cuts the reply down to the mode header, which already contains
    // the write-protect bit.
    r = scsi(fd, {0x1A, 0, 0x3F, 0, 4, 0}, true, 4);
    EXPECT_EQ(r.data.size(), 4u);
    EXPECT_EQ(r.data[2] & 0x80, 0x80);
    close(fd);
}

TEST_F(UsbCable, FailuresReachTheHostAsCheckCondition) {
    int fd = plug();
    struct Case {
        const char *what;
        std::vector<uint8_t> cb;
        bool in;
        uint32_t len;
        uint8_t key, asc;
    };
    std::vector<uint8_t> one(512, 0xAB);
    // The last column is the additional sense code: 0x20 unknown command, 0x21 block out of range,
    // 0x24 invalid field, 0x11 read error, 0x27 write protected. The row reading two blocks from
    // 63 needs block 64, one past the end.
    const Case cases[] = {
        {"unknown command", {0xA0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true, 16, SCSI_SENSE_ILLEGAL_REQUEST, 0x20},
        {"read past the end", rw10(0x28, kBlocks - 1, 2), true, 1024, SCSI_SENSE_ILLEGAL_REQUEST, 0x21},
        {"read at a huge block", rw10(0x28, 0xFFFFFFFF, 1), true, 512, SCSI_SENSE_ILLEGAL_REQUEST, 0x21},
        {"transfer length not the command's", rw10(0x28, 0, 2), true, 512, SCSI_SENSE_ILLEGAL_REQUEST, 0x24},
        {"failed read", rw10(0x28, 5, 1), true, 512, SCSI_SENSE_MEDIUM_ERROR, 0x11},
        {"write on a protected disk", rw10(0x2A, 0, 1), false, 512, SCSI_SENSE_DATA_PROTECT, 0x27},
        {"short command block", {0x28, 0, 0}, true, 512, SCSI_SENSE_ILLEGAL_REQUEST, 0x24},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each fault is armed for its own row only and put back for the others, so one row's
        // failure cannot leak into the next.
        fail_reads_at = strcmp(c.what, "failed read") == 0 ? 5 : -1;
        ram_status = strcmp(c.what, "write on a protected disk") == 0 ? DISK_STATUS_WR_PROTECT : DISK_STATUS_OK;
        // A write sends its 512 bytes along with the command. The device has to consume them even
        // when it refuses, or the REQUEST SENSE below would be read from the middle of the data.
        Reply r = scsi(fd, c.cb, c.in, c.len, c.in ? std::vector<uint8_t>{} : one);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.status, SCSI_STATUS_CHECK_CONDITION);
        EXPECT_TRUE(r.data.empty());
        // No data was moved, so the residue is the full length asked for.
        EXPECT_EQ(r.residue, c.len);
        // the sense is there for REQUEST SENSE once, then cleared
        Reply s = scsi(fd, {0x03, 0, 0, 0, 18, 0}, true, 18);
        ASSERT_EQ(s.data.size(), 18u);
        // Fixed-format sense starts with 0x70 for a current error, with the key in byte 2 and the
        // additional code in byte 12.
        EXPECT_EQ(s.data[0], 0x70);
        EXPECT_EQ(s.data[2], c.key);
        EXPECT_EQ(s.data[12], c.asc);
        s = scsi(fd, {0x03, 0, 0, 0, 18, 0}, true, 18);
        EXPECT_EQ(s.data[2], SCSI_SENSE_NO_SENSE);
    }
    // the refused write changed nothing, and the link still works
    ram_status = DISK_STATUS_OK;
    EXPECT_EQ(ram[0], 0);
    EXPECT_EQ(scsi(fd, {0, 0, 0, 0, 0, 0}, false, 0).status, SCSI_STATUS_GOOD);
    // no medium: not ready
    ram_status = DISK_STATUS_NOMEDIA;
    Reply r = scsi(fd, {0, 0, 0, 0, 0, 0}, false, 0);
    EXPECT_EQ(r.status, SCSI_STATUS_CHECK_CONDITION);
    // The status frame carries the sense key itself, so the host learns it here without a REQUEST
    // SENSE.
    EXPECT_EQ(r.key, SCSI_SENSE_NOT_READY);
    close(fd);
}

TEST_F(UsbCable, MalformedFramesCloseOnlyThatConnection) {
    struct Bad {
        const char *what;
        std::vector<uint8_t> bytes;
    };
    // Builds a bare header in which each row below breaks one field. The command bytes and the tag
    // stay zero.
    auto command = [](uint32_t len, uint8_t flags, uint8_t lun, uint8_t cb_len) {
        std::vector<uint8_t> h(CABLE_COMMAND_LEN, 0);
        put32(h.data(), CABLE_SIG_COMMAND);
        put32(h.data() + 8, len);
        h[12] = flags, h[13] = lun, h[14] = cb_len;
        return h;
    };
    // A command block may have 1 to 16 bytes, so 0 and 17 are the nearest wrong lengths. Flag 0x81
    // adds a bit beside the data-in flag, and the transfer length is one above the maximum.
    const Bad bad[] = {
        {"bad signature", {'X', 'X', 'X', 'X', 0, 0, 0, 0}},
        {"empty command block", command(0, 0x80, 0, 0)},
        {"command block too long", command(0, 0x80, 0, 17)},
        {"unknown flag", command(0, 0x81, 0, 6)},
        {"second unit", command(0, 0x80, 1, 6)},
        {"oversized transfer", command(CABLE_MAX_DATA + 1, 0, 0, 10)},
    };
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.what);
        int fd = plug();
        // The bad-signature row sends just 8 bytes, so the device has to close without waiting for
        // a complete frame.
        ASSERT_EQ(send(fd, b.bytes.data(), b.bytes.size(), MSG_NOSIGNAL), (ssize_t)b.bytes.size());
        EXPECT_TRUE(closed(fd));
        close(fd);
        // the next host is served
        fd = plug();
        EXPECT_EQ(scsi(fd, {0, 0, 0, 0, 0, 0}, false, 0).status, SCSI_STATUS_GOOD);
        close(fd);
    }
}

TEST_F(UsbCable, OneHostAtATimeAndTheDeviceCanLeave) {
    int first = plug();
    EXPECT_EQ(scsi(first, {0, 0, 0, 0, 0, 0}, false, 0).status, SCSI_STATUS_GOOD);
    int second = plug();
    // The second connect itself succeeds; the refusal shows only as a close, while the first host
    // stays connected.
    EXPECT_TRUE(closed(second));
    close(second);
    EXPECT_TRUE(usb_cable_host_connected());
    // the device switching itself off drops the host
    EXPECT_EQ(usbd_disable(usbd_device()), 0);
    EXPECT_TRUE(closed(first));
    close(first);
    // plugging in again is a new VBUS: the message callback enables it
    int again = plug();
    // The device was disabled above, so a good status here shows that the new connection's VBUS
    // message enabled it again.
    EXPECT_EQ(scsi(again, {0, 0, 0, 0, 0, 0}, false, 0).status, SCSI_STATUS_GOOD);
    EXPECT_TRUE(usbd_is_enabled(usbd_device()));
    close(again);
}

} // namespace
