// A serial port model connected to a pseudo-terminal: what the board sends
// comes out of the pty, what a host program writes to it arrives on the
// board.  Host code.
#pragma once

#include <string>

namespace zvdev {

// Opens the pty for the port and returns its path; throws
// std::runtime_error when the host has none.
std::string serial_pty_open(int port);

}  // namespace zvdev
