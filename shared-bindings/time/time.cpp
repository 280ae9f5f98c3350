// The time module.  The time base is the supervisor tick; wall-clock time
// needs a time source (the simulator uses the host's clock).

#include <cmath>
#include "py/runtime.h"
#include "py/builtin.h"
#include "py/objnamedtuple.h"
#include "supervisor/shared/tick.h"
#include "shared/timeutils/timeutils.h"

// Provides clocks, sleeping and calendar conversion for Python. The monotonic functions and sleep
// use the supervisor tick and work without a wall clock, while time and localtime without an
// argument go through rtc_seconds and raise RuntimeError if no time source answers. Calendar
// results pass through struct_time_from_fields, which builds the nine-field tuple, whether they
// come from seconds or from a sequence supplied by the caller. This declaration comes early
// because the type definition below stores the constructor's address.
static px_obj_t time_struct_time_make_new(const px_obj_type_t *type, size_t n_args, size_t n_kw, const px_obj_t *args);

// struct_time: a named tuple type in flash, constructed from one sequence.
static const struct {
    // The members up to slots must mirror the layout of px_obj_type_t, because the object is used
    // through a cast to that type. The field count and names follow, as in a named tuple type.
    px_obj_base_t base;
    uint16_t flags;
    uint16_t name;
    // Maps each slot kind to its position in slots, so the list of kinds and the list of slot
    // values in the initializer must keep the same order.
    px_slot_index_t slot_index;
    px_slot_t slots[8];
    size_t n_fields;
    qstr fields[9];
} time_struct_time_type_def = {
    {&px_type_type}, PX_TYPE_FLAG_EQ_ANY_TYPE, (uint16_t)PX_QSTR_struct_time,
    px_slot_index_make({PX_SLOT_KIND_make_new, PX_SLOT_KIND_print, PX_SLOT_KIND_unary_op, PX_SLOT_KIND_binary_op,
        PX_SLOT_KIND_attr, PX_SLOT_KIND_subscr, PX_SLOT_KIND_iter, PX_SLOT_KIND_parent}),
    {px_slot_t{.make_new = time_struct_time_make_new}, px_slot_t{.print = px_namedtuple_print},
        px_slot_t{.unary_op = px_obj_tuple_unary_op}, px_slot_t{.binary_op = px_obj_tuple_binary_op},
        px_slot_t{.attr = px_namedtuple_attr}, px_slot_t{.subscr = px_obj_tuple_subscr},
        px_slot_t{.iter = px_obj_tuple_getiter}, px_slot_t{.parent = &px_type_tuple}},
    9,
    {PX_QSTR_tm_year, PX_QSTR_tm_mon, PX_QSTR_tm_mday, PX_QSTR_tm_hour, PX_QSTR_tm_min, PX_QSTR_tm_sec,
        PX_QSTR_tm_wday, PX_QSTR_tm_yday, PX_QSTR_tm_isdst}};
// Gives the definition its real type, so the rest of the code can take its address like that of
// any other type object.
#define time_struct_time_type (*(const px_obj_type_t *)&time_struct_time_type_def)

static px_obj_t time_monotonic(void) {
    uint64_t ms = supervisor_ticks_ms64();
    // The division is done in double and narrowed to px_float_t only at the end, so the result is
    // rounded to the float's precision once.
    return px_obj_new_float((px_float_t)((double)ms / 1000.0));
}
static PX_DEFINE_CONST_FUN_OBJ_0(time_monotonic_obj, time_monotonic);

static px_obj_t time_monotonic_ns(void) {
    uint8_t subticks = 0;
    // Ticks and sub-ticks come from a single call, so they belong to the same moment; two separate
    // reads could straddle a tick and make time appear to run backwards.
    uint64_t ticks = supervisor_raw_ticks(&subticks);
    // a tick is 976562.5 ns and a sub-tick 30518 ns
    uint64_t ns = ticks * 1953125ULL / 2 + (uint64_t)subticks * 30518ULL;
    return px_obj_new_int_from_ull(ns);
}
static PX_DEFINE_CONST_FUN_OBJ_0(time_monotonic_ns_obj, time_monotonic_ns);

static px_obj_t time_sleep(px_obj_t seconds_o) {
    px_float_t seconds = px_obj_get_float(seconds_o);
    if (seconds < 0) {
        px_raise_ValueError(PX_ERROR_TEXT("sleep length must be non-negative"));
    }
    // Adding 0.5 makes the later cast round to the nearest millisecond: 0.0006 s becomes 1.1 and
    // waits 1 ms, while 0.0004 s becomes 0.9 and waits 0.
    double ms = (double)seconds * 1000.0 + 0.5;
    // longer than the 32-bit tick counter: wait in pieces
    while (ms >= 4.0e9) {
        supervisor_delay_ms(4000000000u);
        ms -= 4.0e9;
    }
    supervisor_delay_ms((uint32_t)ms);
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_1(time_sleep_obj, time_sleep);

static px_obj_t struct_time_from_fields(const px_obj_t *items) {
    return px_namedtuple_make_new_from_items(PX_OBJ_FROM_PTR(&time_struct_time_type), 9, items);
}

static px_obj_t time_struct_time_make_new(const px_obj_type_t *type, size_t n_args, size_t n_kw, const px_obj_t *args) {
    (void)type;
    px_arg_check_num(n_args, n_kw, 1, 1, false);
    size_t len;
    px_obj_t *items;
    // Takes one sequence, as in struct_time((2024, 1, 1, 0, 0, 0, 0, 1, -1)), not nine separate
    // arguments. Only the length is checked; the items are stored without conversion or range
    // checks.
    px_obj_get_array(args[0], &len, &items);
    if (len != 9) {
        px_raise_TypeError_varg(PX_ERROR_TEXT("function takes %d positional arguments but %d were given"), 9, (int)len);
    }
    return struct_time_from_fields(items);
}

static px_obj_t struct_time_from_seconds(px_int_t secs) {
    timeutils_struct_time_t tm;
    timeutils_seconds_since_epoch_to_struct_time((uint64_t)secs, &tm);
    // The order must match the field names in the type definition. The last item, tm_isdst, is
    // fixed at -1, meaning that daylight saving is unknown.
    px_obj_t items[9] = {
        px_obj_new_int(tm.tm_year), px_obj_new_int(tm.tm_mon), px_obj_new_int(tm.tm_mday),
        px_obj_new_int(tm.tm_hour), px_obj_new_int(tm.tm_min), px_obj_new_int(tm.tm_sec),
        px_obj_new_int(tm.tm_wday), px_obj_new_int(tm.tm_yday), px_obj_new_int(-1),
    };
    return struct_time_from_fields(items);
}

static uint64_t rtc_seconds(void) {
    uint64_t secs;
    // secs is set only when the call succeeds, so the failure has to raise before it is read.
    if (!supervisor_rtc_get_seconds(&secs)) {
        px_raise_RuntimeError(PX_ERROR_TEXT("RTC is not supported on this board"));
    }
    return secs;
}

static px_obj_t time_time(void) {
    return px_obj_new_int_from_ull(rtc_seconds());
}
static PX_DEFINE_CONST_FUN_OBJ_0(time_time_obj, time_time);

static px_obj_t time_localtime(size_t n_args, const px_obj_t *args) {
    // An explicit None behaves like no argument and uses the current time, which skips the range
    // check below.
    if (n_args == 0 || args[0] == px_const_none) {
        return struct_time_from_seconds((px_int_t)rtc_seconds());
    }
    px_obj_t arg = args[0];
    // Floats are converted to integers first, so fractions of a second are dropped.
    if (px_obj_is_float(arg)) {
        arg = px_obj_new_int_from_float(px_obj_get_float(arg));
    }
    long long secs;
    px_int_t small;
    if (px_obj_get_int_maybe(arg, &small)) {
        secs = small;
    } else {
        // A value that cannot be converted becomes 0, which the check below rejects, so it ends in
        // the same OverflowError as a date that is too early.
        secs = 0;
    }
    // before 2000-01-01 00:00:00 the board's time base cannot express it
    if (secs <= 946684799LL) {
        px_raise_msg(&px_type_OverflowError, PX_ERROR_TEXT("timestamp out of range for platform time_t"));
    }
    return struct_time_from_seconds((px_int_t)secs);
}
static PX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(time_localtime_obj, 0, 1, time_localtime);

static px_obj_t time_mktime(px_obj_t t) {
    // Plain tuples and struct_time are accepted, but a list is not, although the struct_time
    // constructor takes one.
    if (!px_obj_is_type(t, &px_type_tuple) && !px_obj_is_type(t, &time_struct_time_type)) {
        px_raise_TypeError(PX_ERROR_TEXT("Tuple or struct_time argument required"));
    }
    size_t len;
    px_obj_t *elem;
    px_obj_get_array(t, &len, &elem);
    if (len != 9) {
        px_raise_TypeError_varg(PX_ERROR_TEXT("function takes %d positional arguments but %d were given"), 9, (int)len);
    }
    px_int_t year = px_obj_get_int(elem[0]);
    // The same lower limit as in localtime, applied to the year field before any conversion.
    if (year < 2000) {
        px_raise_msg_varg(&px_type_OverflowError, PX_ERROR_TEXT("%q out of range"), (qstr)PX_QSTR_tm_year);
    }
    // Only the first six fields count. Weekday, day of the year and the daylight saving flag must
    // be present for the length check but do not affect the result.
    uint64_t secs = timeutils_mktime(year, px_obj_get_int(elem[1]), px_obj_get_int(elem[2]),
        px_obj_get_int(elem[3]), px_obj_get_int(elem[4]), px_obj_get_int(elem[5]));
    return px_obj_new_int_from_ull(secs);
}
static PX_DEFINE_CONST_FUN_OBJ_1(time_mktime_obj, time_mktime);

static const px_rom_map_elem_t px_module_time_globals_table[] = {
    {PX_ROM_QSTR(PX_QSTR___name__), PX_ROM_QSTR(PX_QSTR_time)},
    {PX_ROM_QSTR(PX_QSTR_monotonic), PX_ROM_PTR(&time_monotonic_obj)},
    {PX_ROM_QSTR(PX_QSTR_monotonic_ns), PX_ROM_PTR(&time_monotonic_ns_obj)},
    {PX_ROM_QSTR(PX_QSTR_sleep), PX_ROM_PTR(&time_sleep_obj)},
    {PX_ROM_QSTR(PX_QSTR_struct_time), PX_ROM_PTR(&time_struct_time_type)},
    {PX_ROM_QSTR(PX_QSTR_localtime), PX_ROM_PTR(&time_localtime_obj)},
    {PX_ROM_QSTR(PX_QSTR_mktime), PX_ROM_PTR(&time_mktime_obj)},
    {PX_ROM_QSTR(PX_QSTR_time), PX_ROM_PTR(&time_time_obj)},
};
static PX_DEFINE_CONST_DICT(px_module_time_globals, px_module_time_globals_table);

const px_obj_module_t px_module_time = {
    {&px_type_module},
    (px_obj_dict_t *)&px_module_time_globals,
};
