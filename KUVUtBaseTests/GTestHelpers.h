// SPDX-License-Identifier: MIT
#ifndef KUVUTBASETESTS_GTESTHELPERS_H
#define KUVUTBASETESTS_GTESTHELPERS_H

// GoogleTest helpers, header-only (they add nothing to the library):
// - readable output for Qt values and spies: failure messages show "abc" instead of a byte
//   dump, and `ASSERT_TRUE(spy.wait(100)) << spy;` prints what the spy recorded;
// - assertions that wait and, when they fail, say what happened instead:
//   EXPECT_TRUE(KUVUtBaseTests::EmitsWithin(spy, 1000));
// - FailOnQtWarnings, an environment that fails a test on every Qt warning it lets through.
// Include it before the tests that use them. A value of a user's type prints through that
// type's QDebug operator<<, when one is declared where the type is.

#include "KUVMessageCapture.h"
#include "KUVSignalSpy.h"

#include <QtCore/QtGlobal>

#include <QtCore/QByteArray>
#include <QtCore/QDebug>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariant>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>

namespace KUVUtBaseTestsPrinters {

template <typename T> std::string debugText(const T &value)
{
    QString text;
    QDebug(&text).nospace() << value;
    return text.toStdString();
}

} // namespace KUVUtBaseTestsPrinters

// GoogleTest finds these by argument-dependent lookup, so they live beside the Qt types.

/// "text", quoted and escaped as QDebug does.
inline void PrintTo(const QString &value, std::ostream *os)
{
    *os << KUVUtBaseTestsPrinters::debugText(value);
}

/// "bytes", quoted, with non-printable bytes escaped as QDebug does.
inline void PrintTo(const QByteArray &value, std::ostream *os)
{
    *os << KUVUtBaseTestsPrinters::debugText(value);
}

/// QVariant(type, value), or QVariant(Invalid).
inline void PrintTo(const QVariant &value, std::ostream *os)
{
    *os << KUVUtBaseTestsPrinters::debugText(value);
}

/// One recorded emission: (value, value, ...).
inline void PrintTo(const QList<QVariant> &emission, std::ostream *os)
{
    *os << '(';
    for (qsizetype i = 0; i < emission.size(); ++i) {
        if (i > 0)
            *os << ", ";
        PrintTo(emission.at(i), os);
    }
    *os << ')';
}

/// A whole record: [(...), (...)].
inline void PrintTo(const QList<QList<QVariant>> &record, std::ostream *os)
{
    *os << '[';
    for (qsizetype i = 0; i < record.size(); ++i) {
        if (i > 0)
            *os << ", ";
        PrintTo(record.at(i), os);
    }
    *os << ']';
}

/// The signal, whether the spy is attached, and every recorded emission with its values (as
/// `qDebug() << spy` shows them), so that `ASSERT_TRUE(spy.wait(100)) << spy;` works.
inline std::ostream &operator<<(std::ostream &os, const KUVSignalSpy &spy)
{
    return os << KUVUtBaseTestsPrinters::debugText(spy);
}

inline void PrintTo(const KUVSignalSpy &spy, std::ostream *os)
{
    *os << spy;
}

namespace KUVUtBaseTests {

namespace Detail {

// "#0 (QVariant(int, 1)); #1 (QVariant(int, 2))"
inline std::string listEmissions(const QList<QList<QVariant>> &record)
{
    std::ostringstream text;
    for (qsizetype i = 0; i < record.size(); ++i) {
        text << (i == 0 ? "" : "; ") << '#' << i << ' ';
        PrintTo(record.at(i), &text);
    }
    return text.str();
}

// "<what> <signal> within <ms> ms"
inline std::string within(const char *what, const KUVSignalSpy &spy, int ms)
{
    std::ostringstream text;
    text << what << ' ' << spy.signal().toStdString() << " within " << ms << " ms";
    return text.str();
}

// "<head>; none <label>" or "<head>; 2 <label>: #0 (...); #1 (...)"
inline ::testing::AssertionResult
failureListing(const std::string &head, const QList<QList<QVariant>> &record, const char *label)
{
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    if (record.isEmpty())
        return failure << head << "; none " << label;
    return failure << head << "; " << record.size() << ' ' << label << ": "
                   << listEmissions(record);
}

inline ::testing::AssertionResult notAttached()
{
    return ::testing::AssertionFailure()
        << "the spy is not attached to any signal (see the warning given when it was made)";
}

} // namespace Detail

/// Runs spy.wait(ms): succeeds when an emission arrives during the call. On failure the message
/// names the signal and the limit and lists what had been recorded before.
inline ::testing::AssertionResult EmitsWithin(KUVSignalSpy &spy, int ms = 5000)
{
    if (!spy.isValid())
        return Detail::notAttached();
    const QList<QList<QVariant>> before = spy.snapshot();
    if (spy.wait(ms))
        return ::testing::AssertionSuccess() << Detail::within("an emission of", spy, ms);
    return Detail::failureListing(Detail::within("no emission of", spy, ms), before,
                                  "recorded before the wait");
}

/// Runs spy.waitForCount(n, ms): succeeds once @p n emissions were recorded in all. On failure
/// the message names the signal and the limit and lists every recorded emission.
inline ::testing::AssertionResult RecordsWithin(KUVSignalSpy &spy, qsizetype n, int ms = 5000)
{
    if (!spy.isValid())
        return Detail::notAttached();
    const bool reached = spy.waitForCount(int(std::clamp<qsizetype>(n, INT_MIN, INT_MAX)), ms);
    const QList<QList<QVariant>> record = spy.snapshot();
    ::testing::AssertionResult result
        = reached ? ::testing::AssertionSuccess() : ::testing::AssertionFailure();
    std::ostringstream what;
    what << record.size() << " of " << n << " emissions of";
    result << Detail::within(what.str().c_str(), spy, ms);
    if (!reached && !record.isEmpty())
        result << ": " << Detail::listEmissions(record);
    return result;
}

/// Runs spy.waitForMatch(matches, ms): succeeds once a recorded emission satisfies @p matches.
/// On failure the message names the signal and the limit and lists every recorded emission.
inline ::testing::AssertionResult
MatchesWithin(KUVSignalSpy &spy, const std::function<bool(const QList<QVariant> &)> &matches,
              int ms = 5000)
{
    if (!spy.isValid())
        return Detail::notAttached();
    if (spy.waitForMatch(matches, ms))
        return ::testing::AssertionSuccess() << Detail::within("a matching emission of", spy, ms);
    return Detail::failureListing(Detail::within("no matching emission of", spy, ms),
                                  spy.snapshot(), "recorded");
}

/// Runs spy.noEmissionWithin(ms): succeeds when nothing was emitted during the call. On failure
/// the message lists the emissions that arrived.
inline ::testing::AssertionResult NoEmissionWithin(KUVSignalSpy &spy, int ms)
{
    if (!spy.isValid())
        return Detail::notAttached();
    const qsizetype before = spy.count();
    if (spy.noEmissionWithin(ms))
        return ::testing::AssertionSuccess() << Detail::within("no emission of", spy, ms);
    const QList<QList<QVariant>> arrived = spy.snapshot().mid(before);
    if (arrived.isEmpty()) // refused, or the loop was ended from outside
        return ::testing::AssertionFailure()
            << Detail::within("no emission of", spy, ms) << " could not be watched (see the "
            << "warning)";
    return ::testing::AssertionFailure()
        << Detail::within("an emission of", spy, ms) << ": " << Detail::listEmissions(arrived);
}

/// Succeeds when every expectation of @p capture is met; otherwise the failure lists what was
/// expected and what was logged instead: EXPECT_TRUE(KUVUtBaseTests::MetExpectations(capture)).
inline ::testing::AssertionResult MetExpectations(const KUVMessageCapture &capture)
{
    const QStringList unmet = capture.unmetExpectations();
    if (unmet.isEmpty())
        return ::testing::AssertionSuccess() << "every expected message was logged";
    return ::testing::AssertionFailure() << unmet.join(QLatin1Char('\n')).toStdString();
}

/// A KUVMessageCapture that fails the running test at the end of its scope, at the line where it
/// was made, when one of its expectations is unmet:
/// @code
/// KUVUtBaseTests::ExpectedMessages messages;
/// messages.expect(QtWarningMsg, QRegularExpression(QStringLiteral("connection refused")));
/// client.connectToServer();
/// @endcode
/// Every message it does not expect goes on to the handler in force before it, as for any
/// capture. Destroy it as itself (its destructor is not virtual).
class ExpectedMessages : public KUVMessageCapture
{
public:
    /// Starts checking; @p file and @p line are where the capture is made (the caller's).
    explicit ExpectedMessages(Mode mode = TakeExpected, const char *file = __builtin_FILE(),
                              int line = __builtin_LINE())
        : KUVMessageCapture(mode)
        , madeInFile(file)
        , madeAtLine(line)
    { }
    /// Stops checking, and fails the running test for the expectations not met.
    ~ExpectedMessages()
    {
        const ::testing::AssertionResult met = MetExpectations(*this);
        if (!met)
            ADD_FAILURE_AT(madeInFile, madeAtLine) << met.message();
    }
    ExpectedMessages(const ExpectedMessages &) = delete;
    ExpectedMessages &operator=(const ExpectedMessages &) = delete;

private:
    const char *madeInFile;
    int madeAtLine;
};

/// Fails the running test for every Qt warning, critical or fatal message that no
/// KUVMessageCapture takes, with the message's text (and its logging category outside the
/// default one); debug and info messages go to standard error. Register it once, before
/// RUN_ALL_TESTS():
/// @code
/// ::testing::AddGlobalTestEnvironment(new KUVUtBaseTests::FailOnQtWarnings);
/// @endcode
/// or start a program linked with KUVUtBaseTests::GTestMain with --kuv-fail-on-qt-warnings.
/// A KUVMessageCapture takes the messages it expects (or all, made with TakeAll); the others
/// still reach this handler and fail the test.
class FailOnQtWarnings : public ::testing::Environment
{
public:
    /// Installs the strict handler (GoogleTest calls this before the first test).
    void SetUp() override { previousHandler = qInstallMessageHandler(&FailOnQtWarnings::handle); }
    /// Puts back the handler that was in force before (after the last test).
    void TearDown() override { qInstallMessageHandler(previousHandler); }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        const char *kind = nullptr;
        switch (type) {
        case QtDebugMsg:
        case QtInfoMsg:
            std::fprintf(stderr, "%s\n", qPrintable(text));
            return;
        case QtWarningMsg:
            kind = "warning";
            break;
        case QtCriticalMsg:
            kind = "critical";
            break;
        case QtFatalMsg:
            kind = "fatal";
            // Qt aborts the program next: say it before GoogleTest can.
            std::fprintf(stderr, "Qt fatal: %s\n", qPrintable(text));
            break;
        }
        std::string where;
        if (context.category && std::strcmp(context.category, "default") != 0)
            where = std::string(" [") + context.category + ']';
        ADD_FAILURE() << "Qt " << kind << where << ": " << text.toStdString();
    }

    QtMessageHandler previousHandler = nullptr;
};

} // namespace KUVUtBaseTests

#endif // KUVUTBASETESTS_GTESTHELPERS_H
