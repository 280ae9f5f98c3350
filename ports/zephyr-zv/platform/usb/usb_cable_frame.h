// The simulated USB cable's wire format, shared by the board's controller
// stand-in and the host-side tools.  A stream socket carries frames; every
// multi-byte field is little-endian.
//
// Host to device:
//   command  "USBC" tag:u32 data_len:u32 flags:u8 lun:u8 cb_len:u8 cb[16]
//            (31 bytes, then data_len bytes of data unless flags has 0x80)
//   control  "USBQ" tag:u32 setup[8]   (16 bytes: a standard control request)
// Device to host, one per request, with the same tag:
//   status   "USBS" tag:u32 residue:u32 status:u8 sense_key:u8 asc:u8 ascq:u8
//            data_len:u32   (20 bytes, then data_len bytes for the host)
//
// flags: 0x80 = data from device to host; no other bit may be set.  lun must
// be 0, cb_len 1..16, data_len at most CABLE_MAX_DATA.  Anything else is a
// malformed frame: the device closes that connection.  status is the SCSI
// status (0 good, 2 check condition) with its sense; for a control request
// 0 means done and 1 a stalled request.
#pragma once

#include <cstdint>

#define CABLE_SIG_COMMAND 0x43425355u // "USBC"
#define CABLE_SIG_CONTROL 0x51425355u // "USBQ"
#define CABLE_SIG_STATUS 0x53425355u  // "USBS"
#define CABLE_COMMAND_LEN 31
#define CABLE_CONTROL_LEN 16
#define CABLE_STATUS_LEN 20
#define CABLE_FLAG_DATA_IN 0x80
#define CABLE_MAX_DATA (256u * 1024u)
