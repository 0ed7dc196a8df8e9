/*
 * Checks that ProductWParam puts the group in the high 16 bits and the order in the low 16, each
 * cut to its low 16 bits.
 */
#include "platform/HostMessages.h"

#include <gtest/gtest.h>

namespace {

struct PackCase {
    std::int64_t order;
    std::int64_t group;
    std::uint32_t expected;
};

void PrintTo(const PackCase& c, std::ostream* os)
{
    *os << "order " << c.order << " group " << c.group;
}

class ProductWParamTest : public testing::TestWithParam<PackCase> {};

TEST_P(ProductWParamTest, PacksGroupHighAndOrderLowCutTo16Bits)
{
    EXPECT_EQ(ProductWParam(GetParam().order, GetParam().group), GetParam().expected);
}

// Example: order 5, group 2 gives 2 * 65536 + 5 = 131077, and order -1 keeps only its low 16 bits,
// 0xFFFF.
INSTANTIATE_TEST_SUITE_P(Table, ProductWParamTest,
                         testing::Values(PackCase{5, 2, 131077u}, PackCase{3, 2, 0x20003u},
                                         PackCase{5, 65537, 0x10005u}, PackCase{65537, 2, 0x20001u},
                                         PackCase{0, 0, 0u}, PackCase{65535, 65535, 0xFFFFFFFFu},
                                         PackCase{-1, 0, 0xFFFFu}));

} // namespace
