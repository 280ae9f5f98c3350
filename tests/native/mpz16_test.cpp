// The same big-integer checks with the board's 16-bit digits (the host
// build uses 32-bit digits).
#define PX_MPZ_DIG_SIZE (16)
#include "mpz_test.cpp"
