// Mass-storage class stand-in: SCSI block commands over a registered disk
// (see usbd_msc.h).

#include "ports/zephyr-zv/platform/usb/usbd_msc.h"
#include "ports/zephyr-zv/platform/usb/disk_access.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

// Executes SCSI commands from the cable against one registered disk and reports status, sense and
// residue for each. usbd_msc_execute picks a handler by opcode; the handler fills the result
// through reply or fail, and the common tail then drains unused host data, saves or clears the
// sense and works out the residue. The sense outlives the command so that a following REQUEST
// SENSE can fetch it. The LUN, sense and transfer buffer are shared statics without a lock, so
// commands have to run one at a time, on one thread. A LUN must be defined before commands can
// reach a disk.
#define BLOCK_SIZE 512

// Additional sense codes used here.
#define ASC_INVALID_COMMAND 0x20
#define ASC_LBA_OUT_OF_RANGE 0x21
#define ASC_INVALID_FIELD_IN_CDB 0x24
#define ASC_WRITE_PROTECTED 0x27
#define ASC_MEDIUM_NOT_PRESENT 0x3A
#define ASC_WRITE_ERROR 0x0C
#define ASC_UNRECOVERED_READ_ERROR 0x11
#define ASC_PARAMETER_LIST_LENGTH_ERROR 0x1A

// Held by pointer, so the LUN and its strings must outlive their use here.
static struct usbd_msc_lun *the_lun;
static uint8_t sense_key, sense_asc, sense_ascq;
// Data for the host; grows to the largest transfer seen.
static uint8_t *xfer_buf;
// Capacity of xfer_buf, which is not shrunk. Result data points into that buffer, so it must be
// sent before the next command reuses or moves it.
static size_t xfer_cap;
static uint8_t discard_buf[4096];

// Poll is the one member that may be NULL. The three texts are required because INQUIRY runs
// strlen on them.
int usbd_msc_define_lun(struct usbd_msc_lun *lun) {
    if (lun == NULL || lun->disk == NULL || lun->vendor == NULL || lun->product == NULL || lun->revision == NULL) {
        return -EINVAL;
    }
    the_lun = lun;
    return 0;
}

struct usbd_msc_lun *usbd_msc_get_lun(void) {
    return the_lun;
}

void usbd_msc_bus_reset(void) {
    sense_key = sense_asc = sense_ascq = 0;
    // the unit's disk is brought up once, when a host first attaches
    static bool disk_started;
    // The flag is set on success only, so a disk that fails to come up is tried again at the next
    // bus reset.
    if (!disk_started && the_lun != NULL && disk_access_init(the_lun->disk) == 0) {
        disk_started = true;
    }
}

void usbd_msc_poll(void) {
    if (the_lun != NULL && the_lun->poll != NULL) {
        the_lun->poll();
    }
}

static uint32_t be32(const uint8_t *p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

static void put_be32(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)(v >> 24), p[1] = (uint8_t)(v >> 16), p[2] = (uint8_t)(v >> 8), p[3] = (uint8_t)v;
}

// Returns at least len bytes with unspecified content. If growing fails, the old buffer and its
// capacity stay valid, so smaller requests keep working.
static uint8_t *buffer(size_t len) {
    if (len > xfer_cap) {
        uint8_t *b = (uint8_t *)realloc(xfer_buf, len);
        if (b == NULL) {
            return NULL;
        }
        xfer_buf = b;
        xfer_cap = len;
    }
    return xfer_buf;
}

// Fixed-width INQUIRY text: filled with spaces, cut when too long and not NUL-terminated. "ABC" in
// 8 bytes becomes "ABC" and five spaces.
static void pad_text(uint8_t *dst, const char *src, size_t len) {
    memset(dst, ' ', len);
    size_t n = strlen(src);
    memcpy(dst, src, n < len ? n : len);
}

// Takes the host's data that a command did not use, so the next frame starts
// where it should.
static bool drain(const struct usbd_msc_command *cmd, uint32_t len) {
    // Works in pieces of the scratch buffer's size: 10000 bytes go as 4096, 4096 and 1808. False
    // means that receiving failed.
    while (len > 0) {
        uint32_t n = len < sizeof discard_buf ? len : (uint32_t)sizeof discard_buf;
        if (!cmd->recv(cmd->recv_ctx, discard_buf, n)) {
            return false;
        }
        len -= n;
    }
    return true;
}

// Carried through the handlers for one command. out_taken tells the tail of usbd_msc_execute how
// much host data is left to drain.
struct exec_state {
    const struct usbd_msc_command *cmd;
    struct usbd_msc_result *res;
    uint32_t out_taken; // host-to-device bytes already received
};

// Records the failure in the result only; usbd_msc_execute copies it to the saved sense once the
// command is over.
static void fail(struct exec_state *s, uint8_t key, uint8_t asc, uint8_t ascq) {
    s->res->status = SCSI_STATUS_CHECK_CONDITION;
    s->res->sense_key = key;
    s->res->asc = asc;
    s->res->ascq = ascq;
    s->res->data_len = 0;
}

// Sends at most what the host asked for (the allocation length and the
// transfer length both bound it).
static void reply(struct exec_state *s, const uint8_t *data, uint32_t len, uint32_t alloc_len) {
    if (!s->cmd->data_in) {
        len = 0;
    }
    // A short allocation is not an error: 36 bytes of INQUIRY data with an allocation length of 5
    // and a transfer length of 36 send 5 bytes and leave a residue of 31.
    if (len > alloc_len) {
        len = alloc_len;
    }
    if (len > s->cmd->data_len) {
        len = s->cmd->data_len;
    }
    // Asks for at least one byte, since buffer(0) before any allocation would return NULL and look
    // like a failure.
    uint8_t *b = buffer(len > 0 ? len : 1);
    if (b == NULL) {
        fail(s, SCSI_SENSE_ILLEGAL_REQUEST, ASC_INVALID_FIELD_IN_CDB, 0);
        return;
    }
    memcpy(b, data, len);
    s->res->data = b;
    s->res->data_len = len;
}

static bool cb_long_enough(struct exec_state *s, uint8_t need) {
    if (s->cmd->cb_len < need) {
        fail(s, SCSI_SENSE_ILLEGAL_REQUEST, ASC_INVALID_FIELD_IN_CDB, 0);
        return false;
    }
    return true;
}

// Answers the medium's state as a check of readiness; false after setting
// the sense when no medium is there.
static bool medium_ready(struct exec_state *s, int *status_out) {
    int st = disk_access_status(the_lun->disk);
    if (st < 0 || (st & (DISK_STATUS_NOMEDIA | DISK_STATUS_UNINIT)) != 0) {
        fail(s, SCSI_SENSE_NOT_READY, ASC_MEDIUM_NOT_PRESENT, 0);
        return false;
    }
    if (status_out != NULL) {
        *status_out = st;
    }
    return true;
}

static bool sector_count(struct exec_state *s, uint32_t *count) {
    uint32_t n = 0;
    if (disk_access_ioctl(the_lun->disk, DISK_IOCTL_GET_SECTOR_COUNT, &n) != 0) {
        fail(s, SCSI_SENSE_NOT_READY, ASC_MEDIUM_NOT_PRESENT, 0);
        return false;
    }
    *count = n;
    return true;
}

static void do_inquiry(struct exec_state *s) {
    const uint8_t *cb = s->cmd->cb;
    if (!cb_long_enough(s, 6)) {
        return;
    }
    uint32_t alloc = (uint32_t)cb[3] << 8 | cb[4];
    // Bit 0 of byte 1 selects vital product data; byte 2 is then the page code and otherwise must
    // be zero.
    if (cb[1] & 0x01) {
        // vital product data: only the list of supported pages
        if (cb[2] != 0x00) {
            fail(s, SCSI_SENSE_ILLEGAL_REQUEST, ASC_INVALID_FIELD_IN_CDB, 0);
            return;
        }
        const uint8_t page[5] = {0x00, 0x00, 0x00, 1, 0x00};
        reply(s, page, sizeof page, alloc);
        return;
    }
    if (cb[2] != 0) {
        fail(s, SCSI_SENSE_ILLEGAL_REQUEST, ASC_INVALID_FIELD_IN_CDB, 0);
        return;
    }
    // Byte 4 counts what follows it: 36 - 5 = 31. The 0x80 in byte 1 marks the medium as
    // removable. No readiness check is made, so a host can identify the unit without a medium.
    uint8_t d[36] = {0x00, 0x80, 0x04, 0x02, 31, 0, 0, 0};
    pad_text(d + 8, the_lun->vendor, 8);
    pad_text(d + 16, the_lun->product, 16);
    pad_text(d + 32, the_lun->revision, 4);
    reply(s, d, sizeof d, alloc);
}

static void do_request_sense(struct exec_state *s) {
    if (!cb_long_enough(s, 6)) {
        return;
    }
    // Reports the sense saved by the previous command in fixed format; the 10 is the additional
    // length, 18 - 8. It needs no medium, so a not-ready condition can be read back.
    uint8_t d[18] = {0x70, 0, sense_key, 0, 0, 0, 0, 10, 0, 0, 0, 0, sense_asc, sense_ascq, 0, 0, 0, 0};
    reply(s, d, sizeof d, s->cmd->cb[4]);
}

static void do_read_capacity(struct exec_state *s) {
    uint32_t count;
    if (!cb_long_enough(s, 10) || !medium_ready(s, NULL) || !sector_count(s, &count)) {
        return;
    }
    // An empty medium has no last block, and count - 1 would wrap to 0xFFFFFFFF.
    if (count == 0) {
        fail(s, SCSI_SENSE_NOT_READY, ASC_MEDIUM_NOT_PRESENT, 0);
        return;
    }
    uint8_t d[8];
    // The answer is the last block's address, not the count: 2048 sectors are reported as 2047.
    put_be32(d, count - 1);
    put_be32(d + 4, BLOCK_SIZE);
    reply(s, d, sizeof d, sizeof d);
}

static void do_mode_sense6(struct exec_state *s) {
    int st;
    if (!cb_long_enough(s, 6) || !medium_ready(s, &st)) {
        return;
    }
    // Drops the two page-control bits, leaving the page code; 0x3F asks for all pages.
    uint8_t page = s->cmd->cb[2] & 0x3F;
    uint8_t alloc = s->cmd->cb[4];
    uint8_t d[4 + 20] = {3, 0x00, (uint8_t)((st & DISK_STATUS_WR_PROTECT) ? 0x80 : 0x00), 0};
    uint32_t len = 4;
    if (page == 0x08 || page == 0x3F) {
        // caching page: the device keeps a write cache (the host should
        // synchronise it), no read cache to speak of
        const uint8_t caching[20] = {0x08, 18, 0x04};
        memcpy(d + 4, caching, sizeof caching);
        len += sizeof caching;
    } else if (page != 0x1C && page != 0x00) {
        fail(s, SCSI_SENSE_ILLEGAL_REQUEST, ASC_INVALID_FIELD_IN_CDB, 0);
        return;
    }
    // The length byte does not count itself: 23 with the caching page, 3 for the header alone.
    d[0] = (uint8_t)(len - 1);
    reply(s, d, len, alloc);
}

// The checks READ(10) and WRITE(10) share: the unit is ready, the range
// lies on the medium and the host's transfer has exactly the command's size.
static bool rw_checks(struct exec_state *s, bool data_in, uint32_t *lba, uint32_t *blocks, int *status) {
    const uint8_t *cb = s->cmd->cb;
    if (!cb_long_enough(s, 10)) {
        return false;
    }
    *lba = be32(cb + 2);
    *blocks = (uint32_t)cb[7] << 8 | cb[8];
    // Cannot overflow: the 16-bit count gives at most 65535 * 512 = 33553920 bytes.
    uint32_t bytes = *blocks * BLOCK_SIZE;
    if (s->cmd->data_in != data_in || s->cmd->data_len != bytes) {
        fail(s, SCSI_SENSE_ILLEGAL_REQUEST, ASC_INVALID_FIELD_IN_CDB, 0);
        return false;
    }
    uint32_t count;
    if (!medium_ready(s, status) || !sector_count(s, &count)) {
        return false;
    }
    // Written as a subtraction because lba + blocks could wrap. With 100 sectors, lba 98 and 3
    // blocks fail since 3 > 2; lba 100 with 0 blocks passes.
    if (*lba > count || *blocks > count - *lba) {
        fail(s, SCSI_SENSE_ILLEGAL_REQUEST, ASC_LBA_OUT_OF_RANGE, 0);
        return false;
    }
    return true;
}

static void do_read10(struct exec_state *s) {
    uint32_t lba, blocks;
    int st;
    if (!rw_checks(s, true, &lba, &blocks, &st)) {
        return;
    }
    // The whole range is read before anything is sent, so a disk error can still be reported with
    // no data.
    uint8_t *b = buffer(blocks > 0 ? blocks * BLOCK_SIZE : 1);
    if (b == NULL) {
        fail(s, SCSI_SENSE_MEDIUM_ERROR, ASC_UNRECOVERED_READ_ERROR, 0);
        return;
    }
    if (blocks > 0) {
        int r = disk_access_read(the_lun->disk, b, lba, blocks);
        if (r == -ERANGE) {
            fail(s, SCSI_SENSE_ILLEGAL_REQUEST, ASC_LBA_OUT_OF_RANGE, 0);
            return;
        }
        if (r != 0) {
            fail(s, SCSI_SENSE_MEDIUM_ERROR, ASC_UNRECOVERED_READ_ERROR, 0);
            return;
        }
    }
    s->res->data = b;
    s->res->data_len = blocks * BLOCK_SIZE;
}

// False means the connection failed while receiving. A refused or failed write returns true, with
// its sense set, so the frame can still be finished.
static bool do_write10(struct exec_state *s) {
    uint32_t lba, blocks;
    int st;
    if (!rw_checks(s, false, &lba, &blocks, &st)) {
        return true;
    }
    if (st & DISK_STATUS_WR_PROTECT) {
        fail(s, SCSI_SENSE_DATA_PROTECT, ASC_WRITE_PROTECTED, 0);
        return true;
    }
    // Take the host's data in pieces of up to 8 blocks and write each as it
    // arrives; after a failure the rest is received and dropped.
    uint8_t *b = buffer(8 * BLOCK_SIZE);
    if (b == NULL) {
        fail(s, SCSI_SENSE_MEDIUM_ERROR, ASC_WRITE_ERROR, 0);
        return true;
    }
    uint32_t done = 0;
    while (done < blocks) {
        uint32_t n = blocks - done < 8 ? blocks - done : 8;
        if (!s->cmd->recv(s->cmd->recv_ctx, b, n * BLOCK_SIZE)) {
            return false;
        }
        // Counted before the disk write, because these bytes have left the stream even if the
        // write fails. For 20 blocks failing in the second piece, 16 * 512 = 8192 bytes are taken,
        // 2048 are left to drain, and the first 8 blocks stay written.
        s->out_taken += n * BLOCK_SIZE;
        int r = disk_access_write(the_lun->disk, b, lba + done, n);
        if (r != 0) {
            if (r == -EROFS) {
                fail(s, SCSI_SENSE_DATA_PROTECT, ASC_WRITE_PROTECTED, 0);
            } else if (r == -ERANGE) {
                fail(s, SCSI_SENSE_ILLEGAL_REQUEST, ASC_LBA_OUT_OF_RANGE, 0);
            } else {
                fail(s, SCSI_SENSE_MEDIUM_ERROR, ASC_WRITE_ERROR, 0);
            }
            return true;
        }
        done += n;
    }
    return true;
}

static void do_sync(struct exec_state *s) {
    if (!cb_long_enough(s, 10) || !medium_ready(s, NULL)) {
        return;
    }
    // Flushes the whole disk; the block range in the command is not looked at.
    if (disk_access_ioctl(the_lun->disk, DISK_IOCTL_CTRL_SYNC, NULL) != 0) {
        fail(s, SCSI_SENSE_MEDIUM_ERROR, ASC_WRITE_ERROR, 0);
    }
}

bool usbd_msc_execute(const struct usbd_msc_command *cmd, struct usbd_msc_result *res) {
    memset(res, 0, sizeof *res);
    struct exec_state s = {cmd, res, 0};
    // An empty command block becomes 0xFF, which no case handles, so it ends as an invalid
    // command.
    uint8_t op = cmd->cb_len > 0 ? cmd->cb[0] : 0xFF;
    bool transport_ok = true;
    // The handlers use the_lun without checking it, so this test has to come before the dispatch.
    if (the_lun == NULL) {
        fail(&s, SCSI_SENSE_NOT_READY, ASC_MEDIUM_NOT_PRESENT, 0);
    } else {
        switch (op) {
            case 0x00: // TEST UNIT READY
                medium_ready(&s, NULL);
                break;
            case 0x03: // REQUEST SENSE
                do_request_sense(&s);
                break;
            case 0x12: // INQUIRY
                do_inquiry(&s);
                break;
            case 0x1A: // MODE SENSE(6)
                do_mode_sense6(&s);
                break;
            case 0x1B: // START STOP UNIT
            case 0x1E: // PREVENT ALLOW MEDIUM REMOVAL
                // Accepted without any effect on the disk; only the block's length is checked.
                cb_long_enough(&s, 6);
                break;
            case 0x25: // READ CAPACITY(10)
                do_read_capacity(&s);
                break;
            case 0x28: // READ(10)
                do_read10(&s);
                break;
            case 0x2A: // WRITE(10)
                transport_ok = do_write10(&s);
                break;
            case 0x35: // SYNCHRONIZE CACHE(10)
                do_sync(&s);
                break;
            default:
                fail(&s, SCSI_SENSE_ILLEGAL_REQUEST, ASC_INVALID_COMMAND, 0);
                break;
        }
    }
    // The stream is broken, so the result is left unfinished and the saved sense untouched.
    if (!transport_ok) {
        return false;
    }
    // host-to-device data the command did not take
    if (!cmd->data_in && cmd->data_len > s.out_taken && !drain(cmd, cmd->data_len - s.out_taken)) {
        return false;
    }
    if (res->status == SCSI_STATUS_CHECK_CONDITION) {
        sense_key = res->sense_key;
        sense_asc = res->asc;
        sense_ascq = res->ascq;
        res->data_len = 0;
    } else {
        // a command that completes clears the sense; REQUEST SENSE has
        // reported it first
        sense_key = sense_asc = sense_ascq = 0;
    }
    // Drained bytes do not count as moved. A refused 4096-byte write therefore reports a residue
    // of 4096, although all its data was received.
    uint32_t moved = cmd->data_in ? res->data_len : s.out_taken;
    res->residue = cmd->data_len > moved ? cmd->data_len - moved : 0;
    return true;
}
