// SPDX-License-Identifier: MIT
// Run with --kuv-fail-on-qt-warnings (or KUV_FAIL_ON_QT_WARNINGS=1): KUVUtBaseTests::GTestMain
// then fails a test on every Qt warning that no capture takes, and neither Qt nor GoogleTest
// sees the option.
#include <QtCore/QCoreApplication>
#include <QtCore/QLoggingCategory>
#include <QtCore/QStringList>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <langinfo.h>

#include <string>
#include <thread>

namespace {

Q_LOGGING_CATEGORY(networkCategory, "kuv.network")

// The failures that @p log causes, from any thread.
struct FailuresOf : ::testing::TestPartResultArray
{
    explicit FailuresOf(void (*log)())
    {
        const ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, this);
        log();
    }
    // The text of a failure, after GoogleTest's own "Failed" line (and without the line break
    // that newer GoogleTest releases end it with).
    std::string text(int i) const
    {
        std::string message = GetTestPartResult(i).message();
        const std::string failed = "Failed\n";
        if (message.rfind(failed, 0) == 0)
            message.erase(0, failed.size());
        while (!message.empty() && message.back() == '\n')
            message.pop_back();
        return message;
    }
};

} // namespace

TEST(GTestMainOption, RegistersTheStrictModeAndHidesTheOption)
{
    EXPECT_NONFATAL_FAILURE(qWarning("stray"), "Qt warning: stray");
    EXPECT_FALSE(
        QCoreApplication::arguments().contains(QLatin1String("--kuv-fail-on-qt-warnings")));
}

// The failure names the message's own file and line where Qt provides them, and no file
// otherwise (not the library's header); the category and a foreign thread are shown.
TEST(GTestMainOption, AFailurePointsAtTheMessageAndSaysWhereItCameFrom)
{
    const FailuresOf placed([] { QMessageLogger("widget.cpp", 42, "f").warning("placed"); });
    ASSERT_EQ(placed.size(), 1);
    EXPECT_STREQ(placed.GetTestPartResult(0).file_name(), "widget.cpp");
    EXPECT_EQ(placed.GetTestPartResult(0).line_number(), 42);
    EXPECT_EQ(placed.text(0), "Qt warning: placed");

    const FailuresOf unplaced([] { QMessageLogger(nullptr, 0, nullptr).warning("nowhere"); });
    ASSERT_EQ(unplaced.size(), 1);
    EXPECT_EQ(unplaced.GetTestPartResult(0).file_name(), nullptr);

    const FailuresOf categorized([] { qCWarning(networkCategory, "refused"); });
    ASSERT_EQ(categorized.size(), 1);
    EXPECT_EQ(categorized.text(0), "Qt warning [kuv.network]: refused");

    const FailuresOf foreign([] { std::thread([] { qWarning("from a worker"); }).join(); });
    ASSERT_EQ(foreign.size(), 1);
    EXPECT_EQ(foreign.text(0), "Qt warning from another thread: from a worker");
}

// Started without a UTF-8 locale, GTestMain switched to C.UTF-8 before Qt started, so that Qt
// had nothing to warn about.
TEST(GTestMainOption, RunsWithAUtf8Locale)
{
    const char *codeset = nl_langinfo(CODESET);
    ASSERT_NE(codeset, nullptr);
    EXPECT_STREQ(codeset, "UTF-8");
}
