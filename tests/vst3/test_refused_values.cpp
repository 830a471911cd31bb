// The processor's store of values a host refused: the newest per parameter, in the order
// first kept, every parameter at once, and what the host still refuses kept in order.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "RefusedValues.h"

using nuva::vst3::RefusedValues;

namespace {

using Sent = std::vector<std::tuple<int32_t, float, uint64_t>>;

template <size_t Slots>
Sent sendAll(RefusedValues<Slots>& values, bool (*taken)(int32_t) = [](int32_t) { return true; })
{
    Sent sent;
    values.sendEach([&](int32_t index, float value, uint64_t stamp) {
        sent.emplace_back(index, value, stamp);
        return taken(index);
    });
    return sent;
}

TEST(Vst3RefusedValues, NewestPerParameterInTheOrderFirstKept)
{
    RefusedValues<8> values;
    EXPECT_TRUE(values.keep(5, 0.1f, 1));
    EXPECT_TRUE(values.keep(3, 0.2f, 2));
    EXPECT_TRUE(values.keep(5, 0.3f, 4));
    EXPECT_TRUE(values.keep(5, 0.9f, 3));  // older than the one kept
    EXPECT_FALSE(values.keep(-1, 0.5f, 5));
    EXPECT_FALSE(values.keep(8, 0.5f, 5));
    EXPECT_FALSE(values.keep(2, 0.5f, 0));
    EXPECT_EQ(values.size(), 2u);
    EXPECT_EQ(sendAll(values), (Sent{{5, 0.3f, 4}, {3, 0.2f, 2}}));
    EXPECT_EQ(values.size(), 0u);
    EXPECT_TRUE(sendAll(values).empty());
}

TEST(Vst3RefusedValues, EveryParameterAtOnceAndWhatIsRefusedAgainStaysInOrder)
{
    constexpr size_t kSlots = 1024;
    RefusedValues<kSlots> values;
    for (size_t i = 0; i < kSlots; ++i)
        ASSERT_TRUE(values.keep(int32_t(kSlots - 1 - i), float(i), uint64_t(i + 1)));
    EXPECT_EQ(values.size(), kSlots);
    // The host takes the odd ones only.
    EXPECT_EQ(sendAll(values, [](int32_t index) { return index % 2 == 1; }).size(), kSlots);
    ASSERT_EQ(values.size(), kSlots / 2);
    // One of them the host set itself; kept again later, it is sent once.
    values.forget(1022);
    values.forget(4);
    EXPECT_TRUE(values.keep(4, 0.5f, 5000));
    const Sent sent = sendAll(values);
    ASSERT_EQ(sent.size(), kSlots / 2 - 1);
    for (size_t i = 0; i + 1 < sent.size(); ++i)
        EXPECT_EQ(std::get<0>(sent[i]), int32_t(kSlots - 4 - 2 * i)) << i;
    EXPECT_EQ(sent.back(), std::make_tuple(int32_t(0), float(kSlots - 1), uint64_t(kSlots)));
    EXPECT_EQ(std::get<1>(sent[size_t(kSlots / 2 - 1 - 3)]), 0.5f);
}

}  // namespace
