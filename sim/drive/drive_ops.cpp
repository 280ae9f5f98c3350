// The file operations of `zorvant drive` (see drive_ops.h).

#include "sim/drive/drive_ops.h"

#include <cerrno>
#include <cstring>
#include <memory>

// Works on a mounted host_volume through its FAT driver, after drive_path_normalise has put the
// path in absolute form. drive_stat is the shared probe: it answers false for a missing entry and
// throws for other failures, so reading, writing, removing and making parent directories ask it
// before they act. When a transfer fails, the open file or directory is closed before the error is
// thrown. Changes made here sit in the volume's cache and need vol.flush() afterwards to reach the
// disk.
bool drive_stat(host_volume &vol, const std::string &path, drive_entry *out) {
    std::string p = drive_path_normalise(path);
    // The root has no directory entry for f_stat to report, so it is answered here with a size and
    // dates of zero.
    if (p == "/") {
        *out = {"/", true, 0, 0, 0};
        return true;
    }
    FILINFO fi;
    FRESULT r = f_stat(vol.fs(), p.c_str(), &fi);
    if (r == FR_NO_FILE || r == FR_NO_PATH) return false;
    host_volume::check(r, p);
    *out = {fi.fname, (fi.fattrib & AM_DIR) != 0, fi.fsize, fi.fdate, fi.ftime};
    return true;
}

std::vector<drive_entry> drive_list(host_volume &vol, const std::string &path) {
    std::string p = drive_path_normalise(path);
    DIR dir;
    host_volume::check(f_opendir(vol.fs(), &dir, p.c_str()), p);
    std::vector<drive_entry> out;
    for (;;) {
        FILINFO fi;
        FRESULT r = f_readdir(&dir, &fi);
        if (r != FR_OK) {
            f_closedir(&dir);
            host_volume::check(r, p);
        }
        // An empty name is how f_readdir marks the end of the directory; it is not an error.
        if (fi.fname[0] == 0) break;
        out.push_back({fi.fname, (fi.fattrib & AM_DIR) != 0, fi.fsize, fi.fdate, fi.ftime});
    }
    f_closedir(&dir);
    return out;
}

std::vector<uint8_t> drive_read_file(host_volume &vol, const std::string &path) {
    std::string p = drive_path_normalise(path);
    drive_entry e;
    if (!drive_stat(vol, p, &e)) throw drive_error("no such file on the drive: " + p, ENOENT);
    if (e.is_dir) throw drive_error("is a directory on the drive: " + p, EISDIR);
    auto fil = std::make_unique<FIL>();
    host_volume::check(f_open(vol.fs(), fil.get(), p.c_str(), FA_READ), p);
    std::vector<uint8_t> data;
    uint8_t buf[4096];
    for (;;) {
        UINT n = 0;
        FRESULT r = f_read(fil.get(), buf, sizeof buf, &n);
        if (r != FR_OK) {
            f_close(fil.get());
            host_volume::check(r, p);
        }
        data.insert(data.end(), buf, buf + n);
        // A short read marks the end. A file of exactly 8192 bytes takes three rounds, the last
        // one adding nothing.
        if (n < sizeof buf) break;
    }
    f_close(fil.get());
    return data;
}

uint64_t drive_free_bytes(host_volume &vol) {
    DWORD n = 0;
    host_volume::check(f_getfree(vol.fs(), &n), "/");
    return (uint64_t)n * vol.fs()->csize * 512;
}

uint64_t drive_total_bytes(host_volume &vol) {
    // FAT numbers its clusters from 2, so the two reserved table entries are taken off before
    // multiplying.
    return (uint64_t)(vol.fs()->n_fatent - 2) * vol.fs()->csize * 512;
}

std::string drive_label(host_volume &vol) {
    char label[40] = {};
    DWORD vsn;
    if (f_getlabel(vol.fs(), label, &vsn) != FR_OK) return "";
    return label;
}

// Rounds up to whole clusters: with 512-byte clusters, 513 bytes give (513 + 511) / 512 = 2, and
// an empty file needs 0.
static uint64_t clusters_for(host_volume &vol, uint64_t bytes) {
    uint64_t csize = (uint64_t)vol.fs()->csize * 512;
    return (bytes + csize - 1) / csize;
}

bool drive_write_file(host_volume &vol, const std::string &path, const std::vector<uint8_t> &data) {
    std::string p = drive_path_normalise(path);
    if (p == "/") throw drive_error("cannot write over the drive's root");
    if (vol.write_protected()) host_volume::check(FR_WRITE_PROTECTED, p);
    drive_entry e;
    bool exists = drive_stat(vol, p, &e);
    if (exists && e.is_dir) throw drive_error("is a directory on the drive: " + p, EISDIR);
    // The sizes are compared first, so the old file is read back only when it could be equal.
    if (exists && e.size == data.size() && drive_read_file(vol, p) == data) return false;
    // room: the clusters the old file frees count
    uint64_t csize = (uint64_t)vol.fs()->csize * 512;
    // For example, 3 free clusters plus 2 held by the old file leave room for 5.
    uint64_t have = drive_free_bytes(vol) / csize + (exists ? clusters_for(vol, e.size) : 0);
    uint64_t need = clusters_for(vol, data.size());
    if (need > have) {
        throw drive_error("the drive is full: " + p + " needs " + std::to_string(need * csize / 1024) +
                          " KiB, " + std::to_string(have * csize / 1024) + " KiB are free", ENOSPC);
    }
    auto fil = std::make_unique<FIL>();
    host_volume::check(f_open(vol.fs(), fil.get(), p.c_str(), FA_WRITE | FA_CREATE_ALWAYS), p);
    size_t done = 0;
    while (done < data.size()) {
        UINT chunk = (UINT)std::min<size_t>(data.size() - done, 32768);
        UINT n = 0;
        FRESULT r = f_write(fil.get(), data.data() + done, chunk, &n);
        // f_write reports a full volume as success with fewer bytes written; FR_DENIED brings that
        // case to the same message below.
        if (r == FR_OK && n < chunk) r = FR_DENIED;
        if (r != FR_OK) {
            f_close(fil.get());
            if (r == FR_DENIED) throw drive_error("the drive is full: " + p + " was cut short", ENOSPC);
            host_volume::check(r, p);
        }
        done += n;
    }
    // Closing writes out what the driver still holds for the file, so a failure here counts as a
    // failed write.
    host_volume::check(f_close(fil.get()), p);
    return true;
}

void drive_remove(host_volume &vol, const std::string &path) {
    std::string p = drive_path_normalise(path);
    if (p == "/") throw drive_error("cannot remove the drive's root");
    drive_entry e;
    if (!drive_stat(vol, p, &e)) throw drive_error("no such file or directory on the drive: " + p, ENOENT);
    FRESULT r = f_unlink(vol.fs(), p.c_str());
    if (r == FR_DENIED && e.is_dir) throw drive_error("the directory is not empty: " + p, ENOTEMPTY);
    host_volume::check(r, p);
}

void drive_make_dir(host_volume &vol, const std::string &path) {
    std::string p = drive_path_normalise(path);
    host_volume::check(f_mkdir(vol.fs(), p.c_str()), p);
}

void drive_make_dirs(host_volume &vol, const std::string &path) {
    std::string p = drive_path_normalise(path);
    size_t i = 1;
    // For "/a/b" the rounds try "/a", then "/a/b", then i = 5 passes the size of 4 and ends it. A
    // parent has to exist before f_mkdir can make its child.
    while (i <= p.size() && p != "/") {
        size_t j = p.find('/', i);
        if (j == std::string::npos) j = p.size();
        std::string part = p.substr(0, j);
        drive_entry e;
        if (!drive_stat(vol, part, &e)) {
            drive_make_dir(vol, part);
        } else if (!e.is_dir) {
            throw drive_error("not a directory on the drive: " + part, ENOTDIR);
        }
        i = j + 1;
    }
}
