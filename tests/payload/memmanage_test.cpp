// Tests of the guarded allocator: block framing, size rounding, the byte and block counters, and the
// guard checks that memory_free reports through the runtime's assertion hook.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "payload/memmanage.h"
#include "testsupport.h"

namespace {

const char *const kHeadExpression = "*(long*)mem == 0x55AA55AA";
const char *const kTailExpression = "*(long*)(mem + sizeof(long) + 4 + bytes) == 0xAA55AA55";
const char *const kMemmanageFile = "libraries\\payload\\memmanage";

uint32_t read_word(const void *address)
{
    uint32_t word;
    std::memcpy(&word, address, sizeof word);
    return word;
}

void write_word(void *address, uint32_t word)
{
    std::memcpy(address, &word, sizeof word);
}

uint8_t *head_of(void *block)
{
    return static_cast<uint8_t *>(block) - 8;
}

uint8_t *size_word_of(void *block)
{
    return static_cast<uint8_t *>(block) - 4;
}

// Captures guard reports for the tests to inspect, and checks that every test hands back all the
// bytes and blocks it took.
using MemoryTest = testsupport::GuardedMemoryTest;

TEST_F(MemoryTest, BlocksAreFramedRoundedAndZeroFilled)
{
    struct Case
    {
        uint32_t count;
        uint32_t rounded;
    };
    const Case cases[] = {{0, 0}, {1, 4}, {3, 4}, {4, 4}, {5, 8}, {8, 8}, {13, 16}, {1000, 1000}, {1001, 1004}};

    for (const Case &c : cases) {
        SCOPED_TRACE("count " + std::to_string(c.count));
        const uint32_t bytes_before = memory_allocated();
        const uint32_t blocks_before = memory_block_count();

        void *block = memory_allocate(c.count);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(memory_allocated(), bytes_before + c.rounded + MEMORY_BLOCK_OVERHEAD);
        EXPECT_EQ(memory_block_count(), blocks_before + 1);

        EXPECT_EQ(read_word(head_of(block)), MEMORY_HEAD_GUARD);
        EXPECT_EQ(read_word(size_word_of(block)), c.rounded);
        EXPECT_EQ(read_word(static_cast<uint8_t *>(block) + c.rounded), MEMORY_TAIL_GUARD);
        const auto *bytes = static_cast<const uint8_t *>(block);
        EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + c.rounded), std::vector<uint8_t>(c.rounded, 0))
            << "caller's bytes are not zero-filled";

        EXPECT_EQ(memory_free(block), c.rounded);
        EXPECT_EQ(memory_allocated(), bytes_before);
        EXPECT_EQ(memory_block_count(), blocks_before);
    }
    EXPECT_TRUE(reports().empty());
}

TEST_F(MemoryTest, ReusedHeapMemoryIsZeroFilledAgain)
{
    // Dirty a block, release it and take blocks of the same size again: the heap is likely to hand the
    // same memory back, and it must come back cleared.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto *block = static_cast<uint8_t *>(memory_allocate(64));
        ASSERT_NE(block, nullptr);
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(block[i], 0) << "byte " << i;
        std::memset(block, 0xCD, 64);
        EXPECT_EQ(memory_free(block), 64u);
    }
    EXPECT_TRUE(reports().empty());
}

TEST_F(MemoryTest, CountersFollowBlocksReleasedInAnyOrder)
{
    void *a = memory_allocate(5);  // 8 + 12
    void *b = memory_allocate(0);  // 0 + 12
    void *c = memory_allocate(17); // 20 + 12
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(memory_allocated(), bytes_at_start_ + 20 + 12 + 32);
    EXPECT_EQ(memory_block_count(), blocks_at_start_ + 3);

    EXPECT_EQ(memory_free(b), 0u);
    EXPECT_EQ(memory_allocated(), bytes_at_start_ + 20 + 32);
    EXPECT_EQ(memory_block_count(), blocks_at_start_ + 2);

    EXPECT_EQ(memory_free(c), 20u);
    EXPECT_EQ(memory_allocated(), bytes_at_start_ + 20);
    EXPECT_EQ(memory_block_count(), blocks_at_start_ + 1);

    EXPECT_EQ(memory_free(a), 8u);
    EXPECT_TRUE(reports().empty());
}

TEST_F(MemoryTest, FreeOfNoneChangesNothing)
{
    EXPECT_EQ(memory_free(nullptr), 0u);
    EXPECT_EQ(memory_allocated(), bytes_at_start_);
    EXPECT_EQ(memory_block_count(), blocks_at_start_);
    EXPECT_TRUE(reports().empty());
}

TEST_F(MemoryTest, CountsTooLargeToFrameGiveNone)
{
    // Rounding or adding the 12 bytes of framing would wrap these counts around 2^32 into a tiny
    // heap request; the allocator must refuse them instead of handing out a block that is too small.
    const uint32_t counts[] = {0xFFFFFFFFu, 0xFFFFFFFDu, 0xFFFFFFFCu, 0xFFFFFFF5u, 0xFFFFFFF4u};
    for (uint32_t count : counts) {
        SCOPED_TRACE("count " + std::to_string(count));
        void *block = memory_allocate(count);
        EXPECT_EQ(block, nullptr);
        if (block != nullptr)
            memory_free(block);
        EXPECT_EQ(memory_allocated(), bytes_at_start_);
        EXPECT_EQ(memory_block_count(), blocks_at_start_);
    }
    EXPECT_TRUE(reports().empty());
}

TEST_F(MemoryTest, WritingIntoRoundingSlackIsNotReported)
{
    // A request of 5 bytes gets 8; the three extra bytes belong to the caller.
    auto *block = static_cast<uint8_t *>(memory_allocate(5));
    ASSERT_NE(block, nullptr);
    std::memset(block, 0xFF, 8);
    EXPECT_EQ(memory_free(block), 8u);
    EXPECT_TRUE(reports().empty());
}

TEST_F(MemoryTest, OverrunPastTheEndIsReportedAndTheBlockStillReleased)
{
    struct Case
    {
        uint32_t count;
        uint32_t overrun_offset; // a byte of the tail guard
    };
    const Case cases[] = {{5, 8}, {8, 8}, {8, 11}, {0, 0}, {100, 101}};

    for (const Case &c : cases) {
        SCOPED_TRACE("count " + std::to_string(c.count) + ", byte " + std::to_string(c.overrun_offset));
        reports().clear();
        auto *block = static_cast<uint8_t *>(memory_allocate(c.count));
        ASSERT_NE(block, nullptr);
        const uint32_t rounded = read_word(size_word_of(block));
        block[c.overrun_offset] ^= 0xFF;

        EXPECT_EQ(memory_free(block), rounded);
        ASSERT_EQ(reports().size(), 1u);
        EXPECT_EQ(reports()[0].expression, kTailExpression);
        EXPECT_EQ(reports()[0].file, kMemmanageFile);
        EXPECT_EQ(reports()[0].line, 47);
        EXPECT_EQ(memory_allocated(), bytes_at_start_);
        EXPECT_EQ(memory_block_count(), blocks_at_start_);
    }
}

TEST_F(MemoryTest, BrokenHeadIsReportedAndTheBlockKept)
{
    // With the head broken the size word cannot be trusted either, so the allocator must neither look
    // for the tail nor hand the block back; it is kept and the caller can still repair it.
    struct Case
    {
        const char *name;
        bool break_tail_too;
    };
    const Case cases[] = {{"head only", false}, {"head and tail", true}};

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reports().clear();
        auto *block = static_cast<uint8_t *>(memory_allocate(16));
        ASSERT_NE(block, nullptr);
        const uint32_t bytes_before = memory_allocated();
        const uint32_t blocks_before = memory_block_count();

        write_word(head_of(block), 0x12345678u);
        if (c.break_tail_too)
            write_word(block + 16, 0);

        EXPECT_EQ(memory_free(block), 0u);
        ASSERT_EQ(reports().size(), 1u) << "only the head is to be reported";
        EXPECT_EQ(reports()[0].expression, kHeadExpression);
        EXPECT_EQ(reports()[0].file, kMemmanageFile);
        EXPECT_EQ(reports()[0].line, 46);
        EXPECT_EQ(memory_allocated(), bytes_before);
        ASSERT_EQ(memory_block_count(), blocks_before) << "the block was released; it cannot be repaired";

        // Repair the frame and release the block properly.
        write_word(head_of(block), MEMORY_HEAD_GUARD);
        write_word(block + 16, MEMORY_TAIL_GUARD);
        reports().clear();
        EXPECT_EQ(memory_free(block), 16u);
        EXPECT_TRUE(reports().empty());
    }
}

} // namespace
