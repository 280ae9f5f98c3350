// The control channel: a local (Unix-domain) socket on which tests and
// people act on the simulated board's parts with a line protocol.  Each
// request is one line; the answer is zero or more data lines and then a
// line "ok" or "error: MESSAGE".  `help` lists the requests.
#pragma once

#include <string>

namespace zvdev {

// Starts serving on path (an existing socket file there is replaced);
// throws std::runtime_error when it cannot.
void control_start(const std::string &path);
// Answers one request line (the data lines and the final line, each ending
// in a newline).  The server calls it; tests of the protocol may too.
std::string control_handle(const std::string &line);
// Where the channel listens when no path is given: $ZORVANT_CTL, else
// zorvant-ctl-UID.sock in $XDG_RUNTIME_DIR or /tmp.
std::string control_default_path(void);

}  // namespace zvdev
