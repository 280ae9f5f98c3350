// The random module.

#include "py/runtime.h"
#include "py/builtin.h"
#include "shared-module/random/yasmarang.h"

// Keeps the low 32 bits of the seed, so -1 seeds as 0xFFFFFFFF and a larger integer is cut down
// instead of refused.
static px_obj_t random_seed(px_obj_t seed_in) {
    shared_module_random_seed((uint32_t)px_obj_get_int_truncated(seed_in));
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_1(random_seed_obj, random_seed);

static px_obj_t random_getrandbits(px_obj_t num_in) {
    px_int_t n = px_obj_get_int(num_in);
    if (n < 0 || n > 32) {
        px_raise_ValueError(PX_ERROR_TEXT("bits must be 32 or less"));
    }
    // Returns without drawing, so asking for no bits leaves the generator where it was.
    if (n == 0) {
        return PX_OBJ_NEW_SMALL_INT(0);
    }
    // Shifting a 32-bit value by 32 is undefined in C++, so the full mask is written out. For 5
    // bits the mask is 31.
    uint32_t mask = n == 32 ? 0xFFFFFFFFu : ((1u << n) - 1);
    return px_obj_new_int_from_uint(shared_module_random_next() & mask);
}
static PX_DEFINE_CONST_FUN_OBJ_1(random_getrandbits_obj, random_getrandbits);

// Draws below n by masking and rejection.  Ranges wider than one 32-bit
// output use two outputs per draw, so a wide range still terminates.
static uint64_t random_below(uint64_t n) {
    // Grows until it covers every set bit of n: for 10 it goes 1, 3, 7, 15. n must not be 0,
    // because no r is below 0 and the drawing loop would never end.
    uint64_t mask = 1;
    while ((n & mask) < n) {
        mask = (mask << 1) | 1;
    }
    uint64_t r;
    // Draws of n or more are thrown away, since taking a remainder would favour the small results.
    // At least half of the masked values are below n, so about two rounds at most are expected.
    // With n 10, draws of 10 to 15 are repeated.
    do {
        r = shared_module_random_next();
        if (mask > 0xFFFFFFFFu) {
            r |= (uint64_t)shared_module_random_next() << 32;
        }
        r &= mask;
    } while (r >= n);
    return r;
}

// A lone argument is the stop, and the range then starts at 0. The px_raise calls do not return,
// which is why no return follows them.
static px_obj_t random_randrange(size_t n_args, const px_obj_t *args) {
    int64_t start = px_obj_get_int(args[0]);
    if (n_args == 1) {
        if (start > 0) {
            return px_obj_new_int_from_ll((long long)random_below((uint64_t)start));
        }
        px_raise_ValueError(PX_ERROR_TEXT("stop not reachable from start"));
    }
    int64_t stop = px_obj_get_int(args[1]);
    if (n_args == 2) {
        if (start < stop) {
            return px_obj_new_int_from_ll((long long)(start + (int64_t)random_below((uint64_t)(stop - start))));
        }
        px_raise_ValueError(PX_ERROR_TEXT("stop not reachable from start"));
    }
    int64_t step = px_obj_get_int(args[2]);
    int64_t n;
    // Both forms count the steps, rounding up. (0, 10, 3) gives 12 / 3 = 4 values: 0, 3, 6 and 9.
    // (10, 0, -3) gives -12 / -3 = 4 values: 10, 7, 4 and 1.
    if (step > 0) {
        n = (stop - start + step - 1) / step;
    } else if (step < 0) {
        n = (stop - start + step + 1) / step;
    } else {
        px_raise_ValueError_varg(PX_ERROR_TEXT("%q step cannot be zero"), (qstr)PX_QSTR_randrange);
    }
    // A step that leads away from stop, or a start equal to stop, leaves nothing to draw: (0, 10,
    // -1) gives n = -10 and raises.
    if (n > 0) {
        return px_obj_new_int_from_ll((long long)(start + step * (int64_t)random_below((uint64_t)n)));
    }
    px_raise_ValueError(PX_ERROR_TEXT("invalid step"));
}
static PX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(random_randrange_obj, 1, 3, random_randrange);

static px_obj_t random_randint(px_obj_t a_in, px_obj_t b_in) {
    int64_t a = px_obj_get_int(a_in);
    int64_t b = px_obj_get_int(b_in);
    // b itself can be drawn, hence the + 1 in the width: for 1 and 6 it is 6, and a draw of 0 to 5
    // is added to 1. Equal ends are allowed and give a.
    if (a <= b) {
        return px_obj_new_int_from_ll((long long)(a + (int64_t)random_below((uint64_t)(b - a + 1))));
    }
    px_raise_ValueError(PX_ERROR_TEXT("empty range for randint()"));
}
static PX_DEFINE_CONST_FUN_OBJ_2(random_randint_obj, random_randint);

static px_obj_t random_choice(px_obj_t seq) {
    px_int_t len = px_obj_get_int(px_obj_len(seq));
    // Must come before the draw, because random_below does not end for 0.
    if (len == 0) {
        px_raise_IndexError(PX_ERROR_TEXT("empty sequence"));
    }
    return px_obj_subscr(seq, px_obj_new_int((px_int_t)random_below((uint64_t)len)), PX_OBJ_SENTINEL);
}
static PX_DEFINE_CONST_FUN_OBJ_1(random_choice_obj, random_choice);

static px_obj_t random_random(void) {
    return px_obj_new_float(shared_module_random_float());
}
static PX_DEFINE_CONST_FUN_OBJ_0(random_random_obj, random_random);

// b may be below a: the span is then negative and the result runs down from a.
static px_obj_t random_uniform(px_obj_t a_in, px_obj_t b_in) {
    px_float_t a = px_obj_get_float(a_in);
    px_float_t b = px_obj_get_float(b_in);
    return px_obj_new_float(a + (b - a) * shared_module_random_float());
}
static PX_DEFINE_CONST_FUN_OBJ_2(random_uniform_obj, random_uniform);

static const px_rom_map_elem_t px_module_random_globals_table[] = {
    {PX_ROM_QSTR(PX_QSTR___name__), PX_ROM_QSTR(PX_QSTR_random)},
    {PX_ROM_QSTR(PX_QSTR_seed), PX_ROM_PTR(&random_seed_obj)},
    {PX_ROM_QSTR(PX_QSTR_getrandbits), PX_ROM_PTR(&random_getrandbits_obj)},
    {PX_ROM_QSTR(PX_QSTR_randrange), PX_ROM_PTR(&random_randrange_obj)},
    {PX_ROM_QSTR(PX_QSTR_randint), PX_ROM_PTR(&random_randint_obj)},
    {PX_ROM_QSTR(PX_QSTR_choice), PX_ROM_PTR(&random_choice_obj)},
    {PX_ROM_QSTR(PX_QSTR_random), PX_ROM_PTR(&random_random_obj)},
    {PX_ROM_QSTR(PX_QSTR_uniform), PX_ROM_PTR(&random_uniform_obj)},
};
static PX_DEFINE_CONST_DICT(px_module_random_globals, px_module_random_globals_table);

const px_obj_module_t px_module_random = {
    {&px_type_module},
    (px_obj_dict_t *)&px_module_random_globals,
};
