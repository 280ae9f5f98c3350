// zorvant ctl REQUEST...: one request to a running board's control channel,
// its answer on standard output ("zorvant ctl pin GP15 low", "zorvant ctl
// help").  Exit status 0 for "ok", 1 for an error answer, 2 when no board
// answers.
#include "sim/sim.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

extern int zv_sim_exit_status;
std::string zv_sim_ctl_path(void);
std::string &zv_sim_ctl_path_option(void);

namespace {

int ask(const std::string &path, const std::string &request) {
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof(addr.sun_path)) {
        fprintf(stderr, "zorvant ctl: socket path too long\n");
        return 2;
    }
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, (sockaddr *)&addr, sizeof(addr)) != 0) {
        fprintf(stderr, "zorvant ctl: no board listening on %s: %s\n", path.c_str(), strerror(errno));
        if (fd >= 0) {
            close(fd);
        }
        return 2;
    }
    std::string line = request + "\n";
    if (write(fd, line.data(), line.size()) != (ssize_t)line.size()) {
        close(fd);
        return 2;
    }
    std::string answer;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n <= 0) {
            break;
        }
        answer.append(buf, (size_t)n);
        // The answer ends with its "ok" or "error: ..." line.
        size_t last = answer.rfind('\n', answer.size() - 2);
        std::string tail = answer.substr(last == std::string::npos ? 0 : last + 1);
        if (!answer.empty() && answer.back() == '\n' && (tail == "ok\n" || tail.rfind("error: ", 0) == 0)) {
            break;
        }
    }
    close(fd);
    size_t last = answer.rfind('\n', answer.size() >= 2 ? answer.size() - 2 : 0);
    std::string body = last == std::string::npos ? "" : answer.substr(0, last + 1);
    std::string tail = answer.substr(last == std::string::npos ? 0 : last + 1);
    fwrite(body.data(), 1, body.size(), stdout);
    if (tail.rfind("error: ", 0) == 0) {
        fprintf(stderr, "zorvant ctl: %s", tail.c_str() + 7);
        return 1;
    }
    return tail == "ok\n" ? 0 : 2;
}

void add_ctl_command(CLI::App &app) {
    CLI::App *ctl = app.add_subcommand("ctl", "send one request to a running board's control channel "
                                              "(zorvant ctl help lists them)");
    // Everything from the first word on is the request, even words that
    // look like options ("turn knob -1").
    ctl->prefix_command();
    ctl->allow_extras();
    ctl->fallthrough(false);
    ctl->add_option("--ctl", zv_sim_ctl_path_option(), "the board's control channel socket")->type_name("PATH");
    ctl->callback([ctl]() {
        std::string request;
        for (const std::string &w : ctl->remaining()) {
            request += (request.empty() ? "" : " ") + w;
        }
        zv_sim_exit_status = ask(zv_sim_ctl_path(), request);
    });
}
ZV_SIM_SUBCOMMAND(add_ctl_command);

}  // namespace
