// Mass-storage class stand-in: one logical unit over a disk of the
// disk-access registry, answering the SCSI block commands a host sends
// (bulk-only transport, frames carried by the cable).
#pragma once

#include <cstddef>
#include <cstdint>

struct usbd_msc_lun {
    const char *disk;     // disk-access name
    const char *vendor;   // INQUIRY texts, padded with spaces
    const char *product;
    const char *revision;
    // Called from the mass-storage thread at least every 100 ms while the
    // class runs, whether or not a host is attached (optional).
    void (*poll)(void);
};

// Makes lun the class's only unit.  0, or -EINVAL for an incomplete record.
int usbd_msc_define_lun(struct usbd_msc_lun *lun);
struct usbd_msc_lun *usbd_msc_get_lun(void);

// SCSI status and sense, as the host sees them.
#define SCSI_STATUS_GOOD 0x00
#define SCSI_STATUS_CHECK_CONDITION 0x02

#define SCSI_SENSE_NO_SENSE 0x00
#define SCSI_SENSE_NOT_READY 0x02
#define SCSI_SENSE_MEDIUM_ERROR 0x03
#define SCSI_SENSE_ILLEGAL_REQUEST 0x05
#define SCSI_SENSE_UNIT_ATTENTION 0x06
#define SCSI_SENSE_DATA_PROTECT 0x07

// One command from the host.  The class pulls host-to-device data with
// recv (exactly data_len bytes must be taken, whatever the command); a
// false answer from recv means the transport failed.
struct usbd_msc_command {
    const uint8_t *cb;
    uint8_t cb_len;
    bool data_in;      // device-to-host data expected
    uint32_t data_len; // the host's expected transfer length
    bool (*recv)(void *ctx, uint8_t *buf, size_t len);
    void *recv_ctx;
};

struct usbd_msc_result {
    uint8_t status;   // SCSI_STATUS_*
    uint8_t sense_key, asc, ascq;
    uint32_t residue; // data_len less what was transferred
    uint8_t *data;    // device-to-host data (class-owned, valid until the next command)
    uint32_t data_len;
};

// Runs one command; false when the transport failed (the connection must be
// dropped).  Called from the mass-storage thread only.
bool usbd_msc_execute(const struct usbd_msc_command *cmd, struct usbd_msc_result *res);

// The largest transfer one command may carry.
#define USBD_MSC_MAX_TRANSFER (256u * 1024u)

// A host attached or left: sense data and class state start afresh.
void usbd_msc_bus_reset(void);
// The periodic call of the mass-storage thread (runs the unit's poll).
void usbd_msc_poll(void);
