// The board's USB device: the composite device (console CDC, optional data
// CDC, mass storage) and the internal drive's disk as the mass-storage class
// sees it.  The disk calls run in the USB mass-storage thread.
#pragma once

#include <cstdint>

// Sets up and starts the USB device; once, after boot.py.
void usb_init(void);
bool usb_connected(void);
void usb_disconnect(void);

// Takes the drive from the host: the device leaves the bus and stays off
// (a host plugging in again finds nothing) until usb_drive_return.
void usb_drive_take(void);
void usb_drive_return(void);

// Python may write the drive from now on (storage.remount): the volume is
// mounted afresh, so no FAT or directory data cached before the host's
// writes is ever written back.
void usb_drive_python_takes_over(void);

// Host writes that landed on the sector the VM's FAT layer held changed in
// its window (the VM's change was dropped); a count since start-up.
uint32_t usb_window_conflicts(void);

// The serial channels' side (the usb_cdc module): whether the console and
// data ports are wanted, and the channel each gets (dev null: none).
// Defaults when the module is absent: the console only, nothing wired.
struct device;
bool usb_cdc_console_enabled(void);
bool usb_cdc_data_enabled(void);
void usb_cdc_set_channel(int index, const struct device *dev, uint8_t *rx_buffer, uint32_t rx_size);

// After host writes, a host that stays this long without writing counts
// as having synchronised (some hosts never send the command).
#define USB_IDLE_SYNC_MS 1000
