// SPDX-License-Identifier: MIT
#include <KUVUtBaseTests/GTestPrinters.h>

#include <gtest/gtest.h>

// Pins the exact text GoogleTest shows for Qt strings, byte arrays, variants and lists of
// variants, so that failed comparisons stay readable.
TEST(GTestPrinters, ShowQtValuesReadably)
{
    using ::testing::PrintToString;
    EXPECT_EQ(PrintToString(QStringLiteral("abc")), "\"abc\"");
    EXPECT_EQ(PrintToString(QString::fromUtf8("\xc3\xa9t\xc3\xa9")), "\"\xc3\xa9t\xc3\xa9\"");
    EXPECT_EQ(PrintToString(QByteArray("a\x01z")), "\"a\\x01z\"");
    EXPECT_EQ(PrintToString(QVariant(7)), "QVariant(int, 7)");
    EXPECT_EQ(PrintToString(QVariant()), "QVariant(Invalid)");
    EXPECT_EQ(PrintToString(QList<QVariant> {7, QStringLiteral("x")}),
              "(QVariant(int, 7), QVariant(QString, \"x\"))");
    // The outer list prints in square brackets, each inner one in round ones, even when empty.
    EXPECT_EQ(PrintToString(QList<QList<QVariant>> {{}, {true}}), "[(), (QVariant(bool, true))]");
}
