// Kernel console and log sink.  One lock keeps lines from different threads
// whole; each message is written with a single stdio call and flushed, so a
// test reading the log file sees every line that was logged before a crash
// or a power cut.
#include "log.h"

#include <cstdio>
#include <pthread.h>

namespace {
pthread_mutex_t log_mu = PTHREAD_MUTEX_INITIALIZER;
FILE *log_file = nullptr;  // null: standard error
int level_set = -1;        // -1: the sink's default

const char *const level_names[] = {"", "err", "wrn", "inf", "dbg"};

FILE *sink(void) {
    return log_file != nullptr ? log_file : stderr;
}

int current_level(void) {
    if (level_set >= 0) {
        return level_set;
    }
    return log_file != nullptr ? LOG_LEVEL_INF : LOG_LEVEL_WRN;
}
}  // namespace

void vprintk(const char *fmt, va_list ap) {
    pthread_mutex_lock(&log_mu);
    FILE *f = sink();
    vfprintf(f, fmt, ap);
    fflush(f);
    pthread_mutex_unlock(&log_mu);
}

void printk(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vprintk(fmt, ap);
    va_end(ap);
}

bool log_set_file(const char *path) {
    FILE *f = nullptr;
    if (path != nullptr) {
        f = fopen(path, "a");
        if (f == nullptr) {
            return false;
        }
    }
    pthread_mutex_lock(&log_mu);
    if (log_file != nullptr) {
        fclose(log_file);
    }
    log_file = f;
    pthread_mutex_unlock(&log_mu);
    return true;
}

void log_set_level(int level) {
    pthread_mutex_lock(&log_mu);
    level_set = level;
    pthread_mutex_unlock(&log_mu);
}

int log_get_level(void) {
    pthread_mutex_lock(&log_mu);
    int l = current_level();
    pthread_mutex_unlock(&log_mu);
    return l;
}

void log_write(int level, const char *module, const char *fmt, ...) {
    pthread_mutex_lock(&log_mu);
    if (level <= current_level() && level > LOG_LEVEL_NONE) {
        FILE *f = sink();
        char line[512];
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(line, sizeof(line), fmt, ap);
        va_end(ap);
        fprintf(f, "<%s> %s: %s\n", level_names[level <= LOG_LEVEL_DBG ? level : LOG_LEVEL_DBG], module, line);
        fflush(f);
    }
    pthread_mutex_unlock(&log_mu);
}
