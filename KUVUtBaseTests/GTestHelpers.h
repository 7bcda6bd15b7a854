// SPDX-License-Identifier: MIT
#ifndef KUVUTBASETESTS_GTESTHELPERS_H
#define KUVUTBASETESTS_GTESTHELPERS_H

/// \file GTestHelpers.h
/// GoogleTest helpers, header-only (they add nothing to the library).
///
/// - Readable output for Qt values and spies: failure messages show "abc" instead of a byte
///   dump, and `ASSERT_TRUE(spy.wait(100)) << spy;` prints what the spy recorded.
/// - Assertions that wait and, when they fail, say what happened instead, a refusal included:
///   `EXPECT_TRUE(KUVUtBaseTests::EmitsWithin(spy, 1000));` (the helpers of HelperTexts.h, as
///   GoogleTest assertion results).
/// - Message checks: KUVUtBaseTests::ExpectedMessages and KUVUtBaseTests::MetExpectations().
/// - KUVUtBaseTests::FailOnQtWarnings, the strict mode: it fails a test on every Qt warning it
///   lets through.
///
/// A value of a user's type prints through that type's QDebug operator<<, when one is declared
/// where the type is.

#include "HelperTexts.h"

#include <gtest/gtest.h>

#include <string>

// GoogleTest finds these by argument-dependent lookup, so they live beside the Qt types.
// GoogleTest finds these by argument-dependent lookup, so they live beside the Qt types.

/// Prints a QString for GoogleTest: "text", quoted and escaped as QDebug does.
inline void PrintTo(const QString &value, std::ostream *os)
{
    *os << KUVUtBaseTestsPrinters::debugText(value);
}

/// Prints a QByteArray for GoogleTest: "bytes", quoted, with non-printable bytes escaped as
/// QDebug does.
inline void PrintTo(const QByteArray &value, std::ostream *os)
{
    *os << KUVUtBaseTestsPrinters::debugText(value);
}

/// Prints a QVariant for GoogleTest: QVariant(type, value), or QVariant(Invalid). A model index
/// (and a selection) is printed from its own row, column and id, without reading its model.
inline void PrintTo(const QVariant &value, std::ostream *os)
{
    *os << KUVUtBaseTestsPrinters::valueText(value);
}

/// Prints one recorded emission for GoogleTest: (value, value, ...).
inline void PrintTo(const QList<QVariant> &emission, std::ostream *os)
{
    *os << KUVUtBaseTestsPrinters::entryText(emission);
}

/// Prints a whole record for GoogleTest: [(...), (...)], of a long one the first ten entries and
/// the last three, as every listing.
inline void PrintTo(const QList<QList<QVariant>> &record, std::ostream *os)
{
    *os << '[';
    KUVUtBaseTests::Detail::forEachListed(
        record.size(),
        [&](qsizetype i) {
            if (i > 0)
                *os << ", ";
            PrintTo(record.at(i), os);
        },
        [&](qsizetype left) { *os << ", ... " << left << " more ..."; });
    *os << ']';
}

/// Prints a spy for GoogleTest, as operator<<(std::ostream &, const KUVSignalSpy &) does.
inline void PrintTo(const KUVSignalSpy &spy, std::ostream *os)
{
    *os << spy;
}

/// Prints a recorder for GoogleTest, as its operator<< does.
inline void PrintTo(const KUVSignalRecorder &recorder, std::ostream *os)
{
    *os << recorder;
}

namespace KUVUtBaseTests {

/// \cond internal
namespace Detail {

inline ::testing::AssertionResult toAssertion(const HelperResult &result)
{
    return (result ? ::testing::AssertionSuccess() : ::testing::AssertionFailure())
        << result.message();
}

} // namespace Detail
/// \endcond

// The helpers of HelperTexts.h, as GoogleTest assertions. Those that take a list are spelt out,
// so that a braced list of spies or steps still converts.

/// Helpers::EmitsWithin(), as a GoogleTest assertion.
template <typename... Args>::testing::AssertionResult EmitsWithin(Args &&...args)
{
    return Detail::toAssertion(Helpers::EmitsWithin(std::forward<Args>(args)...));
}

/// Helpers::RecordsWithin(), as a GoogleTest assertion.
template <typename... Args>::testing::AssertionResult RecordsWithin(Args &&...args)
{
    return Detail::toAssertion(Helpers::RecordsWithin(std::forward<Args>(args)...));
}

/// Helpers::MatchesWithin(), as a GoogleTest assertion.
template <typename... Args>::testing::AssertionResult MatchesWithin(Args &&...args)
{
    return Detail::toAssertion(Helpers::MatchesWithin(std::forward<Args>(args)...));
}

/// Helpers::NoEmissionWithin(), as a GoogleTest assertion.
template <typename... Args>::testing::AssertionResult NoEmissionWithin(Args &&...args)
{
    return Detail::toAssertion(Helpers::NoEmissionWithin(std::forward<Args>(args)...));
}

/// Helpers::AllEmitWithin(), as a GoogleTest assertion.
inline ::testing::AssertionResult AllEmitWithin(const QList<KUVSignalSpy *> &spies, int ms = 5000)
{
    return Detail::toAssertion(Helpers::AllEmitWithin(spies, ms));
}

/// AllEmitWithin() with a std::chrono limit.
template <typename Rep, typename Period>
::testing::AssertionResult AllEmitWithin(const QList<KUVSignalSpy *> &spies,
                                         std::chrono::duration<Rep, Period> limit)
{
    return Detail::toAssertion(Helpers::AllEmitWithin(spies, limit));
}

/// Helpers::AnyEmitsWithin(), as a GoogleTest assertion.
inline ::testing::AssertionResult AnyEmitsWithin(const QList<KUVSignalSpy *> &spies, int ms = 5000)
{
    return Detail::toAssertion(Helpers::AnyEmitsWithin(spies, ms));
}

/// AnyEmitsWithin() with a std::chrono limit.
template <typename Rep, typename Period>
::testing::AssertionResult AnyEmitsWithin(const QList<KUVSignalSpy *> &spies,
                                          std::chrono::duration<Rep, Period> limit)
{
    return Detail::toAssertion(Helpers::AnyEmitsWithin(spies, limit));
}

/// Helpers::HoldsWithin(), as a GoogleTest assertion.
template <typename... Args>::testing::AssertionResult HoldsWithin(Args &&...args)
{
    return Detail::toAssertion(Helpers::HoldsWithin(std::forward<Args>(args)...));
}

/// Helpers::LogsWithin(), as a GoogleTest assertion.
template <typename... Args>::testing::AssertionResult LogsWithin(Args &&...args)
{
    return Detail::toAssertion(Helpers::LogsWithin(std::forward<Args>(args)...));
}

/// Helpers::ExitsWithin(), as a GoogleTest assertion.
template <typename... Args>::testing::AssertionResult ExitsWithin(Args &&...args)
{
    return Detail::toAssertion(Helpers::ExitsWithin(std::forward<Args>(args)...));
}

/// Helpers::SequenceWithin(), as a GoogleTest assertion.
inline ::testing::AssertionResult
SequenceWithin(KUVSignalRecorder &recorder, const QList<KUVSignalRecorder::Step> &steps,
               int ms = 5000, KUVSignalRecorder::Order order = KUVSignalRecorder::InOrder)
{
    return Detail::toAssertion(Helpers::SequenceWithin(recorder, steps, ms, order));
}

/// SequenceWithin() with a std::chrono limit.
template <typename Rep, typename Period>
::testing::AssertionResult
SequenceWithin(KUVSignalRecorder &recorder, const QList<KUVSignalRecorder::Step> &steps,
               std::chrono::duration<Rep, Period> limit,
               KUVSignalRecorder::Order order = KUVSignalRecorder::InOrder)
{
    return Detail::toAssertion(Helpers::SequenceWithin(recorder, steps, limit, order));
}

/// Helpers::NoneWithin(), as a GoogleTest assertion.
inline ::testing::AssertionResult NoneWithin(KUVSignalRecorder &recorder,
                                             const QList<KUVSignalRecorder::Step> &steps, int ms)
{
    return Detail::toAssertion(Helpers::NoneWithin(recorder, steps, ms));
}

/// NoneWithin() with a std::chrono limit.
template <typename Rep, typename Period>
::testing::AssertionResult NoneWithin(KUVSignalRecorder &recorder,
                                      const QList<KUVSignalRecorder::Step> &steps,
                                      std::chrono::duration<Rep, Period> limit)
{
    return Detail::toAssertion(Helpers::NoneWithin(recorder, steps, limit));
}

/// Helpers::PropertyBecomesWithin(), as a GoogleTest assertion.
template <typename... Args>::testing::AssertionResult PropertyBecomesWithin(Args &&...args)
{
    return Detail::toAssertion(Helpers::PropertyBecomesWithin(std::forward<Args>(args)...));
}

/// Helpers::MetExpectations(), as a GoogleTest assertion.
inline ::testing::AssertionResult MetExpectations(const KUVMessageCapture &capture)
{
    return Detail::toAssertion(Helpers::MetExpectations(capture));
}

/// \cond internal
namespace Detail {

// How GoogleTest adds a failure, from any thread.
struct GTestReport
{
    static void failAt(const char *file, int line, const std::string &text)
    {
        ADD_FAILURE_AT(file, line) << text;
    }
    static void strictFailure(const char *file, int line, const std::string &text, bool)
    {
        failAt(file, line, text);
    }
};

} // namespace Detail
/// \endcond

/// A KUVMessageCapture that fails the running test at the end of its scope, at the line where it
/// was made, when one of its expectations is unmet:
/// @code
/// KUVUtBaseTests::ExpectedMessages messages;
/// messages.expect(QtWarningMsg, QRegularExpression(QStringLiteral("connection refused")));
/// client.connectToServer();
/// @endcode
/// Every message it does not expect goes on to the handler in force before it, as for any
/// capture. Destroy it as itself (its destructor is not virtual).
using ExpectedMessages = Detail::BasicExpectedMessages<Detail::GTestReport>;

/// The strict mode: fails the running test for every Qt warning, critical or fatal message that
/// no KUVMessageCapture takes; debug and info messages go to standard error, formatted as Qt
/// formats them (QT_MESSAGE_PATTERN included). The failure points
/// at the message's own file and line where Qt provides them (debug builds of the code that
/// logs), and names no file otherwise; it shows the logging category outside the default one,
/// and says when the message came from a thread other than the test's. Register it once, before
/// RUN_ALL_TESTS():
/// @code
/// ::testing::AddGlobalTestEnvironment(new KUVUtBaseTests::FailOnQtWarnings);
/// @endcode
/// or start a program linked with KUVUtBaseTests::GTestMain with `--kuv-fail-on-qt-warnings`
/// (or with `KUV_FAIL_ON_QT_WARNINGS=1` in its environment). A KUVMessageCapture takes the
/// messages it expects (or all, made with TakeAll); the others still reach this handler and fail
/// the test. Before the first test, a locale that is not UTF-8 is switched to C.UTF-8, as Qt 6.8
/// and later would at start-up, but without Qt's warning, which would fail the first test.
class FailOnQtWarnings : public ::testing::Environment
{
public:
    /// Installs the strict handler (GoogleTest calls this before the first test, in the thread
    /// that runs the tests).
    void SetUp() override
    {
        // Before the tests make application objects of their own.
        Detail::ensureUtf8Locale();
        Detail::StrictMode<Detail::GTestReport>::install();
    }
    /// Puts back the handler that was in force before (after the last test).
    void TearDown() override { Detail::StrictMode<Detail::GTestReport>::uninstall(); }
};

} // namespace KUVUtBaseTests

#endif // KUVUTBASETESTS_GTESTHELPERS_H
