// SPDX-License-Identifier: MIT
// Run with --kuv-fail-on-qt-warnings: KUVUtBaseTests::GTestMain then fails a test on every Qt
// warning nobody captured, and neither Qt nor GoogleTest sees the option.
#include <QtCore/QCoreApplication>
#include <QtCore/QStringList>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

TEST(GTestMainOption, RegistersTheStrictModeAndHidesTheOption)
{
    EXPECT_NONFATAL_FAILURE(qWarning("stray"), "Qt warning: stray");
    EXPECT_FALSE(
        QCoreApplication::arguments().contains(QLatin1String("--kuv-fail-on-qt-warnings")));
}
