// Kernel console and logging: the port's diagnostics go here, never to the
// Python console.  The sink is standard error unless a log file is chosen
// (the host program's --log FILE).
#pragma once

#include <cstdarg>

enum {
    LOG_LEVEL_NONE = 0,
    LOG_LEVEL_ERR = 1,
    LOG_LEVEL_WRN = 2,
    LOG_LEVEL_INF = 3,
    LOG_LEVEL_DBG = 4,
};

// The kernel console: always written.
void printk(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void vprintk(const char *fmt, va_list ap);

// Sends everything to path (appending); false if it cannot be opened, and
// the sink stays as it was.  A null path goes back to standard error.
bool log_set_file(const char *path);
// Messages above level are dropped.  Standard error shows warnings and
// errors by default; a log file gets every level up to info.
void log_set_level(int level);
int log_get_level(void);
void log_write(int level, const char *module, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

// One name per source file: LOG_MODULE_REGISTER(flash);
#define LOG_MODULE_REGISTER(name, ...) static const char *const log_module_name = #name
#define LOG_ERR(...) log_write(LOG_LEVEL_ERR, log_module_name, __VA_ARGS__)
#define LOG_WRN(...) log_write(LOG_LEVEL_WRN, log_module_name, __VA_ARGS__)
#define LOG_INF(...) log_write(LOG_LEVEL_INF, log_module_name, __VA_ARGS__)
#define LOG_DBG(...) log_write(LOG_LEVEL_DBG, log_module_name, __VA_ARGS__)
