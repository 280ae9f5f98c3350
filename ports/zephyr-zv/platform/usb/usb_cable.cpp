// The simulated USB cable and the controller thread that serves it (see
// usb_cable.h).

#include "ports/zephyr-zv/platform/usb/usb_cable.h"
#include "ports/zephyr-zv/platform/usb/usb_cable_frame.h"
#include "ports/zephyr-zv/platform/usb/usbd.h"
#include "ports/zephyr-zv/platform/usb/usbd_msc.h"
#include "ports/zephyr-zv/platform/kernel/kernel.h"
#include "ports/zephyr-zv/platform/kernel/log.h"
#include "ports/zephyr-zv/platform/kernel/vclock.h"
#include "supervisor/port.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// A host that stops in the middle of a frame is dropped after this long.
#define FRAME_TIMEOUT_S 5
// The mass-storage thread wakes at least this often (the unit's poll).
#define POLL_INTERVAL_MS 100
// The mass-storage thread: a little more urgent than the main thread, as
// the USB stack's threads are on the board.
#define CABLE_THREAD_PRIORITY 8
#define CABLE_THREAD_STACK 8192

// Plays the USB port over a Unix stream socket and serves one host at a time. usb_cable_attach
// binds the socket and starts a thread running cable_main, which polls a wake pipe, the listening
// socket and the connection. Each frame goes through serve_frame to the descriptor lookup or the
// mass-storage executor, and a status frame carries the answer back. Other threads only change
// flags under cable_mutex and write to the wake pipe; usb_cable_detach joins the thread before it
// closes what the thread polls.
static pthread_mutex_t cable_mutex = PTHREAD_MUTEX_INITIALIZER;
static struct k_thread cable_thread;
static bool thread_running;
static bool stopping;
static bool device_ready;
static bool drop_requested;
// Set before the thread starts and closed after it is joined, so the thread reads it without the
// lock. conn_fd differs: the cable thread alone changes it, under cable_mutex, because other
// threads look at it.
static int listen_fd = -1;
static int conn_fd = -1;
static int wake_pipe[2] = {-1, -1};
static char *socket_path;

// When dir_fd comes back as 0 or more, the address leads through that descriptor. The caller must
// keep it open until bind or connect is done, and close it afterwards.
bool usb_cable_sockaddr(const char *path, struct sockaddr_un *addr, int *dir_fd) {
    memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    *dir_fd = -1;
    size_t len = strlen(path);
    // The terminator must fit too: with Linux's 108-byte sun_path, 107 characters are stored
    // directly and 108 take the detour.
    if (len < sizeof addr->sun_path) {
        memcpy(addr->sun_path, path, len + 1);
        return true;
    }
    // Too long for the address: name it through its directory.
    const char *slash = strrchr(path, '/');
    if (slash == NULL) {
        return false;
    }
    char dir[4096];
    size_t dlen = (size_t)(slash - path);
    if (dlen >= sizeof dir) {
        return false;
    }
    memcpy(dir, path, dlen);
    dir[dlen] = 0;
    // An empty directory part means the file sits in the root.
    int fd = open(dlen == 0 ? "/" : dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // Only the last path component has to fit now. With descriptor 7 the prefix takes 16
    // characters, which leaves 91 for the name.
    int n = snprintf(addr->sun_path, sizeof addr->sun_path, "/proc/self/fd/%d/%s", fd, slash + 1);
    if (n < 0 || (size_t)n >= sizeof addr->sun_path) {
        close(fd);
        return false;
    }
    *dir_fd = fd;
    return true;
}

// Little-endian whatever the machine's own order and the alignment of p: 0x12345678 is stored as
// 78 56 34 12.
static void put32(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)v, p[1] = (uint8_t)(v >> 8), p[2] = (uint8_t)(v >> 16), p[3] = (uint8_t)(v >> 24);
}

static uint32_t get32(const uint8_t *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Loops because a stream may deliver a frame in pieces. False means the host closed, the receive
// timeout ran out or the socket failed; buf may then be partly filled. The brackets keep the
// automatic virtual clock from stalling on this wait.
static bool recv_all(int fd, uint8_t *buf, size_t len) {
    while (len > 0) {
        k_outside_wait_begin();
        ssize_t n = recv(fd, buf, len, 0);
        k_outside_wait_end();
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        buf += n;
        len -= (size_t)n;
    }
    return true;
}

static bool send_all(int fd, const uint8_t *buf, size_t len) {
    while (len > 0) {
        k_outside_wait_begin();
        // Without MSG_NOSIGNAL, writing to a host that has gone would raise SIGPIPE and by default
        // end the whole process.
        ssize_t n = send(fd, buf, len, MSG_NOSIGNAL);
        k_outside_wait_end();
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        buf += n;
        len -= (size_t)n;
    }
    return true;
}

static bool recv_for_msc(void *ctx, uint8_t *buf, size_t len) {
    return recv_all(*(int *)ctx, buf, len);
}

// The fixed header goes first and gives data_len at offset 16, so the host knows how many bytes
// follow it.
static bool send_status(int fd, uint32_t tag, uint32_t residue, uint8_t status, uint8_t key, uint8_t asc,
    uint8_t ascq, const uint8_t *data, uint32_t data_len) {
    uint8_t h[CABLE_STATUS_LEN];
    put32(h, CABLE_SIG_STATUS);
    put32(h + 4, tag);
    put32(h + 8, residue);
    h[12] = status, h[13] = key, h[14] = asc, h[15] = ascq;
    put32(h + 16, data_len);
    return send_all(fd, h, sizeof h) && (data_len == 0 || send_all(fd, data, data_len));
}

// One request from the host; false when the connection must close (a
// malformed frame, a broken transport, or no interface to take it).
static bool serve_frame(int fd) {
    uint8_t h[CABLE_COMMAND_LEN];
    // Only the signature is read at first, since it decides how long the rest of the frame is. The
    // rest lands at h + 4, so offsets count from the frame's start.
    if (!recv_all(fd, h, 4)) {
        return false;
    }
    uint32_t sig = get32(h);
    struct usbd_context *dev = usbd_device();
    if (sig == CABLE_SIG_CONTROL) {
        if (!recv_all(fd, h + 4, CABLE_CONTROL_LEN - 4)) {
            return false;
        }
        uint32_t tag = get32(h + 4);
        const uint8_t *setup = h + 8;
        uint16_t wvalue = (uint16_t)(setup[2] | setup[3] << 8);
        uint16_t wlength = (uint16_t)(setup[6] | setup[7] << 8);
        uint8_t d[512];
        int n = -1;
        if (setup[0] == 0x80 && setup[1] == 6) { // GET_DESCRIPTOR
            // The high byte of wValue is the descriptor type and the low byte its index: 0x0302
            // asks for string descriptor 2.
            n = usbd_get_descriptor(dev, (uint8_t)(wvalue >> 8), (uint8_t)wvalue, d, sizeof d);
        }
        if (n < 0) {
            // An unsupported request is an answer, not a broken connection: status 1, no data, and
            // the whole requested length as residue.
            return send_status(fd, tag, wlength, 1, 0, 0, 0, NULL, 0);
        }
        // Sends no more than the host asked for. An 18-byte descriptor with wlength 64 gives 18
        // bytes and residue 46; with wlength 8 it gives 8 bytes and residue 0.
        uint32_t len = (uint32_t)n < wlength ? (uint32_t)n : wlength;
        if (len > sizeof d) {
            len = sizeof d;
        }
        return send_status(fd, tag, wlength - len, 0, 0, 0, 0, d, len);
    }
    if (sig != CABLE_SIG_COMMAND || !recv_all(fd, h + 4, CABLE_COMMAND_LEN - 4)) {
        return false;
    }
    uint32_t tag = get32(h + 4);
    uint32_t data_len = get32(h + 8);
    uint8_t flags = h[12], lun = h[13], cb_len = h[14];
    // The limits are checked before any data is taken. A bad header ends the connection, because a
    // byte stream offers no mark at which to find the next frame.
    if ((flags & ~CABLE_FLAG_DATA_IN) != 0 || lun != 0 || cb_len < 1 || cb_len > 16 || data_len > CABLE_MAX_DATA) {
        printk("usb: malformed frame from the host, disconnecting\n");
        return false;
    }
    if (!usbd_class_registered(dev, "msc_0")) {
        return false;
    }
    // Data from the host is still in the socket at this point. The command carries recv_for_msc
    // and the address of fd for fetching it, and that address is valid only until this function
    // returns.
    struct usbd_msc_command cmd = {h + 15, cb_len, (flags & CABLE_FLAG_DATA_IN) != 0, data_len, recv_for_msc, &fd};
    struct usbd_msc_result res;
    if (!usbd_msc_execute(&cmd, &res)) {
        return false;
    }
    return send_status(fd, tag, res.residue, res.status, res.sense_key, res.asc, res.ascq, res.data, res.data_len);
}

// True when the connected host has closed its end (nothing left to read).
static bool host_gone(int fd) {
    char c;
    // Peeking leaves a waiting byte in place for serve_frame, and an idle open connection gives
    // EAGAIN instead of blocking. Only end of stream or a real error counts as gone.
    ssize_t n = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// Clears conn_fd under the lock before closing, so usb_cable_drop_host cannot shut down a
// descriptor number that has since been reused. A pending drop ends with the connection it was
// meant for.
static void close_conn(void) {
    pthread_mutex_lock(&cable_mutex);
    int fd = conn_fd;
    conn_fd = -1;
    drop_requested = false;
    pthread_mutex_unlock(&cable_mutex);
    if (fd >= 0) {
        close(fd);
    }
}

static void cable_main(void *p1, void *p2, void *p3) {
    (void)p1, (void)p2, (void)p3;
    for (;;) {
        pthread_mutex_lock(&cable_mutex);
        // Each pass works from copies, so the lock is not held during poll or a transfer.
        bool stop = stopping, ready = device_ready, drop = drop_requested;
        int conn = conn_fd;
        pthread_mutex_unlock(&cable_mutex);
        if (stop) {
            break;
        }
        if (drop && conn >= 0) {
            // the device left the bus; the host sees the cable go dead
            close_conn();
            usbd_msc_bus_reset();
            continue;
        }
        struct pollfd fds[3];
        int nfds = 0;
        fds[nfds++] = {wake_pipe[0], POLLIN, 0};
        int listen_slot = -1, conn_slot = -1;
        // Until the device is ready the listening socket is not polled, and early hosts wait in
        // its backlog. A slot of -1 marks a descriptor left out of this round.
        if (ready) {
            listen_slot = nfds;
            fds[nfds++] = {listen_fd, POLLIN, 0};
        }
        if (conn >= 0) {
            conn_slot = nfds;
            fds[nfds++] = {conn, POLLIN, 0};
        }
        k_outside_wait_begin();
        int r = poll(fds, (nfds_t)nfds, POLL_INTERVAL_MS);
        k_outside_wait_end();
        // Runs on every wake-up, including timeouts, and before any frame is served.
        usbd_msc_poll();
        if (r <= 0) {
            continue;
        }
        if (fds[0].revents & POLLIN) {
            char buf[64];
            // Empties the pipe so that old wake bytes do not make the next poll return at once.
            // The read end is non-blocking, which ends the loop.
            while (read(wake_pipe[0], buf, sizeof buf) > 0) {
            }
        }
        // the host's frames (or its unplugging) before a new plug: a host
        // that closes and reconnects at once finds the port free
        if (conn_slot >= 0 && (fds[conn_slot].revents & (POLLIN | POLLHUP | POLLERR))) {
            // A hang-up without data comes here too: the first recv reports end of stream,
            // serve_frame returns false, and unplugging shares the path of a bad frame.
            if (!serve_frame(conn)) {
                close_conn();
                // Lets the accept below see a free port in this same pass.
                conn = -1;
                usbd_msc_bus_reset();
                usbd_post_msg(usbd_device(), USBD_MSG_VBUS_REMOVED);
            }
        }
        if (listen_slot >= 0 && (fds[listen_slot].revents & POLLIN)) {
            int fd = accept4(listen_fd, NULL, NULL, SOCK_CLOEXEC);
            if (fd >= 0 && conn >= 0 && !host_gone(conn)) {
                // one host at a time: a second plug finds no port
                close(fd);
            } else if (fd >= 0) {
                if (conn >= 0) {
                    // the old host left without a word: its unplugging first
                    close_conn();
                    usbd_msc_bus_reset();
                    usbd_post_msg(usbd_device(), USBD_MSG_VBUS_REMOVED);
                }
                struct timeval tv = {FRAME_TIMEOUT_S, 0};
                // The limit applies to each recv or send call, not to a whole frame, so a slow
                // host that keeps bytes moving stays connected.
                setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
                setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
                pthread_mutex_lock(&cable_mutex);
                conn_fd = fd;
                drop_requested = false;
                pthread_mutex_unlock(&cable_mutex);
                usbd_msc_bus_reset();
                usbd_post_msg(usbd_device(), USBD_MSG_VBUS_READY);
                if (!usbd_is_enabled(usbd_device())) {
                    // nobody enabled the device: it never appears
                    close_conn();
                }
                continue;
            }
        }
    }
    close_conn();
}

// The result can be ignored: when the pipe is full the write fails, but the bytes already in it
// wake the poll anyway.
static void wake(void) {
    if (wake_pipe[1] >= 0) {
        char c = 1;
        (void)!write(wake_pipe[1], &c, 1);
    }
}

// A live board answers on the socket; a file left behind by one that ended
// refuses connections and may be replaced.
static bool socket_is_live(const char *path) {
    struct sockaddr_un addr;
    int dir_fd;
    if (!usb_cable_sockaddr(path, &addr, &dir_fd)) {
        return false;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // connect succeeds once the listener's backlog takes it, so the other board need not have
    // accepted yet.
    bool live = fd >= 0 && connect(fd, (struct sockaddr *)&addr, sizeof addr) == 0;
    if (fd >= 0) {
        close(fd);
    }
    if (dir_fd >= 0) {
        close(dir_fd);
    }
    return live;
}

int usb_cable_attach(const char *path) {
    if (thread_running) {
        return -EALREADY;
    }
    struct stat st;
    // lstat looks at a symbolic link itself, so a link is refused with -EEXIST even when it points
    // to a socket.
    if (lstat(path, &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            return -EEXIST;
        }
        if (socket_is_live(path)) {
            return -EADDRINUSE;
        }
        unlink(path);
    }
    struct sockaddr_un addr;
    int dir_fd;
    if (!usb_cable_sockaddr(path, &addr, &dir_fd)) {
        return -ENAMETOOLONG;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int err = 0;
    if (fd < 0) {
        err = -errno;
    } else if (bind(fd, (struct sockaddr *)&addr, sizeof addr) != 0 || listen(fd, 4) != 0) {
        err = -errno;
        close(fd);
    }
    // Once bind is done the directory descriptor has served its purpose, whether or not it worked.
    if (dir_fd >= 0) {
        close(dir_fd);
    }
    if (err != 0) {
        return err;
    }
    if (pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        err = -errno;
        close(fd);
        unlink(path);
        return err;
    }
    listen_fd = fd;
    socket_path = strdup(path);
    stopping = false;
    if (k_thread_create(&cable_thread, NULL, CABLE_THREAD_STACK, cable_main, NULL, NULL, NULL, CABLE_THREAD_PRIORITY, 0,
            K_NO_WAIT) == NULL) {
        // thread_running is still false, so detach skips the join and only undoes the socket, the
        // pipe and the path.
        usb_cable_detach();
        return -EAGAIN;
    }
    k_thread_name_set(&cable_thread, "usbd_msc");
    thread_running = true;
    return 0;
}

void usb_cable_detach(void) {
    if (thread_running) {
        pthread_mutex_lock(&cable_mutex);
        stopping = true;
        pthread_mutex_unlock(&cable_mutex);
        wake();
        // The thread must have ended before the descriptors it polls are closed below. A frame in
        // progress is finished or fails first.
        k_thread_join(&cable_thread, K_FOREVER);
        thread_running = false;
    }
    if (listen_fd >= 0) {
        close(listen_fd);
        listen_fd = -1;
    }
    for (int &p : wake_pipe) {
        if (p >= 0) {
            close(p);
            p = -1;
        }
    }
    if (socket_path != NULL) {
        unlink(socket_path);
        free(socket_path);
        socket_path = NULL;
    }
    device_ready = false;
}

bool usb_cable_attached(void) {
    return thread_running;
}

// Null while nothing is attached; the string is freed by usb_cable_detach, so callers must not
// keep it beyond that.
const char *usb_cable_path(void) {
    return socket_path;
}

bool usb_cable_host_connected(void) {
    pthread_mutex_lock(&cable_mutex);
    bool r = conn_fd >= 0;
    pthread_mutex_unlock(&cable_mutex);
    return r;
}

void usb_cable_device_ready(void) {
    pthread_mutex_lock(&cable_mutex);
    device_ready = true;
    pthread_mutex_unlock(&cable_mutex);
    // Wakes the poll so that its next round includes the listening socket without waiting for the
    // interval.
    wake();
}

// Only shuts the connection down and leaves the close to the cable thread, which may be using the
// descriptor. Without a host no drop is recorded, so a later one is not cut off.
void usb_cable_drop_host(void) {
    pthread_mutex_lock(&cable_mutex);
    if (conn_fd >= 0) {
        drop_requested = true;
        // breaks a transfer in progress
        shutdown(conn_fd, SHUT_RDWR);
    }
    pthread_mutex_unlock(&cable_mutex);
    wake();
}
