// SPDX-License-Identifier: MIT
// The helper cases of every framework (HelperCases.h), as GoogleTest gives them.
#include <KUVUtBaseTests/GTestHelpers.h>

#include "HelperCases.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

void PrintTo(const HelperCase &helperCase, std::ostream *os)
{
    *os << helperCase.name;
}

namespace {

class HelperCases : public ::testing::TestWithParam<HelperCase>
{
};

} // namespace

TEST_P(HelperCases, GiveTheTextsOfEveryFramework)
{
    const Observed observed = GetParam().run();
    EXPECT_EQ(observed.passed, GetParam().passes);
    if (GetParam().whole)
        EXPECT_EQ(observed.text, GetParam().text);
    else
        EXPECT_NE(observed.text.find(GetParam().text), std::string::npos) << observed.text;
}

INSTANTIATE_TEST_SUITE_P(Table, HelperCases, ::testing::ValuesIn(helperCases()), byName);

// Run on purpose by the test that checks the strict mode's report (tests/CMakeLists.txt).
TEST(HelperCasesFailing, DISABLED_AWarningFromAWorkerFailsTheTest)
{
    EXPECT_TRUE(warnFromAWorker());
}

TEST(HelperCasesFailing, DISABLED_AnUnmetExpectationFailsAtTheEndOfItsScope)
{
    KUVUtBaseTests::ExpectedMessages messages;
    messages.expect(QtWarningMsg, QStringLiteral("disk full"));
}
