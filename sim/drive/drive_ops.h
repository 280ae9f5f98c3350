// The file operations of `zorvant drive`, over a host_volume.
#pragma once

#include "sim/drive/host_volume.h"

#include <cstdio>
#include <string>
#include <vector>

struct drive_entry {
    std::string name;
    bool is_dir;
    uint64_t size;
    uint16_t fdate, ftime;
};

// Throws drive_error for everything the user should be told.
bool drive_stat(host_volume &vol, const std::string &path, drive_entry *out);
std::vector<drive_entry> drive_list(host_volume &vol, const std::string &path);
std::vector<uint8_t> drive_read_file(host_volume &vol, const std::string &path);
// Writes (creates or replaces) the file; an equal file is left alone
// (answers false).  Refuses what does not fit before changing anything.
bool drive_write_file(host_volume &vol, const std::string &path, const std::vector<uint8_t> &data);
void drive_remove(host_volume &vol, const std::string &path);
void drive_make_dir(host_volume &vol, const std::string &path);
// Creates the directory and its parents where missing.
void drive_make_dirs(host_volume &vol, const std::string &path);
uint64_t drive_free_bytes(host_volume &vol);
uint64_t drive_total_bytes(host_volume &vol);
std::string drive_label(host_volume &vol);
