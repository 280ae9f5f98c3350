// The simulated USB cable: a Unix-domain stream socket on which one host at
// a time plugs in.  Connecting is VBUS appearing, closing is VBUS going
// away; frames (usb_cable_frame.h) carry the mass-storage commands and
// standard control requests to the device stack.  The controller's thread
// is the mass-storage thread.
#pragma once

// Binds the socket at path (a stale socket there is replaced; a live one
// is -EADDRINUSE) and starts the controller thread.  Hosts that connect
// before the device stack is initialised wait until it is.  0 or -errno.
int usb_cable_attach(const char *path);
// Unplugs any host, stops the thread and removes the socket.
void usb_cable_detach(void);
bool usb_cable_attached(void);
const char *usb_cable_path(void);
bool usb_cable_host_connected(void);

// Called by the device stack: initialised (start serving hosts), and left
// the bus (drop the host now).
void usb_cable_device_ready(void);
void usb_cable_drop_host(void);

// Fills a socket address for path, also for paths longer than a socket
// address holds (through the directory's descriptor, kept open in *dir_fd,
// -1 when not needed; the caller closes it after bind or connect).
struct sockaddr_un;
bool usb_cable_sockaddr(const char *path, struct sockaddr_un *addr, int *dir_fd);
