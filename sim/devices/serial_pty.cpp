#include "sim/devices/serial_pty.h"

#include "ports/zephyr-zv/platform/devices/serial_model.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <csignal>
#include <termios.h>
#include <unistd.h>

namespace zvdev {

namespace {

struct pty_t {
    int port;
    int master;
    int slave;  // kept open so the pty lives while no host program has it
};

// Bytes the board sends.  The master never blocks the board: when nobody
// reads and the pty's buffer is full, bytes are dropped as on a port with
// nothing attached.
void sink(void *ctx, const uint8_t *data, size_t len) {
    pty_t *p = (pty_t *)ctx;
    while (len > 0) {
        ssize_t n = write(p->master, data, len);
        if (n <= 0) {
            return;
        }
        data += n;
        len -= (size_t)n;
    }
}

void reader(pty_t *p) {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    uint8_t buf[256];
    for (;;) {
        struct pollfd pfd = {p->master, POLLIN, 0};
        int r = poll(&pfd, 1, -1);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        ssize_t n = read(p->master, buf, sizeof(buf));
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        serial_model_feed(p->port, buf, (size_t)n);
    }
}

}  // namespace

std::string serial_pty_open(int port) {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        if (master >= 0) {
            close(master);
        }
        throw std::runtime_error(std::string("cannot open a pseudo-terminal: ") + strerror(errno));
    }
    const char *name = ptsname(master);
    std::string path = name != nullptr ? name : "";
    int slave = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        close(master);
        throw std::runtime_error("cannot open " + path + ": " + strerror(errno));
    }
    // Raw bytes both ways: no echo, no line editing, no CR/LF changes.
    struct termios t;
    if (tcgetattr(slave, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    pty_t *p = new pty_t{port, master, slave};
    serial_model_set_sink(port, sink, p);
    std::thread(reader, p).detach();
    return path;
}

}  // namespace zvdev
