// zorvant drive watch DIR: mirrors a host folder onto the board's drive,
// as an editor saving onto the mounted drive would.  Every burst of changes
// becomes one plug-in of the cable: the changed files are written (files
// whose contents are already there are left alone), removed files are
// removed, and one cache synchronisation ends it, so the board restarts its
// program once per save.
#include "sim/drive/drive_cli.h"
#include "sim/drive/drive_ops.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <poll.h>
#include <set>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Changes closer together than this are one save.
constexpr int kQuietMs = 150;

// Editors' backup, swap and probe files are not the user's files.
bool ignored(const std::string &name) {
    auto ends = [&](const char *s) {
        size_t n = strlen(s);
        return name.size() >= n && name.compare(name.size() - n, n, s) == 0;
    };
    return name.empty() || name[0] == '.' || name[0] == '#' || ends("~") || ends(".swp") || ends(".swx") ||
           ends(".tmp") || name == "4913";
}

// The names in a folder that are the user's.
std::vector<std::string> entries(const std::string &dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(dir, ec)) {
        std::string name = e.path().filename().string();
        if (!ignored(name)) out.push_back(name);
    }
    return out;
}

struct watcher {
    std::string root;
    int fd = -1;
    std::map<int, std::string> dirs; // watch descriptor -> path under root ("" for root)

    void add(const std::string &rel) {
        std::string full = rel.empty() ? root : root + "/" + rel;
        int wd = inotify_add_watch(fd, full.c_str(),
                                   IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CREATE | IN_ONLYDIR);
        if (wd >= 0) dirs[wd] = rel;
        for (const std::string &name : entries(full)) {
            struct stat st;
            std::string sub = rel.empty() ? name : rel + "/" + name;
            if (stat((root + "/" + sub).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) add(sub);
        }
    }
};

// Every regular file and folder under rel.
void walk(const std::string &root, const std::string &rel, std::set<std::string> &out) {
    std::string full = rel.empty() ? root : root + "/" + rel;
    for (const std::string &name : entries(full)) {
        std::string sub = rel.empty() ? name : rel + "/" + name;
        struct stat st;
        if (stat((root + "/" + sub).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            out.insert(sub);
            walk(root, sub, out);
        } else if (S_ISREG(st.st_mode)) {
            out.insert(sub);
        }
    }
}

// One plug-in: brings the drive in line with the host for these paths.
bool mirror(const std::string &image, const std::string &root, const std::set<std::string> &paths) {
    try {
        std::unique_ptr<host_disk> disk = open_drive(image, true);
        host_volume vol(*disk);
        bool changed = false;
        for (const std::string &rel : paths) {
            std::string host = root + "/" + rel, on_drive = "/" + rel;
            struct stat st;
            drive_entry e;
            if (stat(host.c_str(), &st) != 0) {
                if (drive_stat(vol, on_drive, &e) && !e.is_dir) {
                    drive_remove(vol, on_drive);
                    printf("removed %s\n", on_drive.c_str());
                    changed = true;
                }
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                if (!drive_stat(vol, on_drive, &e)) {
                    drive_make_dirs(vol, on_drive);
                    changed = true;
                }
                continue;
            }
            if (!S_ISREG(st.st_mode)) continue;
            std::ifstream in(host, std::ios::binary);
            if (!in) continue; // gone again: the next event says so
            std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            size_t slash = on_drive.rfind('/');
            if (slash > 0) drive_make_dirs(vol, on_drive.substr(0, slash));
            if (drive_write_file(vol, on_drive, data)) {
                printf("put %s (%zu bytes)\n", on_drive.c_str(), data.size());
                changed = true;
            }
        }
        if (changed) vol.flush();
        fflush(stdout);
        return true;
    } catch (const drive_error &e) {
        fprintf(stderr, "zorvant drive: %s\n", e.what());
        return false;
    }
}

}  // namespace

int drive_watch(const std::string &image, const std::string &dir) {
    char real[PATH_MAX];
    struct stat st;
    if (realpath(dir.c_str(), real) == nullptr || stat(real, &st) != 0 || !S_ISDIR(st.st_mode)) {
        fprintf(stderr, "zorvant drive: %s is not a folder\n", dir.c_str());
        return 1;
    }
    watcher w;
    w.root = real;
    w.fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGHUP);
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    int sfd = signalfd(-1, &mask, SFD_CLOEXEC);
    if (w.fd < 0 || sfd < 0) {
        fprintf(stderr, "zorvant drive: cannot watch %s: %s\n", real, strerror(errno));
        return 1;
    }
    w.add("");
    std::set<std::string> all;
    walk(w.root, "", all);
    if (!mirror(image, w.root, all)) return 1;
    printf("watching %s (Ctrl-C to stop)\n", real);
    fflush(stdout);

    std::set<std::string> pending;
    int status = 0;
    for (;;) {
        pollfd fds[2] = {{w.fd, POLLIN, 0}, {sfd, POLLIN, 0}};
        int r = poll(fds, 2, pending.empty() ? -1 : kQuietMs);
        if (r < 0 && errno == EINTR) continue;
        if (fds[1].revents & POLLIN) break;
        if (r == 0) {
            // quiet: the save is complete
            mirror(image, w.root, pending);
            pending.clear();
            continue;
        }
        alignas(inotify_event) char buf[8192];
        ssize_t n;
        while ((n = read(w.fd, buf, sizeof buf)) > 0) {
            for (char *p = buf; p < buf + n;) {
                inotify_event *ev = (inotify_event *)p;
                p += sizeof(inotify_event) + ev->len;
                auto it = w.dirs.find(ev->wd);
                if (it == w.dirs.end() || ev->len == 0) continue;
                std::string name = ev->name;
                if (ignored(name)) continue;
                std::string rel = it->second.empty() ? name : it->second + "/" + name;
                if ((ev->mask & IN_ISDIR) && (ev->mask & (IN_CREATE | IN_MOVED_TO))) {
                    // a new folder: watch it and take what it already holds
                    w.add(rel);
                    pending.insert(rel);
                    walk(w.root, rel, pending);
                } else if (!(ev->mask & IN_ISDIR) && (ev->mask & IN_CREATE)) {
                    // written later: the close says when
                } else {
                    pending.insert(rel);
                }
            }
        }
    }
    if (!pending.empty()) mirror(image, w.root, pending);
    close(sfd);
    close(w.fd);
    return status;
}
