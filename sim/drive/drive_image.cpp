// Where `zorvant board` and `zorvant drive` find the board's flash image,
// and the board's end of the USB cable.
#include "sim/drive/drive_board.h"
#include "sim/drive/drive_cli.h"
#include "sim/drive/host_disk.h"

#include "ports/zephyr-zv/platform/flash/flash_sim.h"
#include "ports/zephyr-zv/platform/usb/usb_cable.h"
#include "sim/sim.h"
#include "supervisor/shared/filesystem.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

// As `zorvant board` picks it: the user's state folder.
std::string drive_default_image(void) {
    const char *state = getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') {
        return std::string(state) + "/zorvant/flash.img";
    }
    const char *home = getenv("HOME");
    return std::string(home != nullptr ? home : ".") + "/.local/state/zorvant/flash.img";
}

namespace {
int g_image_lock = -1;
}

void drive_make_first_drive(const std::string &image) {
    // The board's own code does it: the same format, label and files.
    if (!flash_sim_set_image(image.c_str())) {
        throw drive_error("cannot use the flash image " + image);
    }
    zv_sim_port_start();
    if (!filesystem_init(true, false)) {
        throw drive_error("cannot make a drive in " + image);
    }
    filesystem_flush();
}

std::string drive_board_attach(const std::string &image) {
    // The lock says a board runs on the image; a tool working on the image
    // directly holds it for a moment, and the board waits for it.
    int fd = open(image.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        fprintf(stderr, "zorvant: cannot open %s: %s\n", image.c_str(), strerror(errno));
        return "";
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        fprintf(stderr, "zorvant: waiting for another program to let go of %s\n", image.c_str());
        if (flock(fd, LOCK_EX) != 0) {
            close(fd);
            return "";
        }
    }
    std::string path = drive_cable_path(image);
    int r = usb_cable_attach(path.c_str());
    if (r != 0) {
        fprintf(stderr, "zorvant: cannot set up the USB cable at %s: %s\n", path.c_str(),
                r == -EADDRINUSE ? "another board is using it" : strerror(-r));
        close(fd);
        return "";
    }
    g_image_lock = fd;
    return path;
}

void drive_board_detach(void) {
    // Called on the way out: the socket goes, the threads end with the
    // process.
    if (usb_cable_path() != nullptr) {
        unlink(usb_cable_path());
    }
    if (g_image_lock >= 0) {
        close(g_image_lock);
        g_image_lock = -1;
    }
}
