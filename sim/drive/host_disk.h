// The host computer's view of the board's drive: a disk of 512-byte blocks
// reached either through the USB cable (SCSI commands over the board's
// socket) or, when no board runs, straight in the flash image file.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

// A failure to show the user as it is.
// err: the errno a file-system view (FUSE) answers for it.
struct drive_error : std::runtime_error {
    explicit drive_error(const std::string &what, int err = 5 /* EIO */) : std::runtime_error(what), err(err) {}
    int err;
};

class host_disk {
public:
    virtual ~host_disk() = default;
    virtual uint32_t block_count() const = 0;
    // The device refuses writes (the board's Python code may write now).
    virtual bool write_protected() const = 0;
    // Throw drive_error on failure.
    virtual void read(uint32_t lba, uint32_t count, uint8_t *buf) = 0;
    virtual void write(uint32_t lba, uint32_t count, const uint8_t *buf) = 0;
    // Makes the device write back what it caches (SYNCHRONIZE CACHE).
    virtual void sync() = 0;
    // What this disk is, for messages ("the board on IMAGE", "IMAGE").
    virtual std::string where() const = 0;
};

// The USB cable's socket beside an image: "IMAGE.usb".
std::string drive_cable_path(const std::string &image);

// The board plugged in through the cable at socket_path, or null when no
// board answers there (no socket, or one left behind by a board that ended).
std::unique_ptr<host_disk> open_cable_disk(const std::string &socket_path);

// The drive inside a flash image file, for when no board runs on it; null
// when a board (or another tool) holds the image.  With create, a missing
// image, or one whose drive was never written, first gets the drive a
// board's first start makes, so files can be put on it before that.
// Throws drive_error when the image cannot be used.
std::unique_ptr<host_disk> open_image_disk(const std::string &image, bool create);

// The board's cable if a board runs on the image, else the image itself.
std::unique_ptr<host_disk> open_drive(const std::string &image, bool create);

// Makes the drive of a board's first start in the (locked) image file fd.
// In drive_image.cpp: it runs the board's own filesystem set-up.
void drive_make_first_drive(const std::string &image);
