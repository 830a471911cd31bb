#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "VNL/FloatMode.h"

using varnel::DenormalsOff;

namespace {

// Kept out of the compiler's reach so the products are computed at run time, and stored
// to memory so they are computed inside the guard's scope (the compiler keeps memory
// accesses on their side of a mode change, not register arithmetic).
volatile float g_smallNormal = FLT_MIN;
volatile float g_subnormal = FLT_MIN / 8.0f;
volatile double g_smallDouble = DBL_MIN;
volatile float g_result = 0.0f;
volatile double g_resultDouble = 0.0;

float subnormalResult()
{
    g_result = g_smallNormal * 0.25f;
    return g_result;
}
float subnormalInput()
{
    g_result = g_subnormal * 1.0f;
    return g_result;
}
double subnormalDouble()
{
    g_resultDouble = g_smallDouble * 0.25;
    return g_resultDouble;
}

bool controlled()
{
#if defined(__x86_64__) || defined(__aarch64__)
    return true;
#else
    return false;
#endif
}

}  // namespace

TEST(DenormalsOff, FlushesSubnormalsForItsScopeAndRestoresTheModeAfter)
{
    if (!controlled()) {
        GTEST_SKIP() << "no floating-point mode control on this processor";
    }
    ASSERT_FALSE(DenormalsOff::active());
    ASSERT_EQ(std::fpclassify(subnormalResult()), FP_SUBNORMAL);
    {
        const DenormalsOff outer;
        EXPECT_TRUE(DenormalsOff::active());
        EXPECT_EQ(subnormalResult(), 0.0f);
        EXPECT_EQ(subnormalInput(), 0.0f);  // subnormal inputs count as zero
        EXPECT_EQ(subnormalDouble(), 0.0);
        {
            const DenormalsOff inner;
            EXPECT_EQ(subnormalResult(), 0.0f);
        }
        // The inner guard gives back the mode it found, which is still flushing.
        EXPECT_TRUE(DenormalsOff::active());
        EXPECT_EQ(subnormalResult(), 0.0f);
        // Normal numbers are untouched.
        g_result = g_smallNormal * 1.0f;
        EXPECT_EQ(g_result, FLT_MIN);
    }
    EXPECT_FALSE(DenormalsOff::active());
    EXPECT_EQ(std::fpclassify(subnormalResult()), FP_SUBNORMAL);
    EXPECT_EQ(std::fpclassify(subnormalDouble()), FP_SUBNORMAL);
}
