// The board's end of the USB cable, for `zorvant board`.
#pragma once

#include <string>

// Takes the image for this board (waiting while a `zorvant drive` works in
// it directly) and lays the cable's socket beside it.  Answers the socket's
// path to show the user, or "" after printing why there is none.
std::string drive_board_attach(const std::string &image);
// The board switches off: removes the socket and lets go of the image.
void drive_board_detach(void);
