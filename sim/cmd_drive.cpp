// zorvant drive: the host computer's side of the board's USB drive.
//
//   zorvant drive [--flash IMAGE] ls [PATH] | cat PATH | get PATH [DEST] |
//                 put SRC [PATH] | rm PATH | mkdir PATH | df |
//                 watch DIR | mount DIR
//
// Each command plugs into the board running on IMAGE through its USB cable
// and works with SCSI commands, its own FAT driver and cache; with no board
// running it works in the image directly.  Every command that changed
// something ends with the device's cache synchronisation, which is what
// makes the board restart its program.
#include "sim/sim.h"
#include "sim/drive/drive_cli.h"
#include "sim/drive/drive_ops.h"
#include "sim/drive/host_disk.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

extern int zv_sim_exit_status;

namespace {

// Filled by the option parser before a command's callback runs. g_path is a path on the drive for
// most commands, but a host file for put and a host folder for watch and mount; g_dest is a host
// path for get and a drive path for put.
std::string g_image;
std::string g_path, g_dest;

std::string image_path() {
    return g_image.empty() ? drive_default_image() : g_image;
}

// Trailing slashes are dropped first, so "src/lib/" gives "lib". A lone "/" is kept by the loop
// and then yields an empty name.
std::string base_name(const std::string &p) {
    std::string s = p;
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    size_t slash = s.rfind('/');
    return slash == std::string::npos ? s : s.substr(slash + 1);
}

// Runs op on a freshly mounted volume; reports errors as the exit status.
template <typename F>
void with_volume(F op, bool changes) {
    // Only drive_error turns into a message and exit status 1; other exceptions pass on to the
    // caller.
    try {
        // The disk is declared before the volume so that it is destroyed after it, since the
        // volume is built on a reference to it.
        std::unique_ptr<host_disk> disk = open_drive(image_path(), changes);
        host_volume vol(*disk);
        op(vol);
    } catch (const drive_error &e) {
        fprintf(stderr, "zorvant drive: %s\n", e.what());
        zv_sim_exit_status = 1;
    }
}

std::vector<uint8_t> read_host_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    struct stat st;
    if (!in || stat(path.c_str(), &st) != 0) throw drive_error("cannot read " + path);
    // On Linux a directory can be opened for reading and fail only at the first read, so it is
    // refused by its mode here instead of passing for an empty file.
    if (S_ISDIR(st.st_mode)) throw drive_error(path + " is a directory (zorvant drive watch mirrors folders)");
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void cmd_ls(host_volume &vol) {
    std::string p = g_path.empty() ? "/" : g_path;
    drive_entry e;
    if (!drive_stat(vol, p, &e)) throw drive_error("no such file or directory on the drive: " + drive_path_normalise(p));
    // A path that names a file is listed as a single entry, the file itself.
    std::vector<drive_entry> list = e.is_dir ? drive_list(vol, p) : std::vector<drive_entry>{e};
    for (const drive_entry &d : list) {
        // FAT packs a date as 7 bits of years since 1980, 4 bits of month and 5 of day: 22639 is
        // 44, 3 and 15, so 2024-03-15. The time holds hours in its top 5 bits and minutes in the
        // next 6; the seconds below them are not printed.
        printf("%10llu  %04d-%02d-%02d %02d:%02d  %s%s\n", (unsigned long long)d.size, 1980 + (d.fdate >> 9),
               (d.fdate >> 5) & 15, d.fdate & 31, d.ftime >> 11, (d.ftime >> 5) & 63, d.name.c_str(),
               d.is_dir ? "/" : "");
    }
}

void cmd_cat(host_volume &vol) {
    std::vector<uint8_t> data = drive_read_file(vol, g_path);
    // An empty file skips fwrite, as the data pointer of an empty vector may be null.
    if (!data.empty() && fwrite(data.data(), 1, data.size(), stdout) != data.size()) {
        throw drive_error("cannot write to standard output");
    }
    fflush(stdout);
}

void cmd_get(host_volume &vol) {
    // The whole file is read before the destination is opened, because opening truncates it: an
    // error while reading leaves an existing host file untouched.
    std::vector<uint8_t> data = drive_read_file(vol, g_path);
    std::string dest = g_dest.empty() ? base_name(drive_path_normalise(g_path)) : g_dest;
    struct stat st;
    // An existing folder as destination takes the file under its own name: getting /lib/a.py into
    // out writes out/a.py.
    if (stat(dest.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) dest += "/" + base_name(drive_path_normalise(g_path));
    std::ofstream out(dest, std::ios::binary | std::ios::trunc);
    if (!out || !out.write((const char *)data.data(), (std::streamsize)data.size())) {
        throw drive_error("cannot write " + dest);
    }
}

void cmd_put(host_volume &vol) {
    // Reading the host file comes first, so an unreadable source ends the command before anything
    // on the drive changes.
    std::vector<uint8_t> data = read_host_file(g_path);
    std::string dest = g_dest.empty() ? "/" + base_name(g_path) : g_dest;
    drive_entry e;
    // A destination that is a directory on the drive gets the source's base name appended; one
    // that does not exist is used as the file's own path.
    if (drive_stat(vol, dest, &e) && e.is_dir) dest = drive_path_normalise(dest) + "/" + base_name(g_path);
    drive_write_file(vol, dest, data);
    // Reached only if the write did not throw. A drive_error from the flush itself is still
    // reported by with_volume, which is calling this function.
    vol.flush();
}

void cmd_rm(host_volume &vol) {
    drive_remove(vol, g_path);
    vol.flush();
}

void cmd_mkdir(host_volume &vol) {
    drive_make_dir(vol, g_path);
    vol.flush();
}

void cmd_df(host_volume &vol) {
    uint64_t total = drive_total_bytes(vol), free_bytes = drive_free_bytes(vol);
    // Each column is rounded down to whole KiB on its own, so they need not add up: 4096 bytes
    // with 1536 free show as size 4, used 2, free 1.
    printf("%-12s %10s %10s %10s\n", "Label", "Size KiB", "Used KiB", "Free KiB");
    printf("%-12s %10llu %10llu %10llu\n", drive_label(vol).c_str(), (unsigned long long)(total / 1024),
           (unsigned long long)((total - free_bytes) / 1024), (unsigned long long)(free_bytes / 1024));
}

void add_drive_command(CLI::App &app) {
    CLI::App *drive = app.add_subcommand("drive", "the board's USB drive as a host computer sees it");
    drive->add_option("--flash", g_image, "flash image of the board (default: " + drive_default_image() + ")")
        ->type_name("IMAGE");
    drive->require_subcommand(1);

    // Adds a subcommand that runs op through with_volume. The callback copies op and changes
    // because it runs after this helper has returned; commands that modify the drive must pass
    // true, which is handed on to open_drive.
    auto sub = [&](const char *name, const char *help, void (*op)(host_volume &), bool changes = false) {
        CLI::App *c = drive->add_subcommand(name, help);
        c->callback([op, changes]() { with_volume(op, changes); });
        return c;
    };
    sub("ls", "list a directory of the drive", cmd_ls)->add_option("path", g_path, "directory or file (default /)");
    sub("cat", "print a file of the drive", cmd_cat)->add_option("path", g_path, "file on the drive")->required();
    CLI::App *get = sub("get", "copy a file from the drive", cmd_get);
    get->add_option("path", g_path, "file on the drive")->required();
    get->add_option("dest", g_dest, "host file or folder (default: the same name here)");
    CLI::App *put = sub("put", "copy a file onto the drive", cmd_put, true);
    put->add_option("src", g_path, "host file")->required();
    put->add_option("path", g_dest, "file or directory on the drive (default: the same name in /)");
    sub("rm", "remove a file or an empty directory", cmd_rm, true)->add_option("path", g_path, "on the drive")->required();
    sub("mkdir", "make a directory", cmd_mkdir, true)->add_option("path", g_path, "on the drive")->required();
    sub("df", "size and free space of the drive", cmd_df);

    CLI::App *watch = drive->add_subcommand("watch", "mirror a host folder onto the drive whenever a file changes");
    watch->add_option("dir", g_path, "host folder")->required();
    // watch and mount bypass with_volume: they get the image's path instead of an open volume, and
    // their return value becomes the exit status.
    watch->callback([]() { zv_sim_exit_status = drive_watch(image_path(), g_path); });
    CLI::App *mount = drive->add_subcommand("mount", "show the drive as a folder (FUSE) until unmounted");
    mount->add_option("dir", g_path, "empty host folder")->required();
    mount->callback([]() { zv_sim_exit_status = drive_mount(image_path(), g_path); });
}

}  // namespace

ZV_SIM_SUBCOMMAND(add_drive_command);
