// SPDX-License-Identifier: MIT
// A test program with a main() of its own, as many projects have: it makes the application
// object first and registers the strict mode then. Run with no locale set, its tests still run
// with a UTF-8 one.
#include <KUVUtBaseTests/GTestHelpers.h>

#include <QtCore/QCoreApplication>

#include <gtest/gtest.h>

#include <langinfo.h>

TEST(OwnMain, RunsWithAUtf8Locale)
{
    const char *codeset = nl_langinfo(CODESET);
    ASSERT_NE(codeset, nullptr);
    EXPECT_STREQ(codeset, "UTF-8");
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new KUVUtBaseTests::FailOnQtWarnings);
    return RUN_ALL_TESTS();
}
