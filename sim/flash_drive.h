// zorvant run --flash IMAGE: the program runs on the internal drive of a
// flash image (the board's own FAT volume) instead of a host directory.
#pragma once

// True when --flash was given: FILE then names a file on the drive.
bool zv_sim_flash_drive(void);
// On the VM thread, before the program: mounts the image's internal drive
// (creating it with the default files on a blank image, as the board does)
// at "/" and makes it current.  False, with a message, if it cannot.
bool zv_sim_flash_mount(void);
// True if path (null: none asked for) is a file on the mounted drive;
// otherwise says so on standard error.
bool zv_sim_flash_has_file(const char *path);
// After the program: writes the flash cache back so the image holds
// everything the program wrote.
void zv_sim_flash_unmount(void);
