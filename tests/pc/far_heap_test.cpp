// The far heap against its budget.
#include "pc/pc.h"
#include "support/machine_fixture.h"

namespace {

// Checks the far heap's accounting on a machine restarted with a budget of 1000 bytes: allocating
// lowers farCoreLeft, freeing raises it again, heapInUse holds the other part of the budget, and
// the peak lasts until the next power-on.
class FarHeapTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        pc::Settings settings;
        settings.heapBudget = 1000;
        restart(settings);
    }
};

TEST_F(FarHeapTest, AllocationsCountAgainstTheBudget) {
    EXPECT_EQ(farCoreLeft(), 1000u);
    void* a = farAlloc(600);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(farCoreLeft(), 400u);
    // One byte more than the 400 left is refused outright, and the refusal uses up nothing: the
    // next request still gets all 400.
    EXPECT_EQ(farAlloc(401), nullptr);
    void* b = farAlloc(400);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(farCoreLeft(), 0u);
    EXPECT_EQ(pc::heapInUse(), 1000u);
    farFree(a);
    EXPECT_EQ(farCoreLeft(), 600u);
    EXPECT_EQ(pc::heapInUse(), 400u);
    EXPECT_EQ(pc::heapPeak(), 1000u);
    farFree(b);
    EXPECT_EQ(farCoreLeft(), 1000u);
}

TEST_F(FarHeapTest, EmptyRequestGetsNothing) {
    EXPECT_EQ(farAlloc(0), nullptr);
    EXPECT_EQ(pc::heapInUse(), 0u);
}

TEST_F(FarHeapTest, BlocksAreUsableToTheirLastByte) {
    auto* block = static_cast<uint8_t*>(farAlloc(1000));
    ASSERT_NE(block, nullptr);
    block[0] = 1;
    block[999] = 2;
    farFree(block);
}

TEST_F(FarHeapTest, PowerOnGivesTheHeapBack) {
    // This block is never freed, so restart alone has to return its 700 bytes.
    ASSERT_NE(farAlloc(700), nullptr);
    pc::Settings settings;
    settings.heapBudget = 1000;
    restart(settings);
    EXPECT_EQ(farCoreLeft(), 1000u);
    EXPECT_EQ(pc::heapPeak(), 0u);
}

}  // namespace
