// Precompiled modules: what the writer produces loads and runs like the
// source; the header rules; and a seeded mutation fuzzer over compiled
// modules: every mutated file is either rejected with an exception or loads
// and runs without touching memory it should not (run under the sanitizer
// build to see the latter).  ZV_FUZZ_ITERS=N runs a longer campaign.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "py/runtime.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/parse.h"
#include "py/emitglue.h"
#include "py/objfun.h"
#include "py/persistentcode.h"

__attribute__((weak)) px_state_ctx_t px_state_ctx;
extern int px_pxb_reject_line;
extern size_t px_pxb_reject_offset;
extern int px_pxb_reject_op;

namespace {

alignas(16) byte heap_area[512 * 1024];
alignas(16) byte pystack_area[16 * 1024];

// Bounds every run of loaded code: after this many check points the run is
// interrupted, so a mutated jump that loops for ever still ends.
size_t check_points_left;
void budget_hook(void) {
    if (check_points_left > 0 && --check_points_left == 0) {
        px_sched_keyboard_interrupt();
    }
}

class Pxb : public ::testing::Test {
protected:
    void SetUp() override {
        PX_STATE_THREAD(nlr_top) = nullptr;
        PX_STATE_THREAD(nlr_jump_callback_top) = nullptr;
        px_stack_ctrl_init();
        px_stack_set_limit(256 * 1024);
        gc_init(heap_area, heap_area + sizeof(heap_area));
        px_pystack_init(pystack_area, pystack_area + sizeof(pystack_area));
        qstr_init();
        px_init();
        px_background_tasks_hook = budget_hook;
        px_background_tasks_wanted = true;  // the hook counts every check point
    }
    void TearDown() override {
        px_background_tasks_hook = nullptr;
        px_background_tasks_wanted = false;
        px_deinit();
        gc_deinit();
    }
};

// The bytes `zorvant compile` would write for this source.
std::string compile_to_pxb(const char *src) {
    std::string out;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        px_lexer_t *lex = px_lexer_new_from_str_len(qstr_from_str("mod.py"), src, strlen(src), 0);
        px_obj_t fun = px_parse_compile_execute(lex, PX_PARSE_FILE_INPUT, NULL, NULL);
        vstr_t vstr;
        px_print_t print;
        vstr_init_print(&vstr, 64, &print);
        px_raw_code_save(fun, &print);
        out.assign(vstr.buf, vstr.len);
        vstr_clear(&vstr);
        nlr_pop();
    } else {
        px_obj_print_exception(&px_plat_print, (px_obj_t)nlr.ret_val);
        ADD_FAILURE() << "compile failed";
    }
    return out;
}

// Loads the bytes as a module and runs it; returns the type of the
// exception that ended it (null when it ran to the end) and the module.
const px_obj_type_t *load_and_run(const std::string &bytes, px_obj_t *module_out, bool *loaded_out) {
    nlr_buf_t nlr;
    *loaded_out = false;
    if (nlr_push(&nlr) == 0) {
        px_obj_t module = px_obj_new_module(qstr_from_str("loaded"));
        px_compiled_module_t cm;
        cm.context = (px_module_context_t *)PX_OBJ_TO_PTR(module);
        px_raw_code_load_mem((const byte *)bytes.data(), bytes.size(), &cm);
        *loaded_out = true;
        px_obj_dict_t *g = px_obj_module_get_globals(module);
        px_obj_dict_t *old_g = px_globals_get();
        px_obj_dict_t *old_l = px_locals_get();
        px_globals_set(g);
        px_locals_set(g);
        px_obj_t fun = px_make_function_from_proto_fun(cm.rc, cm.context, NULL);
        px_call_function_0(fun);
        px_globals_set(old_g);
        px_locals_set(old_l);
        nlr_pop();
        if (module_out != nullptr) {
            *module_out = module;
        }
        return nullptr;
    }
    px_map_lookup(&PX_STATE_VM(px_loaded_modules_dict).map, PX_OBJ_NEW_QSTR(qstr_from_str("loaded")), PX_MAP_LOOKUP_REMOVE_IF_FOUND);
    return px_obj_get_type((px_obj_t)nlr.ret_val);
}

px_obj_t global(px_obj_t module, const char *name) {
    px_map_elem_t *e = px_map_lookup(&px_obj_module_get_globals(module)->map, PX_OBJ_NEW_QSTR(qstr_from_str(name)), PX_MAP_LOOKUP);
    return e == nullptr ? PX_OBJ_NULL : e->value;
}

const char *const sources[] = {
    "result = sum(i * i for i in range(10))\n",
    "def f(a, b=2, *c, d=4, **e):\n    return a + b + d + len(c) + len(e)\nresult = f(1, 2, 3, x=5)\n",
    "def outer():\n    n = 0\n    def inc():\n        nonlocal n\n        n += 1\n        return n\n    inc(); inc()\n    return inc()\nresult = outer()\n",
    "class A:\n    def __init__(self):\n        self.v = 5\n    def get(self):\n        return self.v\nresult = A().get() * 2\n",
    "r = []\nfor i in range(5):\n    try:\n        if i == 3:\n            break\n        r.append(i)\n    finally:\n        r.append(-i)\nresult = len(r)\n",
    "def g():\n    yield 1\n    yield from [2, 3]\nresult = sum(g())\n",
    "try:\n    1 / 0\nexcept ZeroDivisionError as e:\n    result = 7\nelse:\n    result = 0\n",
    "x = (1, 'two', 3.5, b'four', None, True, ..., 2 ** 80, -17, 3j)\nresult = len(x)\n",
    "d = {k: v for k, v in zip('abc', range(3))}\ns = {c for c in 'hello'}\nresult = len(d) + len(s)\n",
};

TEST_F(Pxb, CompiledModulesLoadAndRunLikeTheSource) {
    const long expected[] = {285, 9, 3, 10, 7, 6, 7, 10, 7};
    for (size_t i = 0; i < 9; ++i) {
        std::string bytes = compile_to_pxb(sources[i]);
        ASSERT_GT(bytes.size(), 4u);
        EXPECT_EQ(bytes[0], 'Z');
        EXPECT_EQ(bytes[1], 6);
        EXPECT_EQ(bytes[2], 0);
        EXPECT_EQ(bytes[3], 31);
        px_obj_t module = PX_OBJ_NULL;
        bool loaded;
        const px_obj_type_t *t = load_and_run(bytes, &module, &loaded);
        EXPECT_TRUE(loaded) << sources[i] << " rejected at line " << px_pxb_reject_line << " offset " << px_pxb_reject_offset << " op " << std::hex << px_pxb_reject_op;
        EXPECT_EQ(t, nullptr) << sources[i];
        if (t == nullptr) {
            px_obj_t r = global(module, "result");
            ASSERT_TRUE(px_obj_is_small_int(r)) << sources[i];
            EXPECT_EQ(PX_OBJ_SMALL_INT_VALUE(r), expected[i]) << sources[i];
        }
        px_map_lookup(&PX_STATE_VM(px_loaded_modules_dict).map, PX_OBJ_NEW_QSTR(qstr_from_str("loaded")), PX_MAP_LOOKUP_REMOVE_IF_FOUND);
    }
}

// The smallest valid body after a header: one qstr (the file name, static
// id 1), no objects, a module function that returns None.
std::string with_header(const char *hdr) {
    std::string s(hdr, 4);
    // n_qstr 1, n_obj 0, qstr: static id 1 (v = 3)
    s += std::string("\x01\x00\x03", 3);
    // function data: signature (n_state 1), sizes (n_info 1), code info
    // (name: qstr 0), LOAD_CONST_NONE, RETURN_VALUE
    const char fun[] = {0x00, 0x02, 0x00, 0x51, 0x63};
    s += (char)(sizeof(fun) << 3);
    s += std::string(fun, sizeof(fun));
    return s;
}

std::string error_text(const std::string &bytes) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        px_obj_t module = px_obj_new_module(qstr_from_str("hdr"));
        px_compiled_module_t cm;
        cm.context = (px_module_context_t *)PX_OBJ_TO_PTR(module);
        px_raw_code_load_mem((const byte *)bytes.data(), bytes.size(), &cm);
        nlr_pop();
        return "";
    }
    vstr_t vstr;
    px_print_t print;
    vstr_init_print(&vstr, 32, &print);
    px_obj_print_helper(&print, (px_obj_t)nlr.ret_val, PRINT_EXC);
    std::string s(vstr.buf, vstr.len);
    vstr_clear(&vstr);
    return s;
}

TEST_F(Pxb, HeaderRules) {
    const std::string incompatible = "ValueError: incompatible .pxb file";
    EXPECT_EQ(error_text(with_header("Z\x06\x00\x1f")), "");
    EXPECT_EQ(error_text(with_header("Z\x06\x00\x20")), incompatible);
    EXPECT_EQ(error_text(with_header("Z\x06\x02\x1f")), "");  // sub-version only matters with native code
    EXPECT_EQ(error_text(with_header("Z\x05\x00\x1f")), incompatible);
    EXPECT_EQ(error_text(with_header("Z\x06\x40\x1f")), incompatible);  // architecture flags word
    std::string parent = error_text(with_header("P\x06\x00\x1f"));
    EXPECT_NE(parent, incompatible);
    EXPECT_EQ(parent.rfind("ValueError", 0), 0u);
    std::string native = error_text(with_header("Z\x06\x13\x1f"));  // ARMV6M (4 << 2), sub-version 3
    EXPECT_NE(native, incompatible);
    EXPECT_NE(native, parent);
    EXPECT_EQ(native.rfind("ValueError", 0), 0u);
    EXPECT_EQ(error_text(with_header("Z\x06\x12\x1f")), incompatible);  // ARMV6M, sub-version 2
    // cut anywhere: never read past the end
    std::string ok = with_header("Z\x06\x00\x1f");
    for (size_t n = 0; n < ok.size(); ++n) {
        EXPECT_EQ(error_text(ok.substr(0, n)), incompatible) << n;
    }
    // trailing bytes are not ours either
    EXPECT_EQ(error_text(ok + "x"), incompatible);
}

TEST_F(Pxb, StaticQstrIdsAndObjects) {
    // static id 3 (the newline string) as entry 0; ids above 216 rejected
    std::string s = with_header("Z\x06\x00\x1f");
    s[6] = 7;
    EXPECT_EQ(error_text(s), "");
    std::string big = std::string("Z\x06\x00\x1f\x01\x00", 6) + std::string("\x83\x33", 2);  // v = 435 -> id 217
    big += with_header("Z\x06\x00\x1f").substr(7);
    EXPECT_EQ(error_text(big), "ValueError: incompatible .pxb file");
    // object type bytes: 0 and 11 are not objects; an empty bytes object
    // still has its terminator
    for (int type : {0, 11, 200}) {
        std::string o = std::string("Z\x06\x00\x1f\x01\x01\x03", 7) + (char)type + with_header("Z\x06\x00\x1f").substr(7);
        EXPECT_EQ(error_text(o), "ValueError: incompatible .pxb file") << type;
    }
    std::string b = std::string("Z\x06\x00\x1f\x01\x01\x03\x06\x00\x00", 10) + with_header("Z\x06\x00\x1f").substr(7);
    EXPECT_EQ(error_text(b), "");
}

TEST_F(Pxb, VerifierRejectsBrokenFunctions) {
    std::string base = with_header("Z\x06\x00\x1f");
    struct Case {
        const char *what;
        std::string fun;
    } cases[] = {
        {"stack underflow", std::string("\x00\x02\x00\x59\x51\x63", 6)},
        {"stack overflow", std::string("\x00\x02\x00\x51\x51\x63", 6)},
        {"unknown opcode", std::string("\x00\x02\x00\x60\x51\x63", 6)},
        {"qstr index", std::string("\x08\x02\x00\x11\x05\x63", 6)},
        {"object index", std::string("\x08\x02\x00\x23\x00\x63", 6)},
        {"local slot", std::string("\x00\x02\x00\xb5\x63", 5)},
        {"runs off the end", std::string("\x00\x02\x00\x51", 4)},
        {"jump into an operand", std::string("\x08\x02\x00\x42\x3f\x51\x63", 7)},
        {"yield outside a generator", std::string("\x08\x02\x00\x51\x67\x63", 6)},
        {"end finally without a block", std::string("\x08\x02\x00\x51\x5d\x51\x63", 7)},
        {"for without an iterator", std::string("\x18\x02\x00\x51\x51\x51\x51\x4b\x00\x63", 10)},
        {"child index", std::string("\x08\x02\x00\x32\x00\x63", 6)},
        {"code info beyond the data", std::string("\x00\x7e\x00\x51\x63", 5)},
    };
    for (const Case &c : cases) {
        std::string f = base.substr(0, 7);
        f += (char)(c.fun.size() << 3);
        f += c.fun;
        EXPECT_EQ(error_text(f), "ValueError: incompatible .pxb file") << c.what;
    }
}

uint32_t rng_state;
uint32_t rng(void) {
    rng_state ^= rng_state << 13;
    rng_state ^= rng_state >> 17;
    rng_state ^= rng_state << 5;
    return rng_state;
}

std::string mutate(const std::string &in) {
    std::string s = in;
    int n = 1 + rng() % 4;
    for (int k = 0; k < n && !s.empty(); ++k) {
        size_t pos = rng() % s.size();
        switch (rng() % 6) {
            case 0: s[pos] ^= (char)(1u << (rng() % 8)); break;
            case 1: s[pos] = (char)rng(); break;
            case 2: s.insert(pos, 1, (char)rng()); break;
            case 3: s.erase(pos, 1 + rng() % 3); break;
            case 4: s.resize(pos); break;
            default: {
                // interesting values
                static const unsigned char v[] = {0x00, 0x7f, 0x80, 0xff, 0x51, 0x59, 0x63, 0x5d, 0x4b, 0x67};
                s[pos] = (char)v[rng() % sizeof(v)];
                break;
            }
        }
    }
    return s;
}

TEST_F(Pxb, MutatedModulesNeverCrash) {
    const char *env = getenv("ZV_FUZZ_ITERS");
    size_t iters = env != nullptr ? strtoul(env, nullptr, 10) : 1500;
    std::string originals[9];
    for (size_t i = 0; i < 9; ++i) {
        originals[i] = compile_to_pxb(sources[i]);
    }
    rng_state = 0x2545F491u;
    size_t loaded_count = 0;
    for (size_t it = 0; it < iters; ++it) {
        std::string m = mutate(originals[it % 9]);
        check_points_left = 2000;
        bool loaded;
        load_and_run(m, nullptr, &loaded);
        loaded_count += loaded;
        PX_STATE_THREAD(px_pending_exception) = PX_OBJ_NULL;
        if (it % 64 == 0) {
            gc_collect();
        }
    }
    check_points_left = 0;
    // some mutations keep a valid module (a changed constant, a changed name)
    EXPECT_GT(loaded_count, 0u);
}

}  // namespace
