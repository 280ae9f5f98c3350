// Big-integer arithmetic checked against exact values.  The cases were
// generated with the host Python's integers and are embedded below; the
// arithmetic runs on the host allocator so it needs no VM or heap.
#include <csetjmp>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "py/mpz.h"
// Tests build without C++ exceptions, like the firmware: a failed
// allocation or a fatal check jumps back to the test that armed g_jmp.
static jmp_buf g_jmp;
// setjmp returns 0 when it is first called and the longjmp value when control comes back, so both
// codes must be non-zero. A code of 0 could not be told apart, since longjmp turns it into 1,
// which is JUMP_OOM.
enum { JUMP_OOM = 1, JUMP_FATAL = 2 };
// Minus one means no limit. Any test that sets a budget has to put -1 back before it goes on,
// because the counter is shared by every test in the program and a leftover 0 would make the next
// allocation jump.
static int g_allocs_left = -1;  // >= 0: fail after this many allocations
// Stands in for the allocator with a budget. With g_allocs_left at 2, two calls succeed and count
// it down to 0, and the third jumps. It does not return null to report a spent budget: control
// leaves through g_jmp, so a setjmp in a frame that is still active must have armed that buffer
// first.
static void *test_alloc(size_t n) {
    if (g_allocs_left == 0) {
        longjmp(g_jmp, JUMP_OOM);
    }
    // A negative counter skips this step, so the unlimited setting stays at -1 however many blocks
    // are requested.
    if (g_allocs_left > 0) {
        --g_allocs_left;
    }
    // malloc(0) may return null, which would look like a failure. Asking for one byte gives an
    // empty request a real pointer that can be freed later.
    return malloc(n ? n : 1);
}
// Growth fails only when the budget is already 0, and a successful call does not use any of it up.
// The test comes before realloc, so on a simulated failure the old block is untouched and still
// belongs to whoever held it.
static void *test_realloc(void *p, size_t n) {
    if (g_allocs_left == 0) {
        longjmp(g_jmp, JUMP_OOM);
    }
    return realloc(p, n);
}
// These macros must stand before the include of py/mpz.cpp below, since the arithmetic is compiled
// straight into this test with them in place. That inclusion is also why the tests can call
// internal digit routines such as dig_mul_school, dig_norm and dig_cmp directly.
#define MPZ_ALLOC_DIGITS(n) ((mpz_dig_t *)test_alloc((n) * sizeof(mpz_dig_t)))
#define MPZ_REALLOC_DIGITS(p, n) ((mpz_dig_t *)test_realloc((p), (n) * sizeof(mpz_dig_t)))
#define MPZ_FREE(p) free(p)
#define MPZ_ALLOC_STRUCT() ((mpz_t *)test_alloc(sizeof(mpz_t)))
// There is no VM to service while a long calculation runs, so the hook expands to an empty
// expression that is still valid as a statement.
#define MPZ_BACKGROUND() ((void)0)
// The message is dropped and only the code survives the jump. A test that expects a fatal check
// compares the setjmp result with JUMP_FATAL, which keeps it distinct from running out of memory.
#define MPZ_FATAL(msg) longjmp(g_jmp, JUMP_FATAL)
#define MPZ_OOM() longjmp(g_jmp, JUMP_OOM)
#include "py/mpz.cpp"

#include <gtest/gtest.h>

// Operands and result are hexadecimal text with an optional leading minus, and r is the value of a
// op b. Division rounds toward minus infinity, and the bit operations treat a negative number as
// endless two's complement. For example -ffffffff ends in the bits 00000001, so and-ing it with 3
// gives 1.
struct BinCase { const char *op, *a, *b, *r; };
// Here a and r are signed hexadecimal text, while the shift count n is a plain bit count and not a
// number of digits.
struct ShiftCase { const char *op, *a; size_t n; const char *r; };
// The base and result are hexadecimal, but the exponent e is an ordinary int. The base "a" with
// exponent 40 is therefore ten to the fortieth.
struct PowCase { const char *b; int e; const char *r; };
// One value in three spellings: hex is used to build the number, dec is the plain decimal text and
// grouped is the same text with a comma after every three digits from the right.
struct DecCase { const char *hex, *dec, *grouped; };
// generated with the host Python's integers (seed 4242)
static const BinCase bin_cases[] = {
    {"+", "-69dd8904f0748967121bade02", "100000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000", "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff962276fb0f8b7698ede4521fe"},
    {"-", "e88f40a2", "28d3f1b701090aee", "-28d3f1b61879ca4c"},
    {"*", "64ffc6049b70e769", "-b050", "-458f68110c4e326080d0"},
    {"//", "100000000000000000000000000000000000000000000000000", "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", "0"},
    {"%", "53f8803eadf30a0ea38b376e4", "3", "1"},
    {"&", "cf7342f", "-393cd7e6faa5ce5e498d48663", "423300d"},
    {"|", "-e379cf45ff87db32f7c86e5ae", "-fc3eb39d802ae68bcd8cf7d8", "-341cb01d8028a20b4c84e586"},
    {"^", "6e9a", "-774afa8f", "-774a9415"},
    {"+", "10000", "-195d", "e6a3"},
    {"-", "-52958c0a", "1a18", "-5295a622"},
    {"*", "-2", "d7141ac2188112f8", "-1ae283584310225f0"},
    {"//", "-2355", "-ffffffffffffffff", "0"},
    {"%", "10000000000000000000000000", "1cdfd0b7a219caff387a55f340dadef6e02280c150673259c0", "10000000000000000000000000"},
    {"&", "-8008c173", "63b4e5ea20e9", "63b465e22089"},
    {"|", "1bae1", "494", "1bef5"},
    {"^", "0", "1ffff", "1ffff"},
    {"+", "-ffffffff", "c58ccccd", "-3a733332"},
    {"-", "-1000000000000", "b730", "-100000000b730"},
    {"*", "ffff", "2", "1fffe"},
    {"//", "-71be693b8f2e00eb347f2876cf57843732a6adcd54c10e3cf8493888f0e67a371933ee455ec57d25b1798ab03009a2523754f65e0591e6882ba9e05900eb3", "7", "-103fc5e3efe2002199c905c7d47a37759985868b0c1b9451da539a5cb4b33607df076b2e7b40c8bc3deccaab7493a979759e6c569314d7ca4f61693149463"},
    {"%", "-1000000000000", "1", "0"},
    {"&", "-3c450408434025294ba8023e1b038c28e856f7572f05d31c67", "2fbdda5f7c4c4465", "29088850780c4001"},
    {"|", "1c8dc", "-190d3b6c3", "-190d23603"},
    {"^", "2", "-2dd464e21e4f99b1", "-2dd464e21e4f99b3"},
    {"+", "-2e8a", "-14da3dd1ecf", "-14da3dd4d59"},
    {"-", "-e96e174cef79c8fd8f466de274210391ec4a277e3e80c38718ebc3c58423c098e3e6189631325b7190885e03d82abd44248521abd41417ae79f54faf40417", "4", "-e96e174cef79c8fd8f466de274210391ec4a277e3e80c38718ebc3c58423c098e3e6189631325b7190885e03d82abd44248521abd41417ae79f54faf4041b"},
    {"*", "-7563acb0", "-5d8384a13708af72", "2ae1848ea006c05a9eef3660"},
    {"//", "3017d0eb", "-4a525b73e4b2bfb5", "-1"},
    {"%", "-ffffffff", "2", "1"},
    {"&", "1", "-1fcb1f4f1", "1"},
    {"|", "4ec6", "7baf777f5211", "7baf777f5ed7"},
    {"^", "4bfed0fb513919642744e3f0e", "1d971", "4bfed0fb513919642744fe67f"},
    {"+", "100000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000", "-100000000000000000000000000000000000000000000000000", "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff00000000000000000000000000000000000000000000000000"},
    {"-", "16ba67d6df993a854", "f50f5d6c710a", "16ba5885e9c27374a"},
    {"*", "-100000000000000000000000000000000000000000000000000", "0", "0"},
    {"//", "-2be1a371", "7", "-644ce35"},
    {"%", "-586e7b6d1e43ad4ae42f5f431", "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffa7918492e1bc52b51bd0a0bce"},
    {"&", "10000000000000000000000000", "-578ef302", "10000000000000000000000000"},
    {"|", "-100000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000", "11f40491ffd2dba52", "-ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffee0bfb6e002d245ae"},
    {"^", "-401f752ee64426491257d569c2b6a488198a14e745d8f595a0", "3efff28ee2760d5b", "-401f752ee64426491257d569c2b6a48819b4eb15cb3a8398c5"},
    {"+", "-ffffffffffffffffffffffffffffffffffffffffffffffffff", "-2027", "-100000000000000000000000000000000000000000000002026"},
    {"-", "-e3c4e098b2c2b8a13759c025e", "-6c2ab542571179ee", "-e3c4e098ac000d4d11e8a8870"},
    {"*", "1", "-fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", "-fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"},
    {"//", "ffffffffffff", "-1", "-ffffffffffff"},
    {"%", "-75836ecacf0784565a270048ee74ea7be33e97693afbfca797bb997190a2bab73456557d501d52efdd0b5c58dacff5ec2e1e91c01c3feb675be8e40e63ebb", "15e62f4ae053e258e79f50b2a", "10b9c44e48201e3a7de8ca3ef"},
    {"&", "2", "-1", "2"},
    {"|", "-1", "76aecbf7e4c8d572", "-1"},
    {"^", "34486b975ab5a4ce", "-7fff", "-34486b975ab5db31"},
    {"+", "110f9", "-14e8c8d9c", "-14e8b7ca3"},
    {"-", "99659af9b08c5fd2", "-2b9b481f", "99659af9dc27a7f1"},
    {"*", "6575dd0a505bac79659854a1014587f7de1164ad178905dba3", "1a973bcd6f3e7c474", "a89e8ac02a8f602df8b771a6917e5a108f4c15f7c65c99d9a69adbf5997be551dc"},
    {"//", "3", "-1", "-3"},
    {"%", "-1", "-ffff", "-1"},
    {"&", "545e559307312af", "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", "545e559307312af"},
    {"|", "32da08b341eba130b1e04352c60b8537fc1482627f61b2475560d0fb8d107b634c9588d46fdbc3f14dbb29088297ff8afbd557a16a0e4b73fe21009f68ee2", "-647e4375b643b219", "-40400165b6013019"},
    {"^", "-ffffffff", "-d5d522f37fead0a2fc627befcc7ab0498fdda558d4babbf8c618a1dbaab70f6e8402716f273b3e6177c89daaee99a5d844757f2e42a3ce054b3c313a10c96", "d5d522f37fead0a2fc627befcc7ab0498fdda558d4babbf8c618a1dbaab70f6e8402716f273b3e6177c89daaee99a5d844757f2e42a3ce054b3c3ec5ef36b"},
    {"+", "-2", "-1000000000000", "-1000000000002"},
    {"-", "-4f86", "-8fddc37b02b6d4a25dcb9b91b", "8fddc37b02b6d4a25dcb96995"},
    {"*", "-10000", "7fffffffffffffff", "-7fffffffffffffff0000"},
    {"//", "-10000000000000000", "118d53027c2df065f", "-1"},
    {"%", "-2", "-1b41432f4a797d408", "-2"},
    {"&", "-a01c", "2", "0"},
    {"|", "10000", "-1ffffffffffffffff", "-1fffffffffffeffff"},
    {"^", "-1", "-283c52f9b653", "283c52f9b652"},
    {"+", "8000", "-a24f", "-224f"},
    {"-", "20000000000000000", "-fd69a0be36ec0ab5", "2fd69a0be36ec0ab5"},
    {"*", "1ffffffff", "-a83b3e28", "-150767c4f57c4c1d8"},
    {"//", "0", "100000000000000000000000000000000000000000000000000", "0"},
    {"%", "0", "-10000000000000000", "0"},
    {"&", "ffffffffffffffffffffffffffffffffffffffffffffffffff", "2ea3", "2ea3"},
    {"|", "16cd9ac33", "3", "16cd9ac33"},
    {"^", "1530f6b8d", "3", "1530f6b8e"},
    {"+", "55c3614c2cab338d0a88f6f689655ba5343e525f6ddea84432", "-ffffffffffffffff", "55c3614c2cab338d0a88f6f689655ba5333e525f6ddea84433"},
    {"-", "-10000000000000000000000000", "-4", "-ffffffffffffffffffffffffc"},
    {"*", "c62fdea7fc8a902d", "a9a", "835177e80eb54fc7d12"},
    {"//", "4159", "-108d76c7b1b0661429b34047", "-1"},
    {"%", "61a3f077", "-2c2667c82a5cb0e5d6ccd6201f7d138d3c30e22dd67c41ed4408b988024d4d537e1b213470392ea4e965ce76423758750a06ad74cc8aa0240d3e69f089f42", "-2c2667c82a5cb0e5d6ccd6201f7d138d3c30e22dd67c41ed4408b988024d4d537e1b213470392ea4e965ce76423758750a06ad74cc8aa0240d3e63d64aecb"},
    {"&", "-ffff", "a38b5780eac1e3db", "a38b5780eac10001"},
    {"|", "7c90", "0", "7c90"},
    {"^", "-fffffffffffffffffffffffff", "ffffffffffffffff", "-fffffffff0000000000000002"},
    {"+", "0", "0", "0"},
    {"-", "-ffffffffffff", "6d0c44f3", "-100006d0c44f2"},
    {"*", "-20000000000000000", "ffffffffffff", "-1fffffffffffe0000000000000000"},
    {"//", "1bdc99adbfaab4a0", "-1713ffb57", "-13510351"},
    {"%", "-1684bc0f4", "-d7b4b234", "-90970ec0"},
    {"&", "-1", "6bf7", "6bf7"},
    {"|", "7fffffff", "-100000000000000000000000000000000000000000000000000", "-ffffffffffffffffffffffffffffffffffffffffff80000001"},
    {"^", "8e911f5893e02ed8", "6d9fc2da", "8e911f58fe7fec02"},
    {"+", "4140", "-5999", "-1859"},
    {"-", "516533b8", "-100000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000", "1000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000516533b8"},
    {"*", "-15a503675936bdfa", "3c3d4b2f", "-517db7959d3fdae47471ee6"},
    {"//", "-d21029fb35e967b45b56e45f31ec43b293f850fed36b18d956", "-fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", "0"},
    {"%", "0", "-3", "0"},
    {"&", "-20000000000000000", "e74309264bb5854", "0"},
    {"|", "-6bed5f42", "-393d6b48", "-292d4b42"},
    {"^", "52a7832446a22f3708a40b224f2314b73d65a80c6b70771ecb", "-602c3410c2b1b19c", "-52a7832446a22f3708a40b224f2314b73d0584387bb2c6af51"},
    {"+", "-9eafaf7f33330668ce24c44a3", "e0913f7ed1ba", "-9eafaf7f3332f85fba2cd72e9"},
    {"-", "20000", "10000000000000000", "-fffffffffffe0000"},
    {"*", "-7fff", "2382a4df01de18c9", "-11c12eecdc100a866737"},
    {"//", "-2", "-1fe4d350", "0"},
    {"%", "43256c2f6eb3", "a276", "322b"},
    {"&", "200000000", "-1ffff", "200000000"},
    {"|", "-5947ce33cd12b626", "-20000000000000000", "-5947ce33cd12b626"},
    {"^", "-438abefd19e64597870dd54a652771fc40a6ce2637d32a7620cbbacfa2f2631081715bb36d090253d04c69345ff0a1d19872e75cc8ada53738202bebd0d16", "3a29a2b6", "-438abefd19e64597870dd54a652771fc40a6ce2637d32a7620cbbacfa2f2631081715bb36d090253d04c69345ff0a1d19872e75cc8ada537382028494afa4"},
    {"+", "-1cad66911850f2485", "c6b2723f", "-1cad66910be5cb246"},
    {"-", "-66cec424dbfd09390d4ad9f7f", "-ffffffffffffffff", "-66cec424cbfd09390d4ad9f80"},
    {"*", "-1000000000000", "3274e44bed956370", "-3274e44bed956370000000000000"},
    {"//", "5c868f2502ba259b", "6038afd63a0b972607df7157a30543e2528439e20b5a9dd8b6", "0"},
    {"%", "0", "-1ffffffff", "0"},
    {"&", "-d8104da23e1af456462458914", "-3", "-d8104da23e1af456462458914"},
    {"|", "ffffffffffffffffffffffffffffffffffffffffffffffffff", "622aafb887361754", "ffffffffffffffffffffffffffffffffffffffffffffffffff"},
    {"^", "-279a45c2927de9ebe2dce2ece", "-edd3", "279a45c2927de9ebe2dcec31f"},
    {"+", "-a45e5a59f9df4ae72b3c42962a0fbccbe06cc222ce2ede3436", "-10000", "-a45e5a59f9df4ae72b3c42962a0fbccbe06cc222ce2edf3436"},
    {"-", "-6288d259cef3113a", "af92da7ee0e803ae26af3f66507c1548a6c88d10d6aade98acffa4dc6e997eaf65dcb291a1757ff9b5e150fa7ac4dd1c7ce52ca629e75bf64d007fbc39d04", "-af92da7ee0e803ae26af3f66507c1548a6c88d10d6aade98acffa4dc6e997eaf65dcb291a1757ff9b5e150fa7ac4dd1c7ce52ca629e7621eda261cab6ae3e"},
    {"*", "f80ff445af353c047360e03b8", "-200000000", "-1f01fe88b5e6a7808e6c1c077000000000"},
    {"//", "1ffffffff", "-cc0", "-282829"},
    {"%", "-152efd8b776ba9183", "-2017caca", "-70dad25"},
    {"&", "0", "bdd9", "0"},
    {"|", "-f7f7c92d", "-1db6f51ffe06c67ec", "-e0644129"},
    {"^", "-1ffffffff", "-2", "1ffffffff"},
    {"+", "20000000000000000", "-f7db4b5b8b8c5c10", "10824b4a47473a3f0"},
    {"-", "-10000000000000000", "-14249acab", "-fffffffebdb65355"},
    {"*", "131f7cab0e4111121518a863642946b3b6805c7a1a9c8b877b", "-1aefaa6cde9439816", "-20319c9cdd77ab814dbca4cf0de59a65dd383f19f85c89d7e0db97818eb49fac92"},
    {"//", "-285105c4", "-69a10d92a82", "0"},
    {"%", "-ffffffffffffffffffffffffffffffffffffffffffffffffff", "8000000000000000", "1"},
    {"&", "0", "7fffffffffffffff", "0"},
    {"|", "62e4", "200000000", "2000062e4"},
    {"^", "3", "3f1d2c48ee2c9717", "3f1d2c48ee2c9714"},
    {"+", "-ffffffffffff", "45520a2bd76c", "-baadf5d42893"},
    {"-", "-20def9870cfde2f4", "1ffffffff", "-20def9890cfde2f3"},
    {"*", "-4ec5c51978266aca932b2057f", "-4bad2baf", "174939d5b9b676d71a361dd177a7116d1"},
    {"//", "-127d79f7f", "-ffffffffffff", "0"},
    {"%", "-170bc15168c7b3590", "1", "0"},
    {"&", "-c4d24866e7945ae7f8014358b", "-29e6120a6849", "-c4d24866e7945afff921e7dcb"},
    {"|", "-7fab688d", "2", "-7fab688d"},
    {"^", "8421b3f6", "-576f", "-8421e499"},
    {"+", "2ec339538607806d", "-8000000000000000", "-513cc6ac79f87f93"},
    {"-", "-e7afc756aeefee2cfd7eb41a1d3bc954f78f1750b049d8b39a", "-434279cfe5b2", "-e7afc756aeefee2cfd7eb41a1d3bc954f78f170d6dd008cde8"},
    {"*", "-1", "-1dda0", "1dda0"},
    {"//", "7fffffff", "73b", "11b3ee"},
    {"%", "303a", "-1000000000000", "-ffffffffcfc6"},
    {"&", "-1", "-e656e9ca16c1", "-e656e9ca16c1"},
    {"|", "0", "-f826cac85691a308a0aae5b21", "-f826cac85691a308a0aae5b21"},
    {"^", "0", "3eecb6505046e88b", "3eecb6505046e88b"},
    {"+", "1", "-d9fa327ce968", "-d9fa327ce967"},
    {"-", "-6b58", "17f9b8d", "-18006e5"},
    {"*", "1d7", "111763c44672434a3", "1f72088e1d9c39cd7e5"},
    {"//", "-10000000000000000", "1ebc6", "-8543be198837"},
    {"%", "-1ffffffffffffffff", "-7fffffff", "-7"},
    {"&", "0", "-1", "0"},
    {"|", "-1000000000000", "ffffffffffff", "-1"},
    {"^", "2", "-fffffffffffffffffffffffff", "-ffffffffffffffffffffffffd"},
    {"+", "eaa7e954645d9368f569f0edb8b838ca459faf06c1dec4099f8cd40e7592b0fede233d6274a5005c782b862371a2f40e6c01f87e843713703440ced0a1d42", "8bc026d3b42e272b", "eaa7e954645d9368f569f0edb8b838ca459faf06c1dec4099f8cd40e7592b0fede233d6274a5005c782b862371a2f40e6c01f87e84371c2c36ae0a138446d"},
    {"-", "-8000", "-100000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000", "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff8000"},
    {"*", "-42a6628cd21184417ea320a70", "95f1409f", "-2709a6d1bad05e727a4eade95fb207b90"},
    {"//", "-ffffffffffffffff", "f8d", "-1076527088d78e"},
    {"%", "ffffffffffff", "10000000000000000000000000", "ffffffffffff"},
    {"&", "78dc2dd7", "-17870", "78dc0590"},
    {"|", "-1", "-22884b33916852f8d53d06fc9", "-1"},
    {"^", "-14926", "-7fffffffffffffff", "7ffffffffffeb6db"},
    {"+", "9046266315a47080", "55b69619", "904626636b5b0699"},
    {"-", "-5822d652", "1326526e984f6d0ef", "-1326526e9dd19a741"},
    {"*", "1", "-1cb553d21d77d6860", "-1cb553d21d77d6860"},
    {"//", "-2b3caa623afbcf0e", "-80000000", "567954c4"},
    {"%", "1ffffffffffffffff", "-10000", "-1"},
    {"&", "f15e7a33a21f3bd71ac49701d", "-dd07faf8", "f15e7a33a21f3bd7120480008"},
    {"|", "-f183", "0", "-f183"},
    {"^", "a7088be5", "-80000000", "-d8f7741b"},
    {"+", "80000000", "0", "80000000"},
    {"-", "-f108", "-3", "-f105"},
    {"*", "1", "-76938fc9", "-76938fc9"},
    {"//", "dbe20689a9397434", "5077339", "2bb8dbc01b"},
    {"%", "-311", "76bf", "73ae"},
    {"&", "-a44efb2c", "10000000000000000000000000", "10000000000000000000000000"},
    {"|", "-806d", "-78739de7f9def8369378a1c9231d229542d27c6066bac2a735", "-8025"},
    {"^", "-2", "1", "-1"},
    {"+", "-fffffffffffffffffffffffff", "ec64ba71d919fd54", "-fffffffff139b458e26e602ab"},
    {"-", "0", "1fd9725ab93d85e01", "-1fd9725ab93d85e01"},
    {"*", "-7fff", "3", "-17ffd"},
    {"//", "-70dbd42c", "-9b104f39", "0"},
    {"%", "-3178", "-100000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000", "-3178"},
    {"&", "8e542276b152ce80708a734bc", "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", "8e542276b152ce80708a734bc"},
    {"|", "-3", "7fffffff", "-1"},
    {"^", "-474d235856e64c3", "-178ee6484", "474d234fd800041"},
    {"+", "-3f4ac717585191aa", "-1ff9c744c", "-3f4ac71957ee05f6"},
    {"-", "1", "-5475", "5476"},
    {"*", "20000000000000000", "12d94ac95", "25b29592a0000000000000000"},
    {"//", "e24b99bf83491c96", "8000000000000000", "1"},
    {"%", "-810e9230d06c394bec1210e6c93b1467f2c96196b78bf1842e17818b9ed90c09afa449e95916c179f518a9e6cd6b26c47c7333ec40f65e8147f8c844c0d91", "-1ffff", "-c5aa"},
    {"&", "1b46e5682", "10000", "0"},
    {"|", "-cffcb75bf5ee5eb81d47660e5e68665de19f0f93c71385504416fd2effb0bcde38f1f21e302789f2cc7cfb50c6c0d2f5b78b4c8c57b0f40f195ff78ed89c2", "37aa8e9e34aeb449613ab824", "-cffcb75bf5ee5eb81d47660e5e68665de19f0f93c71385504416fd2effb0bcde38f1f21e302789f2cc7cfb50c6c0d2f5b78b4c8457101405101b618c501c2"},
    {"^", "-eb55f967cc28ce8", "-8000000000000000", "714aa069833d7318"},
    {"+", "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", "14cabad791e742bee", "100000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000014cabad791e742bed"},
    {"-", "806db9f9", "25e954e18f9e86cb", "-25e954e10f30ccd2"},
    {"*", "-cc15a0a96aff38ca03d631a41d187e2108817d1744380c4ac0ddf6d551bafdd03e9bbba93938c4aec0c7e915778097627c482c02d0dfc8c3fd9d65a14577a", "-839fdb65d09a1d55", "68ee818d263fcee1b4f07b774c9baa166a8a0abee0a9411a6556eacf92b83cd867ac144547587403891926ec8fa3d888e2cb4a8ae1d3d77a09e6576312c2bb4a534d1f60ddd82"},
    {"//", "100000000", "ffff", "10001"},
    {"%", "ed2e7bad7820", "10000", "7820"},
    {"&", "-1", "c132a29d264764fd", "c132a29d264764fd"},
    {"|", "0", "7dd760cc8867a0700690d09c1", "7dd760cc8867a0700690d09c1"},
    {"^", "-51f7abb0f4df5a66", "-1043ecb3b", "51f7abb1f0e1915f"},
    {"+", "-14f38821", "-1", "-14f38822"},
    {"-", "2", "1ffffffff", "-1fffffffd"},
    {"*", "0", "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", "0"},
    {"//", "-68e4c22aa0f48d67", "3927", "-1d5d863b59e7c"},
    {"%", "807", "1680c1fa73b57eba", "807"},
    {"&", "-45963ba00304a109338a0bd8a343f7ba507cf3e18b899e8eeb", "4101c9a6", "40014104"},
    {"|", "-5ebb", "-7f7408a4cb988b61b5b316de3", "-4ca3"},
    {"^", "6b974bc7a78f51b31f03a970aab0908f6f6142e1a9cc62c83204be6364690009fe50ca87e43aeb5ced0029f3ced92c442f75b4b284f31c8b44dc075830136", "4", "6b974bc7a78f51b31f03a970aab0908f6f6142e1a9cc62c83204be6364690009fe50ca87e43aeb5ced0029f3ced92c442f75b4b284f31c8b44dc075830132"},
    {"+", "-4dec", "10000", "b214"},
    {"-", "18f0de3ecbb6", "-fffffffffffffffffffffffff", "1000000000000018f0de3ecbb5"},
    {"*", "577a2f62", "50582a94", "1b744f5b881978a8"},
    {"//", "0", "-30a0", "0"},
    {"%", "200000000", "79425f12f55cf7de481134fe5", "200000000"},
    {"&", "32d768bd9efc", "-290f1052", "32d740b08eac"},
    {"|", "-4", "-ac782061", "-1"},
    {"^", "-f44c3179", "609a142f", "-94d62558"},
    {"+", "-19246841f8574b498", "fffffffffffffffffffffffff", "ffffffffe6db97be07a8b4b67"},
    {"-", "95aa4a83", "24c1d87", "935e2cfc"},
    {"*", "-9d6fe8dcb3e14ea1362516ca6", "-80000000", "4eb7f46e59f0a7509b128b65300000000"},
    {"//", "-20000", "3", "-aaab"},
    {"%", "-1", "1000000000000", "ffffffffffff"},
    {"&", "-78e99895d24e", "-1dd4d", "-78e99895df4e"},
    {"|", "9f4b6cbde9542500f466407f441b133ff8f833eab973745d3698adfd812d3d1fb681a59431b1095bcf99921b2415019411f20d56f4b0189d5e2b287d852f4", "40cc5edb100ba0027a738f177c0b651cd21c35bb4ff635001f64fbd96a736a367a47615877bb40488c19ea045b958afd56357df6d3271e5e764b655a375af", "dfcf7efff95fa502fe77cf7f7c1b773ffafc37fbfff7755d3ffcfffdeb7f7f3ffec7e5dc77bb495bcf99fa1f7f958bfd57f77df6f7b71edf7e6b6d7fb77ff"},
    {"^", "2c18c8601f15b161", "-37fc", "-2c18c8601f15869b"},
    {"+", "1ea2cf2c", "-1", "1ea2cf2b"},
    {"-", "-f4b7", "ffff", "-1f4b6"},
    {"*", "a6bf30e84e08", "-200000000", "-14d7e61d09c1000000000"},
    {"//", "-5c475ac3f12751f55d8211e10e7e435a94c749b0ec20da3ef2ee6650269346558913b89c7305a837beac24cba9db0aa65e26a85aa188ab96e9ce7e2ca2b36", "1", "-5c475ac3f12751f55d8211e10e7e435a94c749b0ec20da3ef2ee6650269346558913b89c7305a837beac24cba9db0aa65e26a85aa188ab96e9ce7e2ca2b36"},
    {"%", "7602ce64", "-80e89aa8a953766163441433f", "-80e89aa8a95376615be3e74db"},
    {"&", "-7fff", "-10000000000000000000000000", "-10000000000000000000000000"},
    {"|", "-bf82860ce431c8c8", "2", "-bf82860ce431c8c6"},
    {"^", "8996a743", "5148664b8bdf080593c214023", "5148664b8bdf08059b5b7e760"},
    {"+", "99d4496b14abf3475905adc0e", "8fec", "99d4496b14abf3475905b6bfa"},
    {"-", "64c", "-d9d8ae84f59bd5f3d0e221ca", "d9d8ae84f59bd5f3d0e22816"},
    {"*", "80000000", "-6cdd", "-366e80000000"},
    {"//", "39c3", "91cf57bc", "0"},
    {"%", "0", "-1b8dc", "0"},
    {"&", "-48875fe5", "9a2c45b3", "92280013"},
    {"|", "722e1c79d1ac", "190a", "722e1c79d9ae"},
    {"^", "-e909de464a39ebd2230d76021bf968443b28733d6b52f9e1f5", "-10000", "e909de464a39ebd2230d76021bf968443b28733d6b52f91e0b"},
    {"+", "-4", "ffffffffffffffff", "fffffffffffffffb"},
    {"-", "ca0b0f09", "-7f77", "ca0b8e80"},
    {"*", "1", "8000", "8000"},
    {"//", "-169101a5", "-ffffffff", "0"},
    {"%", "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", "1ffff", "7f"},
    {"&", "-ffffffff", "3", "1"},
    {"|", "-60590709", "68e2d3ee", "-190401"},
    {"^", "ffffffffffffffffffffffffffffffffffffffffffffffffff", "-f280", "-ffffffffffffffffffffffffffffffffffffffffffffff0d81"},
    {"+", "4b80", "-fffffffffffffffffffffffff", "-fffffffffffffffffffffb47f"},
    {"-", "-6c05", "0", "-6c05"},
    {"*", "-2309", "0", "0"},
    {"//", "-306237a0", "8000", "-60c5"},
    {"%", "0", "-ffffffffffff", "0"},
    {"&", "-30d204f5a831f680", "-fbe0f292b9f8cff22bb60285b", "-fbe0f292bbfdefff7bb71fe80"},
    {"|", "-1b7dab20e", "-15515c69a23b63635", "-23923205"},
    {"^", "-ffffffffffff", "-7fff", "ffffffff8000"},
    {"+", "-6358", "-975035b434d700de4b96ac1c2", "-975035b434d700de4b96b251a"},
    {"-", "8000000000000000", "fffffffffffffffffffffffff", "-fffffffff7fffffffffffffff"},
    {"*", "20000", "1ffff", "3fffe0000"},
    {"//", "-537326584ac3a1a8", "-3888c05d", "179e15570"},
    {"%", "-ffffffffffffffffffffffffffffffffffffffffffffffffff", "806e500acb8de20b", "6dec9ae2f6291d3c"},
    {"&", "-d44ece4c", "869a0d3d3f81e3f000b575cce", "869a0d3d3f81e3f000b111084"},
    {"|", "bb9b", "-10000000000000000000000000", "-fffffffffffffffffffff4465"},
    {"^", "7ef6", "-ff5494d45bd4f9e10428e9134", "-ff5494d45bd4f9e10428eefc6"},
    {"+", "-7fff", "744e", "-bb1"},
    {"-", "-240c", "-8000000000000000", "7fffffffffffdbf4"},
    {"*", "d0a4cd9e", "-cdd1dfa", "-a7bf05755a1b24c"},
    {"//", "-fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", "ffffffffffffffff", "-10000000000000001000000000000000100000000000000010000000000000001000000000000000100000000000000010000000000001"},
    {"%", "-5278e45d6f90cc48", "a4e182ec5ff27ec36f6bad4ec9d67dfbc3349e486a7a2b60566998bcba9ab7c4d883bf383844392c5bfa35df94ae6b88329540bee88a5bfb58a6b9985b78c", "a4e182ec5ff27ec36f6bad4ec9d67dfbc3349e486a7a2b60566998bcba9ab7c4d883bf383844392c5bfa35df94ae6b88329540bee88a56d3ca60e29f4eb44"},
    {"&", "-e7fa609ac2f7a5da92a9cfd152a225528e69ec39b8439d4784", "6ddb2e2a02aa2ee4f5b0c8e95330a1017a9be4bfaaab52fad0a4273538780dd6957e713c163aef33c5d2126da99773d4360049593e783406377f7d685a391", "6ddb2e2a02aa2ee4f5b0c8e95330a1017a9be4bfaaab52fad0a4273538780dd6957e713c16308011c4521005a0165140020041592a501000346479400a010"},
    {"|", "-100000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000", "-479f", "-479f"},
    {"^", "-1e2412ada8500feb", "-94c4eba0d85ccb52", "8ae0f90d700cc4bb"},
    {"+", "-5ad42bae08bc", "-1", "-5ad42bae08bd"},
    {"-", "-100000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000", "-100000000000000000000000000000000000000000000000000", "-fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff00000000000000000000000000000000000000000000000000"},
    {"*", "-1", "100000000000000000000000000000000000000000000000000", "-100000000000000000000000000000000000000000000000000"},
    {"//", "-1ffffffffffffffff", "7", "-4924924924924925"},
    {"%", "d9c2e13f942d", "-200000000", "-11ec06bd3"},
    {"&", "d1bb", "25a819ef012cd6fb", "d0bb"},
    {"|", "-93d7fd090a91", "-2", "-1"},
    {"^", "-c066bab4c6ad6d1558829e8ff1f195b4ee9ffdb02b6e3731b17cbcf5f7fcc4330a6cf247b815784ef70e57ddb6e188fb56be2daae77eef68884daa2ea174f", "2", "-c066bab4c6ad6d1558829e8ff1f195b4ee9ffdb02b6e3731b17cbcf5f7fcc4330a6cf247b815784ef70e57ddb6e188fb56be2daae77eef68884daa2ea174d"},
    {"+", "8df1", "-2", "8def"},
    {"-", "978a43874d38bd90", "-3", "978a43874d38bd93"},
    {"*", "-832fd2ccefd12239fa0b0645ed188b3b7cb89f130f0879e7bf51d776202d7b063e35aad388f52dd7ede2246132f3319c0758c3a0c7c58833c7b6afc2fe95c", "7d32", "-4027f9453d1ff48efe6a38375e6d4ac73d8481bb6010132df7ae5430c2c87df413985ae4a73077456353e1ee90dcb2b8e00fc6dbb6f27815e2a135808a64d7ff8"},
    {"//", "-5386935b37e43843035c11e615f690c7f95d5f88fa2dd045ca2818083b1c64d55d65e0b5e28398e0665affedef2aca50b14e8eb017cd07d5aeed13667e7c0", "7855d416f0aa1081f9cd92ddf23fb8729e3dcc1e1c2baf204bc5fcfa0bfa6d39250af3aaf1a468744698e67b8b72cc1ab0e26d25bf3645fade3c3cdcd731a", "-1"},
    {"%", "100000000", "-21974cffbd35b99e057b83f9bcd686f09cd3c6c2aa51238b69", "-21974cffbd35b99e057b83f9bcd686f09cd3c6c2a951238b69"},
    {"&", "-2edf1e02189c7f310c750696af258ee556bf6c368223f8d78c", "-fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", "-100000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"},
    {"|", "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", "0", "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"},
    {"^", "-100000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000", "-100000000", "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff00000000"},
    {"+", "be04", "e2aa4f2a4d88", "e2aa4f2b0b8c"},
    {"-", "-19c8", "72e9", "-8cb1"},
    {"*", "-692118e9e432a99219d58c93f3aedcd2ac4be900585bb1085a09ddbf67e7370a52ed91384c01fc21484a524be9d51de742f6b9d5584f4ef184a11338a201e", "-9ea7ffe2200f73bb", "41276b0c6f9e9613117bda4f3070121dea5f5452c1accc41a17d6ccd40d47b1e6fe28c3d9b9b7c2eefcbd590bc1ffdd8750e4639fba09e76d34ddf4af96749af75a4f5414efea"},
    {"//", "266f26e2", "332", "c073e"},
    {"%", "20000000000000000", "da3eb6c0c80f69b4ce0de9dda09acc9cd157bb369afd6a2c78", "20000000000000000"},
    {"&", "fcf7770157005bbe", "7fffffff", "57005bbe"},
    {"|", "-1a43492da", "1", "-1a43492d9"},
    {"^", "-7ac3a984", "6567", "-7ac3cce5"},
    {"+", "1", "-f5dbf03063badbaa7d4cabd09c9e0d0481b6972a80784bf130", "-f5dbf03063badbaa7d4cabd09c9e0d0481b6972a80784bf12f"},
    {"-", "1c2849484", "edd8f6309844", "-edd733ac03c0"},
    {"*", "-1", "ca0", "-ca0"},
    {"//", "-911ae0ca0e7f", "fa7c81a046b0", "-1"},
    {"%", "-e871fd9", "-2", "-1"},
    {"&", "25f4d76ea723952e7b3b008d63ef74a88746a5b6343ddb55bc", "7e9959848373edb8233abe42593f67d5425523606182829f0a", "2490510483238528233a0000412f6480024421202000821508"},
    {"|", "-a0ad5da2bd38", "-14909b131aa40a42a557fee2a17c73e3227f271b92125f6dbf", "-8010022d37"},
    {"^", "8000", "256ef4f5f765675dcce91f8a63ca207192b29be6e6134fc68277cf8e2a3c48aec4a8899b62d88d70da074c1d85bab146758a5a6ab458a769564cc1fb15dc", "256ef4f5f765675dcce91f8a63ca207192b29be6e6134fc68277cf8e2a3c48aec4a8899b62d88d70da074c1d85bab146758a5a6ab458a769564cc1fb95dc"},
    {"+", "3c3d98611143a94", "6628de0a658fd595bd17eebf9", "6628de0a65cc132e1e293268d"},
    {"-", "-8000", "-1", "-7fff"},
    {"*", "ffffffff", "572b", "572affffa8d5"},
    {"//", "3519", "24efb92e0a85d27c357edac0eebe4a207d8419870d4cdcafa0f1ad5d6f1e4ebcd45095e976099afe194416ae4f4d90b9bc331a6f24eccc0c6d8595ede763f", "0"},
    {"%", "-68076ffc", "1", "0"},
    {"&", "5cc7", "-91923750", "4880"},
    {"|", "-df47b007", "a92983de", "-56463001"},
    {"^", "20000", "-fffffffffffffffffffffffff", "-ffffffffffffffffffffdffff"},
    {"+", "-3", "-15cd627f39f1034b", "-15cd627f39f1034e"},
    {"-", "-4", "-20000", "1fffc"},
    {"*", "2", "4585f1d9c357cb49", "8b0be3b386af9692"},
    {"//", "-1", "-70ea9531ddd58d20e1133456268ca1eecfe0d4b17b840a6a7bd185749ccc4a264948caf31b4b62a225ce9e9d739d6a1910fabf84925ae5e33292554df808c", "0"},
    {"%", "3a73aa0e", "-1ffff", "-38b8"},
    {"&", "-188fa", "-a21ac14eb9520550", "-a21ac14eb9538e00"},
    {"|", "-7672edc7", "-cfc2b131bf53c0918f6907dff8716392936c20a071f70ed743", "-7602c543"},
    {"^", "10000000000000000000000000", "-ffffffffffffffffffffffffffffffffffffffffffffffffff", "-ffffffffffffffffffffffffefffffffffffffffffffffffff"},
    {"+", "ffffffffffff", "-41a540b3228eb30a", "-41a440b3228eb30b"},
    {"-", "-3", "-6bd6e01e", "6bd6e01b"},
    {"*", "1", "15dd71a8c4194f00b", "15dd71a8c4194f00b"},
    {"//", "1eff4dfd", "18d06181", "1"},
    {"%", "-1", "1e23dd0d1a84e99d43a0ae14f1134709d927a02e55eca276eb", "1e23dd0d1a84e99d43a0ae14f1134709d927a02e55eca276ea"},
    {"&", "2552db3d07044216be3c001c1fbf4789705f40406b128cda48b915308da982103286a7b32265675afcf7da24eca91f64274db48c9e723fc3ff644c58c8f99", "-1ffffffffffffffff", "2552db3d07044216be3c001c1fbf4789705f40406b128cda48b915308da982103286a7b32265675afcf7da24eca91f64274db48c9e7220000000000000001"},
    {"|", "1a072", "0", "1a072"},
    {"^", "4", "-758711f626bdeab240178063edfc22130fe7995463ee26b33e7110dee379c2d5e2161c2eb40699f0cebd7287a31718b9a0ae64d0b0354b552dd15c3e1c590", "-758711f626bdeab240178063edfc22130fe7995463ee26b33e7110dee379c2d5e2161c2eb40699f0cebd7287a31718b9a0ae64d0b0354b552dd15c3e1c58c"},
    {"+", "-ef79", "-3bd2", "-12b4b"},
    {"-", "-a710de88", "1ffffffffffffffff", "-200000000a710de87"},
    {"*", "-ffffffffffffffffffffffffffffffffffffffffffffffffff", "-72cf278ca14a", "72cf278ca149ffffffffffffffffffffffffffffffffffffff8d30d8735eb6"},
    {"//", "-3", "-6304", "0"},
    {"%", "fa2842e887b80349", "80000000", "7b80349"},
    {"&", "a5ecda52b87242f65b3ac6a4806164758ff05f77e061555aea928cbf3a471d15e1180872542c8b6be8db295da0e6c3e1506c3b72c6ae7090908fd3345b550", "2", "0"},
    {"|", "-3", "191fe", "-1"},
    {"^", "bf0e0c2e27d0", "-7e51f8ca44e0d6ee9fa468d02", "-7e51f8ca44e0dd1e7f668aad2"},
    {"+", "1a2f6699b", "80000000", "222f6699b"},
    {"-", "391a153dc01a1e27", "8000", "391a153dc0199e27"},
    {"*", "-dcfcdfcb9a0ced6a", "-8f063d6a9731bfaacfc67f76f", "7b76a3f43e5f1ccab080041dc0cd9370a225236f6"},
    {"//", "-1ff64d6efaacc249c14fa603af7c7962fab2e959a48e8cabb58bb5d3cff6db667973ea17d526dfaf2e3933bc8432316709c993c56a18d26494ebeee3f635c", "80000000", "-3fec9addf5598493829f4c075ef8f2c5f565d2b3491d19576b176ba79fedb6ccf2e7d42faa4dbf5e5c726779086462ce1393278ad431a4c929d7e"},
    {"%", "fbcdfea136183c843b30836f8fb9ed25e4f0fd440b54486dde", "-d81d3135d59e53ae9df960dd939056d5055ca0960119286ebfbb39c9e04decccb73927ef3b2c2a8fbe22d3de402470693bcc3ca9cc7dd46521adc584514c9", "-d81d3135d59e53ae9df960dd939056d5055ca0960119286ebfbb39c9e04decccb73927ef3b1c6dafd40f725a77e0bd6104d3410afa1f85554d6d103fca6eb"},
    {"&", "-cb6725b", "-2", "-cb6725c"},
    {"|", "-12a9c70d653ae0848f5f995a7c7d3a6996cf6788aa822af2171522a777b510cd01486b34b1e3b0273441d4b8792e8303e94c680680d0952b7bf5ad48a73af", "-1", "-1"},
    {"^", "-cd3db090fd4c416", "804d8e610d34240ee1a8d273abd91e2de9ba9431ec0db6c81505d254d406b646c128790416796e266d03465fe83c51726937d094ea84f42f559527c95856d", "-804d8e610d34240ee1a8d273abd91e2de9ba9431ec0db6c81505d254d406b646c128790416796e266d03465fe83c51726937d094ea84f4e26825b73414179"},
    {"+", "-ffffffffffffffffffffffffffffffffffffffffffffffffff", "-ffff", "-10000000000000000000000000000000000000000000000fffe"},
    {"-", "5759", "-63d1fc7f", "63d253d8"},
    {"*", "-5f61a7e1609d8702", "-a255d05", "3c7bc54683e458ab4695d0a"},
    {"//", "9ceafef17836d63002b64834a2bdcc20fa8938f8a0148602fb026adf4fa0166ab5ae78a60e0ce51271c3691ee3c4994c8f293162ba7d4c05b72e585387c9b", "8000000000000000", "139d5fde2f06dac60056c9069457b9841f51271f140290c05f604d5be9f402cd56b5cf14c1c19ca24e386d23dc78932991e5262c574fa9"},
    {"%", "-1", "-68841b9cbf20f3a120465d464", "-1"},
    {"&", "dbf5", "18037c1942c0255514ad2c4298ce0e6c978d5da92ebf34d901a178218f49fac1988f2f2e9ab404035842566dc2827c01a88176997211b63d0673651647beb", "5be1"},
    {"|", "-ffffffffffff", "-1ffffffffffffffff", "-ffffffffffff"},
    {"^", "80000000", "-20000000000000000", "-1ffffffff80000000"},
    {"+", "0", "-10000000000000000", "-10000000000000000"},
    {"-", "-f2be72143453988c", "-f76b35677180ba63deee9725d82e49448c3e7777b5123f3b33", "f76b35677180ba63deee9725d82e49448b4bb905a0ddeba2a7"},
    {"*", "44cf", "f8a54d29f4357d1455479720", "42d4f62889caac798a17f907b2e0"},
    {"//", "0", "ffffffffffffffffffffffffffffffffffffffffffffffffff", "0"},
    {"%", "-3a46401b", "1000000000000", "ffffc5b9bfe5"},
    {"&", "-2a85c3bd", "-4757008d03303179", "-4757008d2bb5f3fd"},
    {"|", "-2adb0dbd04fed250", "1ffffffff", "-2adb0dbc00000001"},
    {"^", "20000", "100000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000", "100000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000020000"},
    {"+", "ecc47796992b4e3593f5d3f23", "66ab7a3facce", "ecc47796992b54a04b99cebf1"},
    {"-", "-5b10943a609be487", "618c46b087aea2abc184deffa9be14505bb2cc0f98bcc8df2c", "-618c46b087aea2abc184deffa9be14505c0ddca3d31d64c3b3"},
    {"*", "-3", "ffffffff", "-2fffffffd"},
    {"//", "1ffffffffffffffff", "75e1", "457ebb53ecd3e"},
    {"%", "-c99c", "-d394d22", "-c99c"},
    {"&", "2", "c21331fb", "2"},
    {"|", "0", "-b98efab9039649c9447a5d754", "-b98efab9039649c9447a5d754"},
    {"^", "-8000", "11efa38e4", "-11efa471c"},
    {"+", "1ffffffffffffffff", "f324a1fe6e4a896572e016b0aae114c77339035444ae79fd73", "f324a1fe6e4a896572e016b0aae114c77539035444ae79fd72"},
    {"-", "8000000000000000", "20000", "7ffffffffffe0000"},
    {"*", "-2573ec8012f6e78d", "-20000000000000000", "4ae7d90025edcf1a0000000000000000"},
    {"//", "80000000", "fd0b169a1870aa5937d98796e", "0"},
    {"%", "-195e8", "-20000000000000000", "-195e8"},
    {"&", "-3", "-52a0d2550d7fe643", "-52a0d2550d7fe643"},
    {"|", "350bc16e7ff7aa8615e59549b", "-1269", "-261"},
    {"^", "-f5a687e97ea6bda6", "d24645497d4d909dcd507e6c3", "-d24645497217f8e35aba15b67"},
    {"+", "8000000000000000", "0", "8000000000000000"},
    {"-", "-3", "0", "-3"},
    {"*", "-ffffffffffffffff", "-5dd91de4", "5dd91de3ffffffffa226e21c"},
    {"//", "-20000000000000000", "-2", "10000000000000000"},
    {"%", "-1", "31c", "31b"},
    {"&", "ffffffffffffffffffffffffffffffffffffffffffffffffff", "3", "3"},
    {"|", "-1", "95a5af2", "-1"},
    {"^", "-687f3f7229473c4c5dfb194f4", "7fff", "-687f3f7229473c4c5dfb1eb0d"},
    {"+", "1", "53643243862dae3b2e6afeff4", "53643243862dae3b2e6afeff5"},
    {"-", "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", "-2210", "10000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000220f"},
    {"*", "1", "-10000", "-10000"},
    {"//", "20000", "7fff", "4"},
    {"%", "ffffffffffffffff", "32fe93d577cb4ddbffd0729fe294a859be7df7a546e2ca9c6f17ee74e4d9f1386b7889b3501969f8fed2e34f9abef9921a92a5a536fc2a141d8bb398e04da", "ffffffffffffffff"},
    {"&", "-1", "0", "0"},
    {"|", "-a828f71708a769e3a110adcccfbff035975b8b6bc8a9c0d701", "1", "-a828f71708a769e3a110adcccfbff035975b8b6bc8a9c0d701"},
    {"^", "50e4", "-1", "-50e5"},
    {"+", "-7ea9c331", "0", "-7ea9c331"},
    {"-", "-d0d", "8000000000000000", "-8000000000000d0d"},
    {"*", "-3bdf8195", "-9fe3bab2d38f58cdf0ce4914c47be0a4d1caca348cc5d76535347ff111094db45e5d78bff64e8b3e45192d58724928e658e0f2e239e1dd2961ee37dfb1396", "25651455a9281a063012c4be8d43b4c7743949e58b246480951ccfef6df1ece7dc6fdbc8733bab5a950c6a71c9e36039195424c8cbb8d68eb185c8d24381d79aafc4e"},
    {"//", "-1", "7", "-1"},
    {"%", "267e3807902b7f61", "3", "2"},
    {"&", "-1", "6f4f", "6f4f"},
    {"|", "26054ba307f746db8267f4c54a111b330dbdec5cbe4df49d6b", "838dca9d1476330d", "26054ba307f746db8267f4c54a111b330dbfeddebf5df6bf6f"},
    {"^", "-8222866ad6f5ff06", "90b", "-8222866ad6f5f60f"},
    {"+", "-39fa5a573b4bac18", "951a58faadf8", "-39f9c53ce250fe20"},
    {"-", "-1ffffffffffffffff", "0", "-1ffffffffffffffff"},
    {"*", "153", "44538f1a", "5a7aa67f6e"},
    {"//", "-1", "100000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000", "-1"},
    {"%", "-d79b9fe8", "1", "0"},
    {"&", "-607bc055", "23fe030f", "384030b"},
    {"|", "-1ffffffffffffffff", "-860b", "-860b"},
    {"^", "-1000000000000", "49c77e9fbfcc50a78f3f949b19c26a7c8c2e1241b59f78ae42", "-49c77e9fbfcc50a78f3f949b19c26a7c8c2e12be4a608751be"},
    {"+", "-10000000000000000000000000", "80000000", "-fffffffffffffffff80000000"},
    {"-", "-1f709974ee93a9bb9", "-1", "-1f709974ee93a9bb8"},
    {"*", "-5616", "e96711a212436438bffc748cfda742e8757d141034966d0d8", "-4e7caec7f6103575ad5f4ed96153fcd9d7721d7d2b0f0d8fe8290"},
    {"//", "-33f5eb1196e9914c3b1e24ee62efffbfe4931d1cb631cfa8807681b903d87407b12471da795991ccdd573eead9cc05992eabc19d64b462a8b9418123ee768", "85df", "-635d170e723238e098f818ab1ca59ec1a3696a69e4f5289e10e2bd0a48ec9dabf8f3a6b56c6460ef7e7f24e296efb85b99c02507f5eef93ec3871612b"},
    {"%", "-ffffffff", "7a33ec7d", "6e9bc578"},
    {"&", "e745fd0d", "-ffffffff", "1"},
    {"|", "1", "1ffffffff", "1ffffffff"},
    {"^", "2", "-eb3472ff543a3758b02e7e16e63f8a5d4cf4bc544f40a22a9d", "-eb3472ff543a3758b02e7e16e63f8a5d4cf4bc544f40a22a9f"},
    {"+", "27dd31a0", "-1268a08fd", "-feacd75d"},
    {"-", "-6bac", "8000", "-ebac"},
    {"*", "-1934", "-6afd", "a887064"},
    {"//", "10000000000000000", "-3", "-5555555555555556"},
    {"//", "7fff800000000000ffff", "800000000001", "fffeffff"},
    {"%", "7fff800000000000ffff", "800000000001", "7fff00020000"},
    {"//", "7fff800000000000ffff", "-800000000001", "-ffff0000"},
    {"%", "7fff800000000000ffff", "-800000000001", "-fffe0001"},
    {"//", "-7fff800000000000ffff", "800000000001", "-ffff0000"},
    {"%", "-7fff800000000000ffff", "800000000001", "fffe0001"},
    {"//", "-7fff800000000000ffff", "-800000000001", "fffeffff"},
    {"%", "-7fff800000000000ffff", "-800000000001", "-7fff00020000"},
    {"//", "ffffffffffffffffffffffff", "ffffffffffff", "1000000000001"},
    {"%", "ffffffffffffffffffffffff", "ffffffffffff", "0"},
    {"//", "ffffffffffffffffffffffff", "-ffffffffffff", "-1000000000001"},
    {"%", "ffffffffffffffffffffffff", "-ffffffffffff", "0"},
    {"//", "-ffffffffffffffffffffffff", "ffffffffffff", "-1000000000001"},
    {"%", "-ffffffffffffffffffffffff", "ffffffffffff", "0"},
    {"//", "-ffffffffffffffffffffffff", "-ffffffffffff", "1000000000001"},
    {"%", "-ffffffffffffffffffffffff", "-ffffffffffff", "0"},
    {"//", "100000000000000000000000000000000000000000000000000", "10000000000000000000000001", "fffffffffffffffffffffffff"},
    {"%", "100000000000000000000000000000000000000000000000000", "10000000000000000000000001", "1"},
    {"//", "100000000000000000000000000000000000000000000000000", "-10000000000000000000000001", "-10000000000000000000000000"},
    {"%", "100000000000000000000000000000000000000000000000000", "-10000000000000000000000001", "-10000000000000000000000000"},
    {"//", "-100000000000000000000000000000000000000000000000000", "10000000000000000000000001", "-10000000000000000000000000"},
    {"%", "-100000000000000000000000000000000000000000000000000", "10000000000000000000000001", "10000000000000000000000000"},
    {"//", "-100000000000000000000000000000000000000000000000000", "-10000000000000000000000001", "fffffffffffffffffffffffff"},
    {"%", "-100000000000000000000000000000000000000000000000000", "-10000000000000000000000001", "-1"},
    {"//", "10000000000000000", "ffffffff", "100000001"},
    {"%", "10000000000000000", "ffffffff", "1"},
    {"//", "10000000000000000", "-ffffffff", "-100000002"},
    {"%", "10000000000000000", "-ffffffff", "-fffffffe"},
    {"//", "-10000000000000000", "ffffffff", "-100000002"},
    {"%", "-10000000000000000", "ffffffff", "fffffffe"},
    {"//", "-10000000000000000", "-ffffffff", "100000001"},
    {"%", "-10000000000000000", "-ffffffff", "-1"},
    {"//", "ffffffffffffffffffffffffffffffff", "10000000000000001", "ffffffffffffffff"},
    {"%", "ffffffffffffffffffffffffffffffff", "10000000000000001", "0"},
    {"//", "ffffffffffffffffffffffffffffffff", "-10000000000000001", "-ffffffffffffffff"},
    {"%", "ffffffffffffffffffffffffffffffff", "-10000000000000001", "0"},
    {"//", "-ffffffffffffffffffffffffffffffff", "10000000000000001", "-ffffffffffffffff"},
    {"%", "-ffffffffffffffffffffffffffffffff", "10000000000000001", "0"},
    {"//", "-ffffffffffffffffffffffffffffffff", "-10000000000000001", "ffffffffffffffff"},
    {"%", "-ffffffffffffffffffffffffffffffff", "-10000000000000001", "0"},
    {"//", "800000000000800000000000", "800000000001", "ffffffffffff"},
    {"%", "800000000000800000000000", "800000000001", "1"},
    {"//", "800000000000800000000000", "-800000000001", "-1000000000000"},
    {"%", "800000000000800000000000", "-800000000001", "-800000000000"},
    {"//", "-800000000000800000000000", "800000000001", "-1000000000000"},
    {"%", "-800000000000800000000000", "800000000001", "800000000000"},
    {"//", "-800000000000800000000000", "-800000000001", "ffffffffffff"},
    {"%", "-800000000000800000000000", "-800000000001", "-1"},
};
// Rows come in pairs that shift the same operand left and then right by the same count. The counts
// include 15, 16, 17 and 31, 32, 33, which fall on and beside the digit boundary for both digit
// widths, and 0, where the value must come back unchanged. A right shift of a negative number
// rounds down: -ffff >> 15 is about -1.99997, so the row expects -2.
static const ShiftCase shift_cases[] = {
    {"<<", "b32ed2119155ffa45fe81bcf494beed3bd4085197b768ac64f43e16cdecbb5f8cc086df6218b06e2fc52b2ba70db889b4756600d19a7155adcf6ddb9b4a6", 1, "1665da42322abff48bfd0379e9297dda77a810a32f6ed158c9e87c2d9bd976bf19810dbec43160dc5f8a56574e1b711368eacc01a334e2ab5b9edbb73694c"},
    {">>", "b32ed2119155ffa45fe81bcf494beed3bd4085197b768ac64f43e16cdecbb5f8cc086df6218b06e2fc52b2ba70db889b4756600d19a7155adcf6ddb9b4a6", 1, "59976908c8aaffd22ff40de7a4a5f769dea0428cbdbb456327a1f0b66f65dafc660436fb10c583717e29595d386dc44da3ab30068cd38aad6e7b6edcda53"},
    {"<<", "-b36d6ee14669885c", 64, "-b36d6ee14669885c0000000000000000"},
    {">>", "-b36d6ee14669885c", 64, "-1"},
    {"<<", "-10000000000000000000000000", 64, "-100000000000000000000000000000000000000000"},
    {">>", "-10000000000000000000000000", 64, "-1000000000"},
    {"<<", "43178a389e167d43d202b8d423b49d53a512dee82633405d43", 16, "43178a389e167d43d202b8d423b49d53a512dee82633405d430000"},
    {">>", "43178a389e167d43d202b8d423b49d53a512dee82633405d43", 16, "43178a389e167d43d202b8d423b49d53a512dee8263340"},
    {"<<", "100000000", 32, "10000000000000000"},
    {">>", "100000000", 32, "1"},
    {"<<", "-188e", 0, "-188e"},
    {">>", "-188e", 0, "-188e"},
    {"<<", "d9cf", 100, "d9cf0000000000000000000000000"},
    {">>", "d9cf", 100, "0"},
    {"<<", "-26e9", 5, "-4dd20"},
    {">>", "-26e9", 5, "-138"},
    {"<<", "3", 33, "600000000"},
    {">>", "3", 33, "0"},
    {"<<", "1", 0, "1"},
    {">>", "1", 0, "1"},
    {"<<", "eb10f91ac3f2d7dbca59379770e9fdaede65503754395e23148c5dd69c5d3786b10d6139551b42c501c49228383dc5008df492c15e899cdd160e5ad6d9e9e", 130, "3ac43e46b0fcb5f6f2964de5dc3a7f6bb799540dd50e5788c5231775a7174de1ac43584e5546d0b14071248a0e0f7140237d24b057a26737458396b5b67a7800000000000000000000000000000000"},
    {">>", "eb10f91ac3f2d7dbca59379770e9fdaede65503754395e23148c5dd69c5d3786b10d6139551b42c501c49228383dc5008df492c15e899cdd160e5ad6d9e9e", 130, "3ac43e46b0fcb5f6f2964de5dc3a7f6bb799540dd50e5788c5231775a7174de1ac43584e5546d0b14071248a0e0f7"},
    {"<<", "1af2d5516", 15, "d796aa8b0000"},
    {">>", "1af2d5516", 15, "35e5a"},
    {"<<", "10000000000000000000000000", 33, "2000000000000000000000000000000000"},
    {">>", "10000000000000000000000000", 33, "80000000000000000"},
    {"<<", "0", 5, "0"},
    {">>", "0", 5, "0"},
    {"<<", "3", 64, "30000000000000000"},
    {">>", "3", 64, "0"},
    {"<<", "-ffffffffffff", 5, "-1fffffffffffe0"},
    {">>", "-ffffffffffff", 5, "-80000000000"},
    {"<<", "703bd3ba0dc25eebe6bc97cef5b0c28eb6c1b6ce9a96e8714d1e540585b444f4aebda9e3bde138973f0504a287e872bba0c30e2548e96d14983f4f228118b", 31, "381de9dd06e12f75f35e4be77ad861475b60db674d4b7438a68f2a02c2da227a575ed4f1def09c4b9f82825143f4395dd0618712a474b68a4c1fa791408c580000000"},
    {">>", "703bd3ba0dc25eebe6bc97cef5b0c28eb6c1b6ce9a96e8714d1e540585b444f4aebda9e3bde138973f0504a287e872bba0c30e2548e96d14983f4f228118b", 31, "e077a7741b84bdd7cd792f9deb61851d6d836d9d352dd0e29a3ca80b0b6889e95d7b53c77bc2712e7e0a09450fd0e57741861c4a91d2da29307e9"},
    {"<<", "3", 33, "600000000"},
    {">>", "3", 33, "0"},
    {"<<", "ffffffffffffffffffffffffffffffffffffffffffffffffff", 130, "3fffffffffffffffffffffffffffffffffffffffffffffffffc00000000000000000000000000000000"},
    {">>", "ffffffffffffffffffffffffffffffffffffffffffffffffff", 130, "3fffffffffffffffff"},
    {"<<", "-ffffffffffffffff", 130, "-3fffffffffffffffc00000000000000000000000000000000"},
    {">>", "-ffffffffffffffff", 130, "-1"},
    {"<<", "-34ff51725920676f29781ed0f11eced07b9768ba4b3685e0cb279b7a413e06082cf53fdcb598233c1534dab231894e37f4eebbbbec563d447ff8c79c44878", 64, "-34ff51725920676f29781ed0f11eced07b9768ba4b3685e0cb279b7a413e06082cf53fdcb598233c1534dab231894e37f4eebbbbec563d447ff8c79c448780000000000000000"},
    {">>", "-34ff51725920676f29781ed0f11eced07b9768ba4b3685e0cb279b7a413e06082cf53fdcb598233c1534dab231894e37f4eebbbbec563d447ff8c79c44878", 64, "-34ff51725920676f29781ed0f11eced07b9768ba4b3685e0cb279b7a413e06082cf53fdcb598233c1534dab231894e37f4eebbbbec564"},
    {"<<", "-128fe7b6742ff05ed", 16, "-128fe7b6742ff05ed0000"},
    {">>", "-128fe7b6742ff05ed", 16, "-128fe7b674300"},
    {"<<", "2", 33, "400000000"},
    {">>", "2", 33, "0"},
    {"<<", "-481bf82739406fcb6d8f361128ba3e5eb552f4ddb7a51fde7a4d891371c746d9ff207a6fd48cdc0f18353ba70b8c4514ec57b8e76908c70042351cc99bddc", 5, "-9037f04e7280df96db1e6c2251747cbd6aa5e9bb6f4a3fbcf49b1226e38e8db3fe40f4dfa919b81e306a774e17188a29d8af71ced2118e00846a399337bb80"},
    {">>", "-481bf82739406fcb6d8f361128ba3e5eb552f4ddb7a51fde7a4d891371c746d9ff207a6fd48cdc0f18353ba70b8c4514ec57b8e76908c70042351cc99bddc", 5, "-240dfc139ca037e5b6c79b08945d1f2f5aa97a6edbd28fef3d26c489b8e3a36cff903d37ea466e078c1a9dd385c6228a762bdc73b4846380211a8e64cdef"},
    {"<<", "2", 17, "40000"},
    {">>", "2", 17, "0"},
    {"<<", "-1423482ad", 0, "-1423482ad"},
    {">>", "-1423482ad", 0, "-1423482ad"},
    {"<<", "227ce7aa33f2ef44d186cdad9", 33, "44f9cf5467e5de89a30d9b5b200000000"},
    {">>", "227ce7aa33f2ef44d186cdad9", 33, "113e73d519f977a26"},
    {"<<", "-ffffffffffff", 32, "-ffffffffffff00000000"},
    {">>", "-ffffffffffff", 32, "-10000"},
    {"<<", "f0464995dedefce2231404168", 130, "3c11926577b7bf3888c50105a000000000000000000000000000000000"},
    {">>", "f0464995dedefce2231404168", 130, "0"},
    {"<<", "6761e89b", 100, "6761e89b0000000000000000000000000"},
    {">>", "6761e89b", 100, "0"},
    {"<<", "5f7f", 5, "befe0"},
    {">>", "5f7f", 5, "2fb"},
    {"<<", "-ef95761ced4aa696e72d074b969300d25ed9e0be5f08424d9f", 1, "-1df2aec39da954d2dce5a0e972d2601a4bdb3c17cbe10849b3e"},
    {">>", "-ef95761ced4aa696e72d074b969300d25ed9e0be5f08424d9f", 1, "-77cabb0e76a5534b739683a5cb4980692f6cf05f2f842126d0"},
    {"<<", "-1", 31, "-80000000"},
    {">>", "-1", 31, "-1"},
    {"<<", "0", 130, "0"},
    {">>", "0", 130, "0"},
    {"<<", "b1d60264", 17, "163ac04c80000"},
    {">>", "b1d60264", 17, "58eb"},
    {"<<", "3aa1a44445d1992f", 33, "754348888ba3325e00000000"},
    {">>", "3aa1a44445d1992f", 33, "1d50d222"},
    {"<<", "-6bad46d057f78bf2fcd0b4e419587c432e0853d0efb3fdb5be7c0664b18a442aad7e301388ef568a75496c4dc2d3b9b0465618527ce120170e9704ef14c62", 33, "-d75a8da0afef17e5f9a169c832b0f8865c10a7a1df67fb6b7cf80cc9631488555afc602711dead14ea92d89b85a773608cac30a4f9c2402e1d2e09de298c400000000"},
    {">>", "-6bad46d057f78bf2fcd0b4e419587c432e0853d0efb3fdb5be7c0664b18a442aad7e301388ef568a75496c4dc2d3b9b0465618527ce120170e9704ef14c62", 33, "-35d6a3682bfbc5f97e685a720cac3e21970429e877d9fedadf3e033258c5221556bf1809c477ab453aa4b626e169dcd8232b0c293e70900b874b9"},
    {"<<", "-9f1d50866718", 17, "-13e3aa10cce300000"},
    {">>", "-9f1d50866718", 17, "-4f8ea844"},
    {"<<", "dc7a1eb2", 100, "dc7a1eb20000000000000000000000000"},
    {">>", "dc7a1eb2", 100, "0"},
    {"<<", "-ffff", 15, "-7fff8000"},
    {">>", "-ffff", 15, "-2"},
    {"<<", "-c4ab", 17, "-189560000"},
    {">>", "-c4ab", 17, "-1"},
    {"<<", "fa9c9c4862e3", 17, "1f5393890c5c60000"},
    {">>", "fa9c9c4862e3", 17, "7d4e4e24"},
    {"<<", "-4", 17, "-80000"},
    {">>", "-4", 17, "-1"},
    {"<<", "-65d7abef0b14", 32, "-65d7abef0b1400000000"},
    {">>", "-65d7abef0b14", 32, "-65d8"},
    {"<<", "-ffffffffffff", 0, "-ffffffffffff"},
    {">>", "-ffffffffffff", 0, "-ffffffffffff"},
    {"<<", "ffffffff", 15, "7fffffff8000"},
    {">>", "ffffffff", 15, "1ffff"},
    {"<<", "-bd7edc61b3e4", 17, "-17afdb8c367c80000"},
    {">>", "-bd7edc61b3e4", 17, "-5ebf6e31"},
    {"<<", "-1", 130, "-400000000000000000000000000000000"},
    {">>", "-1", 130, "-1"},
    {"<<", "dfe7acd06f123cb9", 130, "37f9eb341bc48f2e400000000000000000000000000000000"},
    {">>", "dfe7acd06f123cb9", 130, "0"},
    {"<<", "-c2fc61bf", 64, "-c2fc61bf0000000000000000"},
    {">>", "-c2fc61bf", 64, "-1"},
    {"<<", "-c003f2ede965c8cb583931347c4aca459223cf73db9455b6d7913b37e49c8bc9d922ab5bce59e6f2941563ffa7c9c7065e8b6fa45c5775ec9a24005779890", 33, "-18007e5dbd2cb9196b0726268f895948b24479ee7b728ab6daf22766fc9391793b24556b79cb3cde5282ac7ff4f938e0cbd16df48b8aeebd9344800aef312000000000"},
    {">>", "-c003f2ede965c8cb583931347c4aca459223cf73db9455b6d7913b37e49c8bc9d922ab5bce59e6f2941563ffa7c9c7065e8b6fa45c5775ec9a24005779890", 33, "-6001f976f4b2e465ac1c989a3e256522c911e7b9edca2adb6bc89d9bf24e45e4ec9155ade72cf3794a0ab1ffd3e4e3832f45b7d22e2bbaf64d121"},
    {"<<", "ffffffffffffffff", 31, "7fffffffffffffff80000000"},
    {">>", "ffffffffffffffff", 31, "1ffffffff"},
    {"<<", "ffffffffffff", 31, "7fffffffffff80000000"},
    {">>", "ffffffffffff", 31, "1ffff"},
    {"<<", "-8000", 5, "-100000"},
    {">>", "-8000", 5, "-400"},
    {"<<", "-50fc1b8f89ffd8f6", 1, "-a1f8371f13ffb1ec"},
    {">>", "-50fc1b8f89ffd8f6", 1, "-287e0dc7c4ffec7b"},
    {"<<", "ea4e83824b55844", 1, "1d49d070496ab088"},
    {">>", "ea4e83824b55844", 1, "752741c125aac22"},
    {"<<", "1", 5, "20"},
    {">>", "1", 5, "0"},
    {"<<", "-4169", 32, "-416900000000"},
    {">>", "-4169", 32, "-1"},
    {"<<", "0", 31, "0"},
    {">>", "0", 31, "0"},
    {"<<", "1", 17, "20000"},
    {">>", "1", 17, "0"},
    {"<<", "-f052d446fcfd", 1, "-1e0a5a88df9fa"},
    {">>", "-f052d446fcfd", 1, "-78296a237e7f"},
    {"<<", "3624dabb", 0, "3624dabb"},
    {">>", "3624dabb", 0, "3624dabb"},
    {"<<", "-7fff", 5, "-fffe0"},
    {">>", "-7fff", 5, "-400"},
    {"<<", "-adad8ac54433", 130, "-2b6b62b1510cc00000000000000000000000000000000"},
    {">>", "-adad8ac54433", 130, "-1"},
    {"<<", "1e5df521db4464613", 130, "7977d4876d119184c00000000000000000000000000000000"},
    {">>", "1e5df521db4464613", 130, "0"},
    {"<<", "-1ffff", 16, "-1ffff0000"},
    {">>", "-1ffff", 16, "-2"},
    {"<<", "-23484001", 130, "-8d21000400000000000000000000000000000000"},
    {">>", "-23484001", 130, "-1"},
    {"<<", "-3759", 15, "-1bac8000"},
    {">>", "-3759", 15, "-1"},
    {"<<", "17e7214fc", 1, "2fce429f8"},
    {">>", "17e7214fc", 1, "bf390a7e"},
    {"<<", "3", 100, "30000000000000000000000000"},
    {">>", "3", 100, "0"},
    {"<<", "-7b0e0f89", 32, "-7b0e0f8900000000"},
    {">>", "-7b0e0f89", 32, "-1"},
    {"<<", "f11aa66d40aedaa01bbffb67c83d8de6112fea0d1511c582411592cf491ee0012ffa0c0603e1e9302126bd5f91115b0cb122dfaf35c05e2d65c2c67e72b3", 5, "1e2354cda815db540377ff6cf907b1bcc225fd41a2a238b04822b259e923dc0025ff4180c07c3d260424d7abf2222b6196245bf5e6b80bc5acb858cfce5660"},
    {">>", "f11aa66d40aedaa01bbffb67c83d8de6112fea0d1511c582411592cf491ee0012ffa0c0603e1e9302126bd5f91115b0cb122dfaf35c05e2d65c2c67e72b3", 5, "788d5336a0576d500ddffdb3e41ec6f30897f5068a88e2c1208ac967a48f700097fd060301f0f49810935eafc888ad8658916fd79ae02f16b2e1633f395"},
    {"<<", "170b403d7", 130, "5c2d00f5c00000000000000000000000000000000"},
    {">>", "170b403d7", 130, "0"},
    {"<<", "-85259ce2016", 0, "-85259ce2016"},
    {">>", "-85259ce2016", 0, "-85259ce2016"},
    {"<<", "24e8", 32, "24e800000000"},
    {">>", "24e8", 32, "0"},
    {"<<", "af9ca3012ed", 15, "57ce51809768000"},
    {">>", "af9ca3012ed", 15, "15f39460"},
    {"<<", "1000000000000", 15, "8000000000000000"},
    {">>", "1000000000000", 15, "200000000"},
    {"<<", "-7fffffff", 31, "-3fffffff80000000"},
    {">>", "-7fffffff", 31, "-1"},
    {"<<", "-e5c52d05ba0ce4a2ac1444bc159fd027eecf9d51692cac0700", 5, "-1cb8a5a0b7419c945582889782b3fa04fdd9f3aa2d259580e000"},
    {">>", "-e5c52d05ba0ce4a2ac1444bc159fd027eecf9d51692cac0700", 5, "-72e29682dd067251560a225e0acfe813f767cea8b49656038"},
    {"<<", "8000000000000000", 31, "400000000000000000000000"},
    {">>", "8000000000000000", 31, "100000000"},
};
// The rows cover the edges of exponentiation as well as large values: 0 to the power 0 is 1, 0 to
// the power 5 is 0, and a negative base gives a negative result only for an odd exponent, as with
// -3 to the 51 against -7 to the 20.
static const PowCase pow_cases[] = {
    {"2", 100, "10000000000000000000000000"},
    {"3", 50, "980553f0db2fd09de3c9"},
    {"-3", 51, "-1c80ffbd2918f71d9ab5b"},
    {"-7", 20, "11b7aa4b87e16e1"},
    {"a", 40, "1d6329f1c35ca4bfabb9f5610000000000"},
    {"2dfdc1c35", 7, "655623c5ec214874c35f6778a4f20e3b6e17611f23b318e1f4bc46ee1fd"},
    {"0", 0, "1"},
    {"0", 5, "0"},
    {"1", 1000, "1"},
    {"-1", 1001, "-1"},
    {"ffff", 9, "fff70023ffac007dff820053ffdc0008ffff"},
};
// The values include zero, a power of ten with a long run of zeros, a run of nines and exact
// powers of two. Lost zeros inside the text, a missing carry or a misplaced comma would each
// change at least one row.
static const DecCase dec_cases[] = {
    {"0", "0", "0"},
    {"1", "1", "1"},
    {"-1", "-1", "-1"},
    {"c9f2c9cd04674edea40000000", "1000000000000000000000000000000", "1,000,000,000,000,000,000,000,000,000,000"},
    {"-1d6329f1c35ca4bfabb9f560ffffffffff", "-9999999999999999999999999999999999999999", "-9,999,999,999,999,999,999,999,999,999,999,999,999,999"},
    {"10000000000000000", "18446744073709551616", "18,446,744,073,709,551,616"},
    {"29d42b64e76714244cb", "12345678901234567890123", "12,345,678,901,234,567,890,123"},
    {"-10000000000000000000000000", "-1267650600228229401496703205376", "-1,267,650,600,228,229,401,496,703,205,376"},
};

// Parses signed hexadecimal text into z, which must already be initialised. The parser takes the
// sign as a separate argument, so the minus is stepped over first: "-ff" becomes the two
// characters "ff" with neg set.
static void from_hex(mpz_t *z, const char *s) {
    bool neg = *s == '-';
    if (neg) {
        ++s;
    }
    size_t n = strlen(s);
    // The return value is the number of characters used, so a mistyped digit in a table row fails
    // here instead of quietly giving a shorter number. A fatal assertion needs a function
    // returning void, which is one reason this cannot be written inside the constructor of Z. It
    // ends only this helper, and the calling test carries on.
    ASSERT_EQ(mpz_set_from_str(z, s, n, neg, 16), n);
}

// Renders a number through the two-step text interface: ask for a buffer size, write into that
// buffer, then trim to the length actually written. The same base, prefix and comma must go to
// both calls, or the size would not match the text. A comma of 0 means no grouping.
static std::string to_str(const mpz_t *z, unsigned base, const char *prefix = nullptr, char comma = 0) {
    std::string s(mpz_as_str_size(z, base, prefix, comma), '\0');
    // The 'a' is the character for digit value ten, so hexadecimal comes out in lower case and
    // matches the tables letter for letter.
    size_t n = mpz_as_str_inpl(z, base, prefix, 'a', comma, &s[0]);
    // The count has to be strictly below the requested size, which leaves at least one byte of the
    // buffer beyond the text. Equality would already fail.
    EXPECT_LT(n, s.size());
    // The size may be larger than needed, so the unused tail is cut off. Otherwise the string
    // would carry trailing zero bytes and compare unequal to the expected text.
    s.resize(n);
    return s;
}

// Owns one number for the length of a scope: both constructors initialise it and the destructor
// releases it. Do not copy a Z, because the default copy would duplicate the digit pointer and
// both objects would then release the same digits. A longjmp out of a Z's scope also skips its
// destructor, so declare them before setjmp.
struct Z {
    mpz_t z;
    Z() { mpz_init_zero(&z); }
    // The number is initialised to zero first because parsing writes into an existing mpz_t, whose
    // pointer and length fields must be valid by then.
    explicit Z(const char *hex) { mpz_init_zero(&z); from_hex(&z, hex); }
    ~Z() { mpz_deinit(&z); }
};

// Maps the operator text of a table row to the matching call, always as d = a op b. The
// destination may be the same object as either operand, which the caller relies on. An unknown
// operator is reported as a test failure and leaves d as it was.
static void apply(const char *op, mpz_t *d, const mpz_t *a, const mpz_t *b) {
    // Copying into a std::string makes the comparisons below compare characters. Comparing the two
    // const char pointers would compare addresses.
    std::string o(op);
    if (o == "+") mpz_add_inpl(d, a, b);
    else if (o == "-") mpz_sub_inpl(d, a, b);
    else if (o == "*") mpz_mul_inpl(d, a, b);
    else if (o == "//") mpz_divmod_inpl(d, nullptr, a, b);
    else if (o == "%") mpz_divmod_inpl(nullptr, d, a, b);
    else if (o == "&") mpz_and_inpl(d, a, b);
    else if (o == "|") mpz_or_inpl(d, a, b);
    else if (o == "^") mpz_xor_inpl(d, a, b);
    else FAIL() << "op " << op;
}

// Every row is computed three times: into a fresh number, over its left operand and over its right
// operand. All three must print the same text, so an operation that writes its destination before
// it has finished reading an operand shows up in the second or third run.
TEST(Mpz, BinaryOpsMatchExactValues) {
    for (const BinCase &c : bin_cases) {
        Z a(c.a), b(c.b), r;
        // The sign decides the real work, not the operator. In the row 10000 + -195d the
        // magnitudes have to be subtracted, giving e6a3, although the operator is a plus.
        apply(c.op, &r.z, &a.z, &b.z);
        // Comparing text checks sign, digits and length in one go. A result with an extra leading
        // zero digit or a sign on zero could not match the table's spelling.
        EXPECT_EQ(to_str(&r.z, 16), c.r) << c.a << " " << c.op << " " << c.b;
        // the same with the destination aliasing each operand
        Z a2(c.a), b2(c.b);
        // b is the operand already used for the first result, so this run also depends on that
        // call having left its inputs alone. Only a2 is overwritten.
        apply(c.op, &a2.z, &a2.z, &b.z);
        EXPECT_EQ(to_str(&a2.z, 16), c.r) << "dest=lhs " << c.a << " " << c.op << " " << c.b;
        // For the operators where order matters, this is the harder alias: a - b2 is stored over
        // b2, so the value being subtracted is lost as soon as the result is written.
        apply(c.op, &b2.z, &a.z, &b2.z);
        EXPECT_EQ(to_str(&b2.z, 16), c.r) << "dest=rhs " << c.a << " " << c.op << " " << c.b;
    }
}

// Checks quotient and remainder from a single call against each other, where the table test asks
// for one at a time and passes null for the other. Take -1 over 7: the quotient is -1 and the
// remainder 6, since -7 + 6 is -1, and 6 has the sign of 7.
TEST(Mpz, DivmodIsFloorDivision) {
    // q * b + r == a and r has the divisor's sign, for every division case
    for (const BinCase &c : bin_cases) {
        // The rows for % hold other operands and are left out here. Each // row already yields
        // both halves of the division.
        if (std::string(c.op) != "//") continue;
        Z a(c.a), b(c.b), q, r, t;
        // Both destinations are given and are separate from the operands, because a and b are
        // needed unchanged for the checks that follow.
        mpz_divmod_inpl(&q.z, &r.z, &a.z, &b.z);
        mpz_mul_inpl(&t.z, &q.z, &b.z);
        // The sum is written back over its own left operand, so this step leans on in-place
        // addition working.
        mpz_add_inpl(&t.z, &t.z, &r.z);
        // Comparing the numbers needs no expected text, so the check holds for any operands. It
        // does not pin the quotient alone: a quotient off by one with the remainder moved by b
        // would also add up, which is why the sign is checked too.
        EXPECT_EQ(mpz_cmp(&t.z, &a.z), 0) << c.a << " // " << c.b;
        // A zero remainder has length 0 and carries no minus, so it is exempt from the sign rule.
        // Without that exemption, an exact division by a negative number, such as
        // -20000000000000000 over -2, would fail.
        EXPECT_TRUE(r.z.len == 0 || r.z.neg == b.z.neg) << c.a << " % " << c.b;
    }
}

// Each row is shifted twice, into a fresh number and then in place. A right shift must equal floor
// division by a power of two: -26e9 >> 5 is -9961 / 32, about -311.3, so the result is -312, or
// -138 in hexadecimal. Dropping the low bits of the magnitude would give -137.
TEST(Mpz, ShiftsRoundTowardMinusInfinity) {
    for (const ShiftCase &c : shift_cases) {
        Z a(c.a), r;
        // The first character is enough to choose the direction, because the table holds only <<
        // and >>.
        if (c.op[0] == '<') mpz_shl_inpl(&r.z, &a.z, c.n);
        else mpz_shr_inpl(&r.z, &a.z, c.n);
        EXPECT_EQ(to_str(&r.z, 16), c.r) << c.a << " " << c.op << " " << c.n;
        // This run comes last because it destroys a. Source and destination are now the same
        // number, so digits must not be overwritten before they have been shifted.
        if (c.op[0] == '<') mpz_shl_inpl(&a.z, &a.z, c.n);
        else mpz_shr_inpl(&a.z, &a.z, c.n);
        EXPECT_EQ(to_str(&a.z, 16), c.r) << "in place " << c.a << " " << c.op << " " << c.n;
    }
}

// Raises each base to a small non-negative exponent and compares the exact result. The -1 row with
// exponent 1001 shows that the sign follows the lowest bit of the exponent while the magnitude
// stays 1.
TEST(Mpz, Powers) {
    for (const PowCase &c : pow_cases) {
        Z b(c.b), e, r;
        // The power routine takes its exponent as a big integer too, so the plain int from the
        // table is converted first.
        mpz_set_from_int(&e.z, c.e);
        mpz_pow_inpl(&r.z, &b.z, &e.z);
        EXPECT_EQ(to_str(&r.z, 16), c.r) << c.b << " ** " << c.e;
    }
}

// Takes each value from hexadecimal to decimal text, plain and grouped, and then reads the plain
// text back. Comparing the number read back with the one built from hexadecimal ties the decimal
// parser to the decimal printer.
TEST(Mpz, DecimalTextAndGrouping) {
    for (const DecCase &c : dec_cases) {
        Z v(c.hex);
        EXPECT_EQ(to_str(&v.z, 10), c.dec);
        // Grouping counts from the right, so the leading group may be short: 18446744073709551616
        // starts with the two digits 18 before its first comma.
        EXPECT_EQ(to_str(&v.z, 10, nullptr, ','), c.grouped);
        Z back;
        const char *s = c.dec;
        bool neg = *s == '-';
        // Adding neg moves past the minus when there is one, because true counts as 1. The length
        // passed on therefore covers digits alone, and the sign travels in its own argument.
        size_t n = strlen(s + neg);
        // The count must equal the full length, which shows that every decimal digit was used and
        // the parser did not stop early.
        EXPECT_EQ(mpz_set_from_str(&back.z, s + neg, n, neg, 10), n);
        EXPECT_EQ(mpz_cmp(&back.z, &v.z), 0) << c.dec;
    }
    // Formatting rules the decimal table does not reach. The sign goes before the prefix (-0xff),
    // zero still prints one digit after its prefix (0o0), hexadecimal groups hold four digits
    // (ffff_ffff) while decimal groups hold three, and in base 36 the letters run up to z, so -23
    // hexadecimal, which is -35, prints as -z.
    struct { const char *hex; unsigned base; const char *prefix; char comma; const char *text; } t[] = {
        {"-ff", 16, "0x", 0, "-0xff"},
        {"ffffffff", 16, nullptr, '_', "ffff_ffff"},
        {"12d687", 10, nullptr, ',', "1,234,567"},
        {"5", 2, "0b", 0, "0b101"},
        {"0", 8, "0o", 0, "0o0"},
        {"-23", 36, nullptr, 0, "-z"},
    };
    // The hex column only supplies the value. The base in each row applies to the output, so
    // 12d687 with base 10 must print as 1,234,567.
    for (auto &c : t) {
        Z v(c.hex);
        EXPECT_EQ(to_str(&v.z, c.base, c.prefix, c.comma), c.text);
    }
}

// Covers how much text the parser uses and what it stores when it stops. One number is reused
// throughout, so each parse must also replace the previous value completely.
TEST(Mpz, TextParsingStopsAtFirstNonDigit) {
    Z v;
    // The z is not a decimal digit, so two characters are used and the value is 12. The 9 behind
    // it is a valid digit but must not be picked up again.
    EXPECT_EQ(mpz_set_from_str(&v.z, "12z9", 4, false, 10), 2u);
    EXPECT_EQ(to_str(&v.z, 10), "12");
    // Both letter cases stand for 35 in base 36, so "zZ" is 35 * 36 + 35 = 1295, negated by the
    // separate sign argument.
    EXPECT_EQ(mpz_set_from_str(&v.z, "zZ", 2, true, 36), 2u);
    EXPECT_EQ(to_str(&v.z, 10), "-1295");
    // With no characters to read the result is zero, even though a minus was requested and v held
    // -1295 just before. Both the requested and the old sign have to be dropped.
    EXPECT_EQ(mpz_set_from_str(&v.z, "", 0, true, 10), 0u);
    EXPECT_FALSE(v.z.neg);  // zero is never negative
}

// Checks the borders of the signed 32-bit range. It is not symmetric: magnitude 80000000 fits only
// with a minus, as INT32_MIN. The value ffffffff must be refused instead of being read as the bit
// pattern of -1, and 100000000 must be refused although its low 32 bits are all zero.
TEST(Mpz, MachineWordConversions) {
    struct { const char *hex; bool fits; px_int_t v; } t[] = {
        {"7fffffff", true, 0x7fffffff}, {"-7fffffff", true, -0x7fffffff}, {"80000000", false, 0},
        {"-80000000", true, INT32_MIN}, {"-80000001", false, 0}, {"0", true, 0}, {"-40000000", true, -0x40000000},
        {"ffffffff", false, 0}, {"100000000", false, 0},
    };
    for (auto &c : t) {
        Z z(c.hex);
        // This value matches no expected result in the table, so a conversion that reports success
        // without storing anything is caught by the comparison below.
        px_int_t v = 12345;
        EXPECT_EQ(mpz_as_int_checked(&z.z, &v), c.fits) << c.hex;
        // The stored value is compared only after success. When the number does not fit, this test
        // makes no demand on what the output variable holds.
        if (c.fits) {
            EXPECT_EQ(v, c.v);
        }
    }
    Z big("123456789abcdef");
    // Unlike the checked conversion, this one keeps the low 32 bits of a number of any size:
    // 0123456789abcdef ends in 89abcdef.
    EXPECT_EQ(mpz_low_word(&big.z), 0x89abcdefu);
    Z nbig("-123456789abcdef");
    // A negative number gives the low bits of its two's complement form, which is 0 minus the low
    // word of the magnitude. In 32 bits that is 76543211. The subtraction is done unsigned so that
    // it wraps by definition.
    EXPECT_EQ(mpz_low_word(&nbig.z), (px_uint_t)0 - 0x89abcdefu);
    // The number has fifteen hexadecimal digits and the first is 1, which needs a single bit, so
    // the length is 14 * 4 + 1 = 57.
    EXPECT_EQ(mpz_bit_length(&big.z), 57u);
    Z z0;
    // Zero has no highest set bit, so its length is defined as 0. Code that looked at a top digit
    // here would find none.
    EXPECT_EQ(mpz_bit_length(&z0.z), 0u);
}

// Covers both directions: a float becomes an exact integer with its fraction cut off, and an
// integer becomes a double, or a double with a separate exponent when two huge values are to be
// divided.
TEST(Mpz, FloatConversions) {
    Z a, b;
    // This is 2 to the 32, which a float holds exactly. It is one past the largest 32-bit digit,
    // so the result needs another digit at either digit width.
    mpz_set_from_float(&a.z, 4294967296.0f);
    EXPECT_EQ(to_str(&a.z, 10), "4294967296");
    // A float has 24 significant bits, so the literal is the float nearest to -1e30. The expected
    // text is the exact value of that float, which is why it does not end in zeros all the way.
    mpz_set_from_float(&a.z, -1e30f);
    EXPECT_EQ(to_str(&a.z, 10), "-1000000015047466219876688855040");
    // A magnitude below one must give plain zero. The variable still held a large negative number,
    // so old digits or an old sign would be visible in the text.
    mpz_set_from_float(&a.z, 0.75f);
    EXPECT_EQ(to_str(&a.z, 10), "0");
    // The fraction is cut toward zero, giving -123. This differs from the right shift and from
    // integer division, which round down and would lead to -124.
    mpz_set_from_float(&a.z, -123.9f);
    EXPECT_EQ(to_str(&a.z, 10), "-123");
    // 10**40 and 10**39: each beyond the float range, their quotient is not
    from_hex(&a.z, "1d6329f1c35ca4bfabb9f5610000000000");
    from_hex(&b.z, "2f050fe938943acc45f65568000000000");
    int ea, eb;
    // Each number comes back as a double with its own binary exponent, so neither has to fit a
    // float on its own.
    double ma = mpz_as_scaled_double(&a.z, &ea), mb = mpz_as_scaled_double(&b.z, &eb);
    // Dividing the scaled parts and then applying the difference of the exponents gives the
    // quotient without forming either full value. The comparison allows for float rounding, since
    // both parts were already rounded.
    EXPECT_FLOAT_EQ((float)std::ldexp(ma / mb, ea - eb), 10.0f);
    // The largest float is about 3.4e38, so 10 to the 40 narrowed to float becomes infinity. That
    // is the result the scaled route above avoids.
    EXPECT_TRUE(std::isinf((float)mpz_as_double(&a.z)));
    from_hex(&a.z, "-1000000");
    // The value is -(2 to the 24), which a double holds exactly, so strict equality is right here.
    // The minus must be applied to the result as well.
    EXPECT_EQ(mpz_as_double(&a.z), -16777216.0);
}

// Reads and writes raw bytes in both orders. The flag is true for big-endian and false for
// little-endian, and the writer fills the whole width it is given.
TEST(Mpz, BytesRoundTrip) {
    Z v;
    // The order decides the value here: read as little-endian these bytes are 1, while as
    // big-endian they would be 256.
    const byte le[] = {0x01, 0x00};
    mpz_set_from_bytes(&v.z, false, 2, le);
    EXPECT_EQ(to_str(&v.z, 10), "1");
    // Five bytes hold 2 to the 32, which crosses both the 16-bit and the 32-bit digit boundary
    // while the bytes are gathered.
    const byte be[] = {0x01, 0, 0, 0, 0};
    mpz_set_from_bytes(&v.z, true, 5, be);
    EXPECT_EQ(to_str(&v.z, 10), "4294967296");
    byte out[6];
    // The output is one byte wider than the value needs. In little-endian order the set byte lands
    // at index 4 and the spare high byte at index 5 must be written as 0.
    mpz_as_bytes(&v.z, false, 6, out);
    const byte exp_le[] = {0, 0, 0, 0, 1, 0};
    EXPECT_EQ(memcmp(out, exp_le, 6), 0);
    from_hex(&v.z, "-100000000");
    // A negative number is written in two's complement and extended with ff bytes up to the width.
    // In six bytes -(2 to the 32) is 2 to the 48 minus 2 to the 32, or ff ff 00 00 00 00 in
    // big-endian order.
    mpz_as_bytes(&v.z, true, 6, out);
    const byte exp_neg[] = {0xff, 0xff, 0xff, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(out, exp_neg + 1, 5), 0);
    EXPECT_EQ(out[0], 0xff);
}

// Inverting follows the rule that not x equals -x - 1, so applying it again returns the original
// number. Rows are included in both directions for 0 and -1 and for ffff and -10000.
TEST(Mpz, NotAndNegate) {
    // Going from ffff to -10000 makes the magnitude longer, because adding 1 carries out of the
    // sixteenth bit, and the reverse makes it shorter. With 16-bit digits this changes the number
    // of digits, so both growth and trimming are needed.
    struct { const char *a, *inv; } t[] = {{"0", "-1"}, {"-1", "0"}, {"ffff", "-10000"}, {"-10000", "ffff"}, {"123456789", "-12345678a"}};
    for (auto &c : t) {
        Z a(c.a), r;
        mpz_not_inpl(&r.z, &a.z);
        EXPECT_EQ(to_str(&r.z, 16), c.inv) << c.a;
        // The in-place run comes second because it replaces a. Starting from 0, it has to produce
        // a digit in a number that had none.
        mpz_not_inpl(&a.z, &a.z);
        EXPECT_EQ(to_str(&a.z, 16), c.inv) << c.a;
    }
    Z z0, r;
    // Flipping the sign flag without looking at the value would create a negative zero, which
    // would break the rule that zero carries no sign.
    mpz_neg_inpl(&r.z, &z0.z);
    EXPECT_FALSE(r.z.neg);
}

// Multiplies a by b in place while allowing 0, 1, 2 and then 3 allocations. Each run that fails
// must leave a exactly as it was, so the next run can start from the same operands. The loop ends
// at the first run that completes.
TEST(Mpz, FailedAllocationLeavesOperandsIntact) {
    // keep is a separate copy of the starting value of a. It is parsed before the budget is set,
    // so building it cannot be what fails.
    Z a("123456789abcdef0123456789abcdef"), b("fedcba9876543210fedcba"), keep("123456789abcdef0123456789abcdef");
    // static: its value must survive the jump back into this frame
    static int n;
    for (n = 0; n < 4; ++n) {
        g_allocs_left = n;
        // The buffer is armed again in each round, before the multiplication. The direct return of
        // 0 runs the product, and a failed allocation returns here a second time with a non-zero
        // value and skips the block.
        if (setjmp(g_jmp) == 0) {
            mpz_mul_inpl(&a.z, &a.z, &b.z);
            // The limit is lifted before leaving the loop, because building the expected product
            // below allocates as well.
            g_allocs_left = -1;
            break;
        }
        // Reached only after a jump, when the budget stands at 0. It must be lifted before any
        // further work, or the next allocation would jump back into this loop again.
        g_allocs_left = -1;
        // A destination that is also an operand may be replaced only once the complete result
        // exists. Writing part of the product into a before the last allocation would show here as
        // a difference.
        EXPECT_EQ(mpz_cmp(&a.z, &keep.z), 0);
    }
    g_allocs_left = -1;
    // The loop leaves n at 4 only if no round succeeded, so this line proves that a product was
    // really computed. Without it, a multiplication that failed every time would be noticed only
    // by the final comparison.
    EXPECT_LT(n, 4);
    Z product("121fa00ad77d742247acc9092d96431125c788fe5618ceeef03a6");
    EXPECT_EQ(mpz_cmp(&a.z, &product.z), 0);
}

// A number built on caller storage has to keep that storage. A small value is placed in the two
// digits, then a value that is too large is assigned, which must end in the fatal jump and leave
// the digit pointer alone.
TEST(Mpz, FixedDigitsAreNeverReallocated) {
    // The digits live on the stack and belong to this test. That is why z is a bare mpz_t and not
    // a Z: its destructor would try to release a number that does not own its digits.
    mpz_dig_t dig[2];
    mpz_t z;
    // The magnitude 7fffffff has 31 bits, so it takes one 32-bit digit or both of the 16-bit ones.
    // It therefore fits the array at either width.
    mpz_init_fixed_from_int(&z, dig, 2, -0x7fffffff);
    EXPECT_EQ(z.dig, dig);
    EXPECT_EQ(to_str(&z, 16), "-7fffffff");
    Z big("1000000000000000000");  // three digits of either width
    // Holds 0 on the direct call and the longjmp code after a jump. If the assignment below
    // returned normally, the 0 would remain and the comparison with JUMP_FATAL would fail.
    int jumped = setjmp(g_jmp);
    if (jumped == 0) {
        // The value is 2 to the 72, which needs 73 bits. Two digits offer 64 bits at most, so the
        // copy cannot fit whichever digit width is compiled in.
        mpz_set(&z, &big.z);
    }
    EXPECT_EQ(jumped, JUMP_FATAL);
    // Pointing z at a new block before the fatal check would be wrong even if the jump followed,
    // so the pointer is compared again after the jump.
    EXPECT_EQ(z.dig, dig);
}

// Operands of many lengths and shapes for the checks below: random digits,
// all ones, a single top bit, and a top digit of ones over random digits
// (the shape that makes a quotient-digit estimate too large).
static void fill(mpz_t *z, size_t n, int shape, uint32_t *seed) {
    // Room for n digits has to exist before the loop writes to z->dig directly. n must be at least
    // 1, because the code below uses index n - 1 and would wrap around for 0.
    mpz_need_dig(z, n);
    for (size_t i = 0; i < n; ++i) {
        *seed = *seed * 1103515245u + 12345u;
        // Rotates the generator state right by 7 bits. The low bits of such a generator repeat
        // after very few steps, and with 16-bit digits the cast keeps just the low part, so the
        // rotation brings better mixed bits down into it. The state moves on for every digit, in
        // every shape.
        mpz_dig_t r = (mpz_dig_t)(*seed >> 7 | (uint32_t)*seed << 25);
        // Shape 1 sets all bits, shape 2 clears every digit, and shapes 0 and 3 take the random
        // digit. The top digit is then adjusted below for shapes 2 and 3.
        z->dig[i] = shape == 1 ? (mpz_dig_t)MPZ_DIG_MASK : shape == 2 ? 0 : r;
    }
    if (shape == 2) {
        // With all other digits zero, this makes the number an exact power of the digit base. For
        // n = 3 and 16-bit digits it is 100000000 in hexadecimal.
        z->dig[n - 1] = 1;
    }
    if (shape == 3) {
        z->dig[n - 1] = (mpz_dig_t)MPZ_DIG_MASK;
    }
    // A number must not have a zero digit at the top, and a random digit can be zero. Setting the
    // lowest bit rules that out, so len is exact. In shapes 1, 2 and 3 the bit is already set.
    z->dig[n - 1] |= 1;
    z->len = n;
    // The sign is always cleared, so a caller that wants a negative operand has to set neg after
    // this call.
    z->neg = 0;
}

// Compares the public multiplication with the plain digit-by-digit routine on the same operands.
// Six lengths on each side and four shapes make 144 products, and the fixed seed gives the same
// operands on each run.
TEST(Mpz, SplitMultiplicationMatchesSchoolbook) {
    uint32_t seed = 99;
    // The lengths sit one below, on and one above the threshold, and then well beyond it. At five
    // times the threshold, half of an operand is still longer than the threshold, so a method that
    // splits operands can meet it again. The odd extras of 3 and 7 prevent every split from being
    // even.
    const size_t lens[] = {MPZ_KARATSUBA_THRESHOLD - 1, MPZ_KARATSUBA_THRESHOLD, MPZ_KARATSUBA_THRESHOLD + 1,
        2 * MPZ_KARATSUBA_THRESHOLD + 3, 5 * MPZ_KARATSUBA_THRESHOLD, 9 * MPZ_KARATSUBA_THRESHOLD + 7};
    for (size_t la : lens) {
        // Every length meets every other in both orders, so very uneven products are covered too,
        // with the longer operand on the left as well as on the right.
        for (size_t lb : lens) {
            for (int shape = 0; shape < 4; ++shape) {
                Z a, b, r;
                fill(&a.z, la, shape, &seed);
                // The second operand uses the next shape round the cycle, so the two are never
                // alike: random with all ones, all ones with a single bit, single bit with a high
                // top digit, and high top digit with random.
                fill(&b.z, lb, (shape + 1) % 4, &seed);
                mpz_mul_inpl(&r.z, &a.z, &b.z);
                // A product of la and lb digits needs at most la + lb digits. The vector starts
                // filled with zeros and is large enough for the longest case.
                std::vector<mpz_dig_t> ref(la + lb);
                dig_mul_school(ref.data(), a.z.dig, la, b.z.dig, lb);
                // The product may be one digit shorter than la + lb. When the first operand is a
                // single top bit it merely moves the second one up by la - 1 digits, giving la +
                // lb - 1, so the zero at the top has to be trimmed before lengths are compared.
                size_t rlen = dig_norm(ref.data(), la + lb);
                // This check is fatal because the memcmp below reads rlen digits from r. With a
                // different length it could read past the digits that r holds.
                ASSERT_EQ(r.z.len, rlen) << la << " x " << lb << " shape " << shape;
                EXPECT_EQ(memcmp(r.z.dig, ref.data(), rlen * sizeof(mpz_dig_t)), 0)
                    << la << " x " << lb << " shape " << shape;
            }
        }
    }
}

// Checks division without stored answers by multiplying back. Three conditions together fix the
// result: the parts add up to a, the remainder is smaller than the divisor, and it has the
// divisor's sign.
TEST(Mpz, LongDivisionReconstructsTheDividend) {
    // q * b + r == a with 0 <= r < |b| (and floor signs) over lengths and
    // shapes, the quotient from one digit to many
    uint32_t seed = 7;
    // Lengths are counted in digits, so the bit sizes double when the digits are 32 bits wide.
    // Length 1 as a divisor gives the single-digit case, and 90 over 1 gives the longest quotient.
    const size_t lens[] = {1, 2, 3, 5, 17, 40, 90};
    for (size_t la : lens) {
        for (size_t lb : lens) {
            // A shorter dividend gives no quotient digits before rounding, so those pairs would
            // not exercise the digit loop. The table of exact values has rows of that kind.
            if (lb > la) {
                continue;
            }
            // The 16 values encode both operand shapes: the remainder by 4 picks the dividend's
            // and the quotient by 4 the divisor's. Shape 6, for instance, gives a dividend with a
            // single top bit and a divisor of all ones.
            for (int shape = 0; shape < 16; ++shape) {
                Z a, b, q, r, t;
                fill(&a.z, la, shape % 4, &seed);
                fill(&b.z, lb, shape / 4, &seed);
                // The sign bits overlap the dividend's shape bits, so each dividend shape comes
                // with one fixed sign pair: random is + over +, all ones is - over +, a single bit
                // is + over -, and a high top digit is - over -. The signs are set here because
                // fill clears them.
                a.z.neg = (shape & 1) != 0;
                b.z.neg = (shape & 2) != 0;
                mpz_divmod_inpl(&q.z, &r.z, &a.z, &b.z);
                mpz_mul_inpl(&t.z, &q.z, &b.z);
                mpz_add_inpl(&t.z, &t.z, &r.z);
                EXPECT_EQ(mpz_cmp(&t.z, &a.z), 0) << la << " / " << lb << " shape " << shape;
                EXPECT_TRUE(r.z.len == 0 || r.z.neg == b.z.neg) << la << " / " << lb;
                // Compares magnitudes only, digits and lengths without signs. The multiply-back
                // check alone would accept 7 over 2 as 2 with remainder 3, since 2 * 2 + 3 is 7,
                // so the size of the remainder has to be tested separately.
                EXPECT_LT(dig_cmp(r.z.dig, r.z.len, b.z.dig, b.z.len), 0) << la << " / " << lb;
            }
        }
    }
}
