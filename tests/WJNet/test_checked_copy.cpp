// Checked copies: results, what is left in the destination and the printed
// line, for each way a copy can be refused.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "HttpAPI/Net/src/io/checked_copy.h"

namespace {

// The copies work in a 64-byte arena of 'x'; a source text sits at its start
// and destinations lie at kDest unless a case overlaps them.
const std::size_t kArena = 64;
// Placing destinations at kDest leaves 32 bytes below them, so overlap cases can put a source at
// kDest - 4 or kDest + 2 inside the arena. The 32 bytes from kDest to the arena's end are exactly
// what dest_after describes.
const std::size_t kDest = 32;

// Each row holds a lambda doing one copy, the return value it must give, the exact text it must
// print (empty on success) and the expected 32 bytes at kDest.
struct Case {
    const char* name;
    // The lambda receives the arena's start. Rows that pass a null destination ignore it, so their
    // expected bytes stay all 'x'.
    std::function<int(char* arena)> copy;
    int result;
    const char* printed;
    std::string dest_after;  // the 32 bytes at kDest afterwards
};

// Expected destinations are built from these: 'x' marks bytes the copy must leave alone, and '\0'
// marks bytes a refused copy clears.
std::string xs(std::size_t n) { return std::string(n, 'x'); }
std::string zeros(std::size_t n) { return std::string(n, '\0'); }

TEST(CheckedCopy, ResultsDestinationsAndPrintedLines)
{
    // The strcpy_s lambdas capture these by reference, which holds because the loop runs inside
    // this test body.
    const std::string s30(30, 'a'), s31(31, 'a');
    const Case cases[] = {
        {"memcpy_s copies", [](char* a) { return wj::memcpy_s(a + kDest, 8, "abcd", 4); }, 0, "", "abcd" + xs(28)},
        {"memcpy_s size 0", [](char* a) { return wj::memcpy_s(a + kDest, 0, "abcd", 4); }, 34,
         "memcpy_s invalid dest buffer size\n", xs(32)},
        {"memcpy_s size above 0x7fffffff", [](char* a) { return wj::memcpy_s(a + kDest, 0x80000000u, "ab", 2); }, 34,
         "memcpy_s invalid dest buffer size\n", xs(32)},
        {"memcpy_s null destination", [](char*) { return wj::memcpy_s(nullptr, 8, "ab", 2); }, 22,
         "memcpy_s invalid argument\n", xs(32)},
        {"memcpy_s null source", [](char* a) { return wj::memcpy_s(a + kDest, 8, nullptr, 2); }, 150,
         "memcpy_s invalid argument\n", zeros(8) + xs(24)},
        {"memcpy_s source longer than destination", [](char* a) { return wj::memcpy_s(a + kDest, 8, "0123456789", 9); },
         162, "memcpy_s invalid dest buffer size\n", zeros(8) + xs(24)},
        {"memcpy_s same address", [](char* a) { return wj::memcpy_s(a + kDest, 8, a + kDest, 8); }, 0, "", xs(32)},
        {"memcpy_s overlap", [](char* a) { return wj::memcpy_s(a + kDest, 16, a + kDest - 4, 8); }, 182,
         "memcpy_s buffer overlap\n", zeros(16) + xs(16)},
        {"memmove_s overlap moves",
         [](char* a) {
             // Before the move the bytes are "abcdefgh". Moving the first 6 bytes two places up
             // gives "ab" followed by "abcdef", so the overlapping source is read as it was before
             // the move.
             std::memcpy(a + kDest, "abcdefgh", 8);
             return wj::memmove_s(a + kDest + 2, 16, a + kDest, 6);
         },
         0, "", "ababcdef" + xs(24)},
        {"memmove_s source longer than destination", [](char* a) { return wj::memmove_s(a + kDest, 4, "abcdef", 6); },
         162, "memmove_s invalid dest buffer size\n", zeros(4) + xs(28)},
        {"memmove_s null source", [](char* a) { return wj::memmove_s(a + kDest, 4, nullptr, 1); }, 150,
         "memmove_s invalid argument\n", zeros(4) + xs(28)},
        {"strcpy_s 30 characters in 31 bytes", [&](char* a) { return wj::strcpy_s(a + kDest, 31, s30.c_str()); }, 0, "",
         s30 + zeros(1) + xs(1)},
        {"strcpy_s 31 characters in 31 bytes", [&](char* a) { return wj::strcpy_s(a + kDest, 31, s31.c_str()); }, 162,
         "strcpy_s invalid dest buffer size\n", zeros(1) + s31.substr(1) + xs(1)},
        {"strcpy_s null destination", [](char*) { return wj::strcpy_s(nullptr, 8, "ab"); }, 22,
         "strcpy_s invalid argument\n", xs(32)},
        {"strcpy_s null source", [](char* a) { return wj::strcpy_s(a + kDest, 8, nullptr); }, 150,
         "strcpy_s invalid argument\n", zeros(1) + xs(31)},
        {"strcpy_s size 0 writes nothing", [](char* a) { return wj::strcpy_s(a + kDest, 0, nullptr); }, 34,
         "strcpy_s invalid dest buffer size\n", xs(32)},
        {"strcpy_s source below the destination",
         [](char* a) {
             // Nine bytes include the terminator, so the source string runs from kDest - 4 into
             // the destination. The expected "\0bcd\0" is what remains after "abcd" overwrote
             // "efgh" and only the first byte was then cleared; the old terminator at kDest + 4 is
             // kept.
             std::memcpy(a + kDest - 4, "abcdefgh", 9);
             return wj::strcpy_s(a + kDest, 16, a + kDest - 4);
         },
         182, "strcpy_s buffer overlap\n", zeros(1) + "bcd" + zeros(1) + xs(27)},
        {"strcpy_s destination below the source",
         [](char* a) {
             // Here the source starts two bytes above the destination. The expected bytes show 'a'
             // and 'b' written before the refusal, then the first byte cleared, with the source
             // string itself intact.
             std::memcpy(a + kDest + 2, "abcdefgh", 9);
             return wj::strcpy_s(a + kDest, 16, a + kDest + 2);
         },
         182, "strcpy_s buffer overlap\n", zeros(1) + "b" + "abcdefgh" + zeros(1) + xs(21)},
    };
    // Each row gets a fresh arena of 'x', so no row depends on what an earlier one wrote.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char arena[kArena];
        std::memset(arena, 'x', sizeof(arena));
        // Stdout is captured around the copy alone, so a successful row must print nothing at all.
        testing::internal::CaptureStdout();
        const int result = c.copy(arena);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(printed, c.printed);
        // Only the bytes from kDest are checked; source bytes placed below kDest are not compared.
        EXPECT_EQ(std::string(arena + kDest, 32), c.dest_after);
    }
}

}  // namespace
