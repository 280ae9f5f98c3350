// Error numbers of the board's RTOS drivers (returned negated).  They are
// the RTOS's values, not the host's: ENOTSUP is 134 and ETIMEDOUT 116 there.
#pragma once

#define DEV_EIO 5
#define DEV_ENXIO 6
#define DEV_EAGAIN 11
#define DEV_ENOMEM 12
#define DEV_EBUSY 16
#define DEV_ENODEV 19
#define DEV_EINVAL 22
#define DEV_ENOSYS 88
#define DEV_ETIMEDOUT 116
#define DEV_EALREADY 120
#define DEV_ENOTSUP 134
#define DEV_ECANCELED 140
