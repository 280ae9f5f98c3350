// Pieces of `zorvant drive` that live in files of their own.
#pragma once

#include <string>

// The image `zorvant board` uses when given none.
std::string drive_default_image(void);
// Mirrors dir onto the drive of the board on image until interrupted;
// answers the exit status.
int drive_watch(const std::string &image, const std::string &dir);
// Shows the drive at mountpoint through FUSE until unmounted or
// interrupted; answers the exit status.
int drive_mount(const std::string &image, const std::string &mountpoint);
