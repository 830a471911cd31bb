/*
 * Tests the zero-filled one- and two-dimensional allocation helpers, both on the default allocator
 * (a nullptr or omitted argument) and through a custom varnel::Allocator. CountingAllocator
 * records each request's size and the number of live blocks, and can fail one chosen call. With it
 * the tests check that each block is sized as expected and that a failed two-dimensional
 * allocation gives back what it already got. They also check that sizes whose byte count would
 * wrap, and zero dimensions, are refused.
 */
#include "VNL/Alloc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

// Counts what it hands out and fails the allocation numbered failAt (0-based).
class CountingAllocator : public varnel::Allocator {
public:
    // With failAt at -1 the call counter never matches, so by default no allocation fails.
    explicit CountingAllocator(int failAt = -1) : m_failAt(failAt) {}
    void* allocate(size_t bytes) override
    {
        // The counter is compared before it is incremented, so failAt 0 fails the first call and 1
        // the second. A failed call still counts in m_calls but not in m_live or m_sizes.
        if (m_calls++ == m_failAt)
            return nullptr;
        ++m_live;
        m_sizes.push_back(bytes);
        return std::malloc(bytes);
    }
    // Always reports failure.
    void* reallocate(void*, size_t) override { return nullptr; }
    void free(void* pointer) override
    {
        --m_live;
        std::free(pointer);
    }

    int m_failAt;
    int m_calls = 0;
    int m_live = 0;
    std::vector<size_t> m_sizes;
};

}  // namespace

TEST(Alloc, OneDimensionalFallbackIsZeroed)
{
    float* samples = varnel::alloc_1d<float>(1000, nullptr);
    ASSERT_NE(samples, nullptr);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(samples[i], 0.0f);
    varnel::defaultFree(samples);

    uint8_t* bytes = varnel::alloc_1d<uint8_t>(3);
    ASSERT_NE(bytes, nullptr);
    bytes = static_cast<uint8_t*>(varnel::defaultRealloc(bytes, 4096));
    ASSERT_NE(bytes, nullptr);
    bytes[4095] = 1;
    varnel::defaultFree(bytes);
}

TEST(Alloc, OneDimensionalThroughAllocator)
{
    CountingAllocator allocator;
    double* values = varnel::alloc_1d<double>(5, &allocator);
    ASSERT_NE(values, nullptr);
    // Exactly one request of 5 * sizeof(double) bytes, which is 40 where double is 8 bytes.
    EXPECT_EQ(allocator.m_sizes, std::vector<size_t>{5 * sizeof(double)});
    allocator.free(values);
    EXPECT_EQ(allocator.m_live, 0);

    CountingAllocator failing(0);
    EXPECT_EQ(varnel::alloc_1d<float>(5, &failing), nullptr);
}

TEST(Alloc, TwoDimensionalRowsShareOneBlock)
{
    float** channels = varnel::alloc_2d<float>(3, 7, nullptr);
    ASSERT_NE(channels, nullptr);
    for (size_t row = 0; row < 3; ++row) {
        // Row pointers step by the row length of 7 floats through one contiguous block, so row 2
        // starts 14 floats past row 0.
        EXPECT_EQ(channels[row], channels[0] + row * 7);
        for (size_t i = 0; i < 7; ++i)
            EXPECT_EQ(channels[row][i], 0.0f);
    }
    channels[2][6] = 1.0f;  // last element is inside the block
    // Freeing takes two calls: first the shared data block through row 0, then the pointer table.
    varnel::defaultFree(channels[0]);
    varnel::defaultFree(channels);

    float** mono = varnel::alloc_2d<float>(1, 4);
    ASSERT_NE(mono, nullptr);
    mono[0][3] = 2.0f;
    varnel::defaultFree(mono[0]);
    varnel::defaultFree(mono);
}

TEST(Alloc, TwoDimensionalFailuresKeepNothing)
{
    CountingAllocator blockFails(1);
    EXPECT_EQ(varnel::alloc_2d<float>(2, 8, &blockFails), nullptr);
    // Call 0 (the table) succeeds and call 1 (the data block) fails. That makes two calls, and the
    // table freed again leaves no live block.
    EXPECT_EQ(blockFails.m_calls, 2);
    EXPECT_EQ(blockFails.m_live, 0);  // the table was released again

    CountingAllocator tableFails(0);
    EXPECT_EQ(varnel::alloc_2d<float>(2, 8, &tableFails), nullptr);
    EXPECT_EQ(tableFails.m_calls, 1);

    CountingAllocator ok;
    float** rows = varnel::alloc_2d<float>(2, 8, &ok);
    ASSERT_NE(rows, nullptr);
    // The table comes first with 2 row pointers, then one block of 2 * 8 = 16 floats.
    EXPECT_EQ(ok.m_sizes, (std::vector<size_t>{2 * sizeof(float*), 16 * sizeof(float)}));
    ok.free(rows[0]);
    ok.free(rows);
    EXPECT_EQ(ok.m_live, 0);

    // Sizes whose byte count would wrap are refused.
    EXPECT_EQ(varnel::alloc_1d<float>(SIZE_MAX / 2), nullptr);
    // The product of the two dimensions already exceeds SIZE_MAX, before it is multiplied by
    // sizeof(float).
    EXPECT_EQ(varnel::alloc_2d<float>(SIZE_MAX / 16, SIZE_MAX / 16), nullptr);
}

TEST(AllocDeathTest, ZeroDimensionIsAProgrammingError)
{
    // In debug builds a zero dimension trips an assertion whose message contains the quoted
    // expression.
    EXPECT_DEBUG_DEATH(varnel::alloc_1d<float>(0), "dim");
    EXPECT_DEBUG_DEATH(varnel::alloc_2d<float>(0, 4), "dim_1 && dim_2");
    EXPECT_DEBUG_DEATH(varnel::alloc_2d<float>(4, 0), "dim_1 && dim_2");
#ifdef NDEBUG
    // With assertions compiled out, a zero dimension yields nullptr instead.
    EXPECT_EQ(varnel::alloc_1d<float>(0), nullptr);
    EXPECT_EQ(varnel::alloc_2d<float>(4, 0), nullptr);
#endif
}
