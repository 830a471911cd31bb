#include <gtest/gtest.h>

#include "controller/quantum/QuantumManager.h"

TEST(QuantumManager, EmptyQueueAdvancesByTheRequest) {
    varnel::QuantumManager qm;
    EXPECT_EQ(qm.advance(256), 256u);
    EXPECT_EQ(qm.getNow(), 256u);
}
