// Byte buffers: capacity classes, compaction before growth, growth beyond
// the classes, index resets, refusals, moves, and the fatal index checks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "HttpAPI/Net/src/io/buffer.h"
#include "HttpAPI/Net/src/io/buffer_pool.h"

namespace {

// Makes reproducible bytes, i * 7 + 3 cut to 8 bits: 3, 10, 17 and so on.
std::vector<std::uint8_t> pattern(std::size_t n)
{
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return bytes;
}

TEST(Buffer, FirstReserveTakesTheCapacityClassOfTheRequest)
{
    struct Case {
        std::size_t ask, capacity;
    };
    // The classes are not a regular series: no 768, 1536 or 6144.
    const Case cases[] = {
        {0, 128},          {1, 128},           {128, 128},         {129, 192},         {385, 512},
        {513, 1024},       {600, 1024},        {2049, 3072},       {4097, 8192},       {8193, 12288},
        {786433, 1048576}, {1048576, 1048576}, {1048577, 1048577}, {2000000, 2000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ask);
        // A fresh buffer in each case, so reserve takes its first storage. reserve returns 0 on
        // success. Even a request of 0 takes 128 bytes, and above 1 MiB the capacity is exactly
        // what was asked.
        wj::buffer b;
        ASSERT_EQ(b.reserve(c.ask), 0);
        EXPECT_NE(b.data(), nullptr);
        EXPECT_EQ(b.capacity(), c.capacity);
        EXPECT_EQ(b.read_index(), 0u);
        EXPECT_EQ(b.write_index(), 0u);
    }
}

// After 120 bytes, capacity is 128; reading 100 leaves 20 unread bytes at offsets 100 to 119.
// Asking for 90 needs 110 bytes, which fits in 128, so the unread bytes move to the front of the
// same storage. Asking for 120 needs 140, so the buffer grows to the 192 class in new storage.
TEST(Buffer, CompactsWhenMovingTheUnreadBytesMakesRoomElseGrows)
{
    const std::vector<std::uint8_t> bytes = pattern(120);
    struct Case {
        std::size_t ask, capacity;
        bool same_storage;
    };
    const Case cases[] = {{90, 128, true}, {120, 192, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ask);
        wj::buffer b;
        ASSERT_EQ(b.append(bytes.data(), bytes.size()), 0);
        ASSERT_EQ(b.capacity(), 128u);
        ASSERT_EQ(b.update_read_index(100), 0);
        const std::uint8_t* before = b.data();
        ASSERT_EQ(b.reserve(c.ask), 0);
        EXPECT_EQ(b.capacity(), c.capacity);
        EXPECT_EQ(b.data() == before, c.same_storage);
        EXPECT_EQ(b.read_index(), 0u);
        EXPECT_EQ(b.write_index(), 20u);
        EXPECT_EQ(std::memcmp(b.data(), bytes.data() + 100, 20), 0);
        EXPECT_GE(b.free_space(), c.ask);
    }
}

// A million bytes take the 1 MiB class. After 1000 are read, the 1099000 bytes needed exceed
// 1048576, so capacity becomes exactly that need, with the unread bytes kept.
TEST(Buffer, GrowsToTheExactNeedBeyondOneMiB)
{
    const std::vector<std::uint8_t> bytes = pattern(1000000);
    wj::buffer b;
    ASSERT_EQ(b.append(bytes.data(), bytes.size()), 0);
    EXPECT_EQ(b.capacity(), 1048576u);
    ASSERT_EQ(b.update_read_index(1000), 0);
    ASSERT_EQ(b.reserve(100000), 0);  // 999000 unread + 100000
    EXPECT_EQ(b.capacity(), 1099000u);
    EXPECT_EQ(b.readable(), 999000u);
    EXPECT_EQ(std::memcmp(b.read_ptr(), bytes.data() + 1000, 999000), 0);

    // An empty buffer with storage grows without copying.
    wj::buffer empty;
    ASSERT_EQ(empty.reserve(0), 0);
    // 300 falls in the 384 class, and the write index stays 0 because nothing has been written
    // yet.
    ASSERT_EQ(empty.reserve(300), 0);
    EXPECT_EQ(empty.capacity(), 384u);
    EXPECT_EQ(empty.write_index(), 0u);
}

TEST(Buffer, ConsumingTheLastUnreadByteStartsOverAtTheFront)
{
    wj::buffer b;
    ASSERT_EQ(b.append("0123456789", 10), 0);
    ASSERT_EQ(b.update_read_index(4), 0);
    EXPECT_EQ(b.read_index(), 4u);
    // Reaching the write index resets both indices to 0, so the next append lands at data().
    ASSERT_EQ(b.update_read_index(6), 0);
    EXPECT_EQ(b.read_index(), 0u);
    EXPECT_EQ(b.write_index(), 0u);
    ASSERT_EQ(b.append("xy", 2), 0);
    EXPECT_EQ(std::memcmp(b.data(), "xy", 2), 0);

    // A direct write into the free tail, then commit.
    ASSERT_EQ(b.reserve(3), 0);
    std::memcpy(b.write_ptr(), "abc", 3);
    ASSERT_EQ(b.commit(3), 0);
    EXPECT_EQ(std::memcmp(b.read_ptr(), "xyabc", 5), 0);
}

TEST(Buffer, NothingToAppendAndImpossibleSizesTakeNoStorage)
{
    wj::buffer b;
    // Null or zero-length appends succeed and take no storage.
    EXPECT_EQ(b.append(nullptr, 5), 0);
    EXPECT_EQ(b.append("x", 0), 0);
    EXPECT_EQ(b.data(), nullptr);
    EXPECT_EQ(b.capacity(), 0u);
    // A refused reserve leaves the buffer without storage.
    EXPECT_EQ(b.reserve(0x40000000), wj::buffer::alloc_error);
    EXPECT_EQ(b.data(), nullptr);

    ASSERT_EQ(b.append("abc", 3), 0);
    // A failed reserve keeps the unread bytes and their storage.
    EXPECT_EQ(b.reserve(SIZE_MAX), wj::buffer::alloc_error);
    EXPECT_EQ(b.readable(), 3u);
    EXPECT_EQ(std::memcmp(b.read_ptr(), "abc", 3), 0);
}

TEST(Buffer, MovesTakeTheStorageAlong)
{
    // Only moves are allowed, so storage has a single owner.
    static_assert(!std::is_copy_constructible<wj::buffer>::value, "never copied");
    static_assert(!std::is_copy_assignable<wj::buffer>::value, "never copied");
    wj::buffer a;
    ASSERT_EQ(a.append("abc", 3), 0);
    a.set_flag(1);
    const std::uint8_t* storage = a.data();
    // The storage pointer, the unread count and the flag all move to b. a is left with no storage
    // and capacity 0.
    wj::buffer b(std::move(a));
    EXPECT_EQ(b.data(), storage);
    EXPECT_EQ(b.readable(), 3u);
    EXPECT_EQ(b.flag(), 1);
    EXPECT_EQ(a.data(), nullptr);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(a.capacity(), 0u);
    wj::buffer c;
    ASSERT_EQ(c.reserve(0), 0);
    c = std::move(b);  // c's own storage goes back to the pool
    EXPECT_EQ(c.data(), storage);
}

TEST(BufferDeathTest, MovingAnIndexPastItsBytesEndsTheProcess)
{
    // Returns each buffer by move, so every death check starts with 10 written bytes in 128 bytes
    // of storage.
    auto filled = [] {
        wj::buffer b;
        b.append("0123456789", 10);
        return b;
    };
    // Reading 11 of 10 written bytes must end the process. The message names the function and a
    // line number.
    EXPECT_DEATH(filled().update_read_index(11), "assert failed: func: \\[update_read_index\\], line \\[[0-9]+\\]");
    // 10 written bytes in 128 leave 118 free, so committing 119 is one too many.
    // update_write_index is checked with the same count.
    EXPECT_DEATH(filled().commit(119), "assert failed: func: \\[commit\\]");
    EXPECT_DEATH(filled().update_write_index(119), "assert failed: func: \\[update_write_index\\]");
}

}  // namespace
