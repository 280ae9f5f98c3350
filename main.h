// The supervisor's entry and the run control the supervisor module reaches.
#pragma once

#include <cstdint>

#include "supervisor/shared/reload.h"

// The RTOS main thread's entry.  Returns only when the REPL reports an
// exit code other than a soft reboot or reload.
int zorvant_main(void);

bool vm_is_running(void);

#define SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_SUCCESS (1)
#define SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_ERROR (2)
#define SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_SUCCESS (4)
#define SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_ERROR (8)
#define SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD (16)
#define SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET (32)

// One port-heap block: the record, then the file name and the working
// directory, each NUL-terminated.
typedef struct {
    uint8_t options;
    char *working_directory;  // null: none
    char *filename;
} supervisor_next_code_info_t;

extern supervisor_next_code_info_t *next_code_configuration;
// The last uncaught exception's traceback text (port heap), or null.
extern char *prev_traceback_string;

// The processor's 32-byte unique id.
void board_unique_id(uint8_t *uid);
