// SPDX-License-Identifier: MIT
// The old name of the header still works.
#include <KUVUtBaseTests/GTestPrinters.h>

#include "TestSenders.h"
#include "TestSupport.h"

#include <KUVUtBaseTests/GTestHelpers.h>

#include <QtCore/QTimer>

#include <gtest/gtest.h>

#include <sstream>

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
    EXPECT_EQ(PrintToString(QList<QList<QVariant>> {{}, {true}}), "[(), (QVariant(bool, true))]");
}

TEST(GTestPrinters, StreamASpyIntoAFailureMessage)
{
    Sender sender;
    KUVSignalSpy spy(&sender, &Sender::valuesChanged);
    Q_EMIT sender.valuesChanged(7, QStringLiteral("abc"));
    const std::string expected = "KUVSignalSpy(valuesChanged(int,QString), 1 emission: "
                                 "#0 (QVariant(int, 7), QVariant(QString, \"abc\")))";
    std::ostringstream streamed;
    streamed << spy;
    EXPECT_EQ(streamed.str(), expected);
    EXPECT_EQ(::testing::PrintToString(spy), expected);
    // What the helpers are for: the spy appended to an assertion's message.
    const ::testing::AssertionResult result = ::testing::AssertionFailure() << spy;
    EXPECT_EQ(std::string(result.message()), expected);
    EXPECT_TRUE(spy.count() == 1) << spy;
}

namespace {

// A helper's result and message, by the helper's own words.
void expectResult(const ::testing::AssertionResult &result, bool success, const char *message)
{
    EXPECT_EQ(bool(result), success);
    EXPECT_EQ(std::string(result.message()), message);
}

} // namespace

TEST(GTestHelpers, EmitsWithinSaysWhatWasRecordedWhenItFails)
{
    Sender sender;
    KUVSignalSpy spy(&sender, &Sender::valuesChanged);
    expectResult(KUVUtBaseTests::EmitsWithin(spy, 10), false,
                 "no emission of valuesChanged(int,QString) within 10 ms; none recorded before "
                 "the wait");
    Q_EMIT sender.valuesChanged(0, QStringLiteral("a"));
    Q_EMIT sender.valuesChanged(1, QStringLiteral("b"));
    expectResult(KUVUtBaseTests::EmitsWithin(spy, 10), false,
                 "no emission of valuesChanged(int,QString) within 10 ms; 2 recorded before the "
                 "wait: #0 (QVariant(int, 0), QVariant(QString, \"a\")); "
                 "#1 (QVariant(int, 1), QVariant(QString, \"b\"))");
    QTimer::singleShot(0, &sender, [&sender] { Q_EMIT sender.valuesChanged(2, QString()); });
    expectResult(KUVUtBaseTests::EmitsWithin(spy, 20000), true,
                 "an emission of valuesChanged(int,QString) within 20000 ms");
}

TEST(GTestHelpers, RecordsWithinCountsEveryEmission)
{
    Sender sender;
    KUVSignalSpy spy(&sender, &Sender::valuesChanged);
    expectResult(KUVUtBaseTests::RecordsWithin(spy, 2, 10), false,
                 "0 of 2 emissions of valuesChanged(int,QString) within 10 ms");
    Q_EMIT sender.valuesChanged(0, QStringLiteral("a"));
    expectResult(KUVUtBaseTests::RecordsWithin(spy, 2, 10), false,
                 "1 of 2 emissions of valuesChanged(int,QString) within 10 ms: "
                 "#0 (QVariant(int, 0), QVariant(QString, \"a\"))");
    QTimer::singleShot(0, &sender, [&sender] { Q_EMIT sender.valuesChanged(1, QString()); });
    expectResult(KUVUtBaseTests::RecordsWithin(spy, 2, 20000), true,
                 "2 of 2 emissions of valuesChanged(int,QString) within 20000 ms");
}

TEST(GTestHelpers, AnInertSpyFailsAtOnceAndSaysSo)
{
    KUVMessageCapture capture; // the refusal at construction
    capture.expect(QtWarningMsg, libraryWarning());
    KUVSignalSpy spy(nullptr, &Sender::valuesChanged);
    const char *message
        = "the spy is not attached to any signal (see the warning given when it was made)";
    expectResult(KUVUtBaseTests::EmitsWithin(spy, 20000), false, message);
    expectResult(KUVUtBaseTests::RecordsWithin(spy, 1, 20000), false, message);
}
