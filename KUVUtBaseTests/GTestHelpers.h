// SPDX-License-Identifier: MIT
#ifndef KUVUTBASETESTS_GTESTHELPERS_H
#define KUVUTBASETESTS_GTESTHELPERS_H

/// \file GTestHelpers.h
/// GoogleTest helpers, header-only (they add nothing to the library).
///
/// - Readable output for Qt values and spies: failure messages show "abc" instead of a byte
///   dump, and `ASSERT_TRUE(spy.wait(100)) << spy;` prints what the spy recorded.
/// - Assertions that wait and, when they fail, say what happened instead, a refusal included:
///   `EXPECT_TRUE(KUVUtBaseTests::EmitsWithin(spy, 1000));`
/// - Message checks: KUVUtBaseTests::ExpectedMessages and KUVUtBaseTests::MetExpectations().
/// - KUVUtBaseTests::FailOnQtWarnings, the strict mode: it fails a test on every Qt warning it
///   lets through.
///
/// A value of a user's type prints through that type's QDebug operator<<, when one is declared
/// where the type is.

#include "KUVMessageCapture.h"
#include "KUVSignalSpy.h"
#include "KUVWorkerThread.h"
#include "QTestEventLoop.h"

#include <QtCore/QtGlobal>

#include <QtCore/QByteArray>
#include <QtCore/QDebug>
#include <QtCore/QList>
#include <QtCore/QRegularExpression>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QThread>
#include <QtCore/QVariant>

#include <gtest/gtest.h>

#if defined(Q_OS_UNIX)
#include <clocale>
#include <langinfo.h>
#include <stdlib.h>
#endif

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>

/// \cond internal
namespace KUVUtBaseTestsPrinters {

template <typename T> std::string debugText(const T &value)
{
    QString text;
    QDebug(&text).nospace() << value;
    return text.toStdString();
}

inline std::string valueText(const QVariant &value)
{
    QString text;
    QDebug debug(&text);
    debug.nospace();
    KUVUtBaseTests::Detail::writeValue(debug, value);
    return text.toStdString();
}

} // namespace KUVUtBaseTestsPrinters
/// \endcond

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
    *os << '(';
    for (qsizetype i = 0; i < emission.size(); ++i) {
        if (i > 0)
            *os << ", ";
        PrintTo(emission.at(i), os);
    }
    *os << ')';
}

/// Prints a whole record for GoogleTest: [(...), (...)].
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

/// Streams the signal, whether the spy is attached, and the recorded emissions with their
/// values (as `qDebug() << spy` shows them), so that `ASSERT_TRUE(spy.wait(100)) << spy;` works.
inline std::ostream &operator<<(std::ostream &os, const KUVSignalSpy &spy)
{
    return os << KUVUtBaseTestsPrinters::debugText(spy);
}

/// Prints a spy for GoogleTest, as operator<<(std::ostream &, const KUVSignalSpy &) does.
inline void PrintTo(const KUVSignalSpy &spy, std::ostream *os)
{
    *os << spy;
}

/// The GoogleTest helpers: assertions that wait, message checks and the strict mode.
namespace KUVUtBaseTests {

/// \cond internal
namespace Detail {

// "#0 (QVariant(int, 1)); #1 (QVariant(int, 2))", capped as the spy's own listing is.
inline std::string listEmissions(const QList<QList<QVariant>> &record, qsizetype firstNumber = 0)
{
    QString text;
    QDebug debug(&text);
    debug.nospace();
    writeEntries(debug, record, firstNumber);
    return text.toStdString();
}

// "<what> <signal> within <ms> ms"
inline std::string within(const char *what, const KUVSignalSpy &spy, qint64 ms)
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

// Makes a wait and tells whether the library refused it: every refusal is one warning of the
// library's own, which a capture that expects nothing sees and passes on unchanged.
class RefusalWatch
{
public:
    // The refusal's text, or empty.
    std::string refusal() const
    {
        static const QRegularExpression refusal(
            QStringLiteral("^(KUVSignalSpy|QTestEventLoop|KUVMessageCapture): \\S+ (called .*; "
                           "refused$|refuses )"));
        const QList<KUVMessageCapture::Message> messages = watch.messages();
        const auto found = std::find_if(messages.cbegin(), messages.cend(), [](const auto &m) {
            return m.type == QtWarningMsg && m.thread == QThread::currentThreadId()
                && refusal.match(m.text).hasMatch();
        });
        return found == messages.cend() ? std::string() : found->text.toStdString();
    }

private:
    KUVMessageCapture watch;
};

// The failure of a refused wait: "<what> was refused: <the warning>".
inline ::testing::AssertionResult refused(const std::string &what, const std::string &warning)
{
    return ::testing::AssertionFailure() << what << " was refused: " << warning;
}

// A std::chrono limit as the int of milliseconds the waits take, clamped like their own.
inline int clamped(std::chrono::milliseconds limit)
{
    return int(std::clamp<std::chrono::milliseconds::rep>(limit.count(), INT_MIN, INT_MAX));
}

// Qt 6.8 and later warn at start-up when the locale is not UTF-8 (no LANG or LC_ALL set, as in
// many CI containers) and switch to C.UTF-8 themselves; under QT_FATAL_WARNINGS that warning
// ends the program, and in strict mode it fails the test that makes the application object.
// Switching before Qt starts does what Qt would do, without the warning.
inline void ensureUtf8Locale()
{
#if defined(Q_OS_UNIX)
    std::setlocale(LC_ALL, "");
    const char *codeset = nl_langinfo(CODESET);
    const bool utf8
        = codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
    if (!utf8) {
        setenv("LC_ALL", "C.UTF-8", 1);
        std::setlocale(LC_ALL, "");
    }
#endif
}

} // namespace Detail
/// \endcond

/// Runs spy.wait(ms): succeeds when an emission arrives during the call. On failure the message
/// names the signal and the limit and lists what had been recorded before, or says why the wait
/// was refused.
inline ::testing::AssertionResult EmitsWithin(KUVSignalSpy &spy, int ms = 5000)
{
    if (!spy.isValid())
        return Detail::notAttached();
    const QList<QList<QVariant>> before = spy.snapshot();
    const Detail::RefusalWatch watch;
    if (spy.wait(ms))
        return ::testing::AssertionSuccess() << Detail::within("an emission of", spy, ms);
    if (const std::string refusal = watch.refusal(); !refusal.empty())
        return Detail::refused(Detail::within("waiting for an emission of", spy, ms), refusal);
    return Detail::failureListing(Detail::within("no emission of", spy, ms), before,
                                  "recorded before the wait");
}

/// EmitsWithin() with a std::chrono limit.
inline ::testing::AssertionResult EmitsWithin(KUVSignalSpy &spy, std::chrono::milliseconds limit)
{
    return EmitsWithin(spy, Detail::clamped(limit));
}

/// Runs spy.waitForCount(n, ms): succeeds once @p n emissions were recorded in all. On failure
/// the message names the signal and the limit and lists every recorded emission, or says why
/// the wait was refused.
inline ::testing::AssertionResult RecordsWithin(KUVSignalSpy &spy, qsizetype n, int ms = 5000)
{
    if (!spy.isValid())
        return Detail::notAttached();
    const Detail::RefusalWatch watch;
    const bool reached = spy.waitForCount(int(std::clamp<qsizetype>(n, INT_MIN, INT_MAX)), ms);
    const QList<QList<QVariant>> record = spy.snapshot();
    std::ostringstream what;
    if (!reached) {
        if (const std::string refusal = watch.refusal(); !refusal.empty()) {
            what << "waiting for " << n << " emissions of";
            return Detail::refused(Detail::within(what.str().c_str(), spy, ms), refusal);
        }
    }
    ::testing::AssertionResult result
        = reached ? ::testing::AssertionSuccess() : ::testing::AssertionFailure();
    what << record.size() << " of " << n << " emissions of";
    result << Detail::within(what.str().c_str(), spy, ms);
    if (!reached && !record.isEmpty())
        result << ": " << Detail::listEmissions(record);
    return result;
}

/// RecordsWithin() with a std::chrono limit.
inline ::testing::AssertionResult RecordsWithin(KUVSignalSpy &spy, qsizetype n,
                                                std::chrono::milliseconds limit)
{
    return RecordsWithin(spy, n, Detail::clamped(limit));
}

/// \cond internal
namespace Detail {

template <typename Wait>
::testing::AssertionResult matchesWithin(KUVSignalSpy &spy, int ms, const Wait &waitForMatch)
{
    if (!spy.isValid())
        return notAttached();
    const RefusalWatch watch;
    if (waitForMatch())
        return ::testing::AssertionSuccess() << within("a matching emission of", spy, ms);
    if (const std::string refusal = watch.refusal(); !refusal.empty())
        return refused(within("waiting for a matching emission of", spy, ms), refusal);
    return failureListing(within("no matching emission of", spy, ms), spy.snapshot(), "recorded");
}

} // namespace Detail
/// \endcond

/// Runs spy.waitForMatch(matches, ms): succeeds once a recorded emission satisfies @p matches.
/// On failure the message names the signal and the limit and lists every recorded emission, or
/// says why the wait was refused.
inline ::testing::AssertionResult
MatchesWithin(KUVSignalSpy &spy, const std::function<bool(const QList<QVariant> &)> &matches,
              int ms = 5000)
{
    return Detail::matchesWithin(spy, ms, [&] { return spy.waitForMatch(matches, ms); });
}

/// MatchesWithin() with a std::chrono limit.
inline ::testing::AssertionResult
MatchesWithin(KUVSignalSpy &spy, const std::function<bool(const QList<QVariant> &)> &matches,
              std::chrono::milliseconds limit)
{
    return MatchesWithin(spy, matches, Detail::clamped(limit));
}

/// MatchesWithin() with a predicate that takes the signal's arguments as typed values, as the
/// spy's typed waitForMatch() does: `MatchesWithin(spy, [](int code, QProcess::ExitStatus s) {
/// return code == 0 && s == QProcess::NormalExit; })`.
template <typename Predicate,
          typename = std::enable_if_t<KUVUtBaseTests::Detail::isTypedPredicate<Predicate>>>
::testing::AssertionResult MatchesWithin(KUVSignalSpy &spy, Predicate &&matches, int ms = 5000)
{
    return Detail::matchesWithin(spy, ms, [&] { return spy.waitForMatch(matches, ms); });
}

/// Runs spy.noEmissionWithin(ms): succeeds when nothing was emitted during the call. On failure
/// the message lists the emissions that arrived, or says why the time could not be watched.
inline ::testing::AssertionResult NoEmissionWithin(KUVSignalSpy &spy, int ms)
{
    if (!spy.isValid())
        return Detail::notAttached();
    const qsizetype before = spy.count();
    const Detail::RefusalWatch watch;
    if (spy.noEmissionWithin(ms))
        return ::testing::AssertionSuccess() << Detail::within("no emission of", spy, ms);
    if (const std::string refusal = watch.refusal(); !refusal.empty())
        return Detail::refused(Detail::within("watching for no emission of", spy, ms), refusal);
    const QList<QList<QVariant>> arrived = spy.snapshot().mid(before);
    if (arrived.isEmpty()) // the loop was ended from outside before the limit
        return ::testing::AssertionFailure()
            << Detail::within("no emission of", spy, ms) << " could not be watched: the event "
            << "loop was ended from outside (QCoreApplication::exit()) before the limit";
    return ::testing::AssertionFailure() << Detail::within("an emission of", spy, ms) << ": "
                                         << Detail::listEmissions(arrived, before);
}

/// NoEmissionWithin() with a std::chrono limit.
inline ::testing::AssertionResult NoEmissionWithin(KUVSignalSpy &spy,
                                                   std::chrono::milliseconds limit)
{
    return NoEmissionWithin(spy, Detail::clamped(limit));
}

/// \cond internal
namespace Detail {

// "started() recorded 1, finished() recorded none" for the spies of a group.
inline std::string spiesRecorded(const QList<KUVSignalSpy *> &spies)
{
    std::ostringstream text;
    for (qsizetype i = 0; i < spies.size(); ++i) {
        text << (i == 0 ? "" : ", ");
        const KUVSignalSpy *spy = spies.at(i);
        if (!spy) {
            text << "(null)";
            continue;
        }
        text << (spy->isValid() ? spy->signal().toStdString() : "(not attached)") << " recorded ";
        if (spy->count() == 0)
            text << "none";
        else
            text << spy->count();
    }
    return text.str();
}

inline ::testing::AssertionResult groupWithin(const char *call, const QList<KUVSignalSpy *> &spies,
                                              int ms, bool all)
{
    const RefusalWatch watch;
    const bool reached
        = all ? KUVSignalSpy::waitForAll(spies, ms) : KUVSignalSpy::waitForAny(spies, ms);
    std::ostringstream head;
    if (reached) {
        head << (all ? "every spy recorded" : "a spy recorded") << " within " << ms
             << " ms: " << spiesRecorded(spies);
        return ::testing::AssertionSuccess() << head.str();
    }
    if (const std::string refusal = watch.refusal(); !refusal.empty()) {
        head << call << " within " << ms << " ms";
        return refused(head.str(), refusal);
    }
    head << (all ? "not every spy recorded" : "no spy recorded") << " an emission within " << ms
         << " ms: " << spiesRecorded(spies);
    return ::testing::AssertionFailure() << head.str();
}

} // namespace Detail
/// \endcond

/// Runs KUVSignalSpy::waitForAll(spies, ms): succeeds once every spy has recorded an emission.
/// The message names each spy's signal and how many emissions it recorded, or says why the wait
/// was refused.
inline ::testing::AssertionResult AllEmitWithin(const QList<KUVSignalSpy *> &spies, int ms = 5000)
{
    return Detail::groupWithin("waitForAll()", spies, ms, true);
}

/// AllEmitWithin() with a std::chrono limit.
inline ::testing::AssertionResult AllEmitWithin(const QList<KUVSignalSpy *> &spies,
                                                std::chrono::milliseconds limit)
{
    return AllEmitWithin(spies, Detail::clamped(limit));
}

/// Runs KUVSignalSpy::waitForAny(spies, ms): succeeds once any spy has recorded an emission.
/// The message names each spy's signal and how many emissions it recorded (on success: which
/// ones did), or says why the wait was refused.
inline ::testing::AssertionResult AnyEmitsWithin(const QList<KUVSignalSpy *> &spies, int ms = 5000)
{
    return Detail::groupWithin("waitForAny()", spies, ms, false);
}

/// AnyEmitsWithin() with a std::chrono limit.
inline ::testing::AssertionResult AnyEmitsWithin(const QList<KUVSignalSpy *> &spies,
                                                 std::chrono::milliseconds limit)
{
    return AnyEmitsWithin(spies, Detail::clamped(limit));
}

/// Runs QTestEventLoop::waitUntil(condition, ms): succeeds once @p condition holds. On failure:
/// `"five rows" did not hold within 1000 ms`, with the @p description given, or why the wait
/// was refused.
inline ::testing::AssertionResult HoldsWithin(const std::function<bool()> &condition,
                                              const char *description, int ms = 5000)
{
    const Detail::RefusalWatch watch;
    std::ostringstream head;
    head << '"' << description << "\" ";
    if (QTestEventLoop::waitUntil(condition, ms))
        return ::testing::AssertionSuccess() << head.str() << "held within " << ms << " ms";
    if (const std::string refusal = watch.refusal(); !refusal.empty()) {
        head << "watched for " << ms << " ms";
        return Detail::refused(head.str(), refusal);
    }
    return ::testing::AssertionFailure() << head.str() << "did not hold within " << ms << " ms";
}

/// HoldsWithin() with a std::chrono limit.
inline ::testing::AssertionResult HoldsWithin(const std::function<bool()> &condition,
                                              const char *description,
                                              std::chrono::milliseconds limit)
{
    return HoldsWithin(condition, description, Detail::clamped(limit));
}

/// Runs capture.waitForMessage(pattern, ms): succeeds once a message matches @p pattern. On
/// failure the message names the pattern and the limit and lists every message the capture
/// holds, or says why the wait was refused.
inline ::testing::AssertionResult LogsWithin(KUVMessageCapture &capture,
                                             const QRegularExpression &pattern, int ms = 5000)
{
    std::ostringstream head;
    head << "a message matching \"" << pattern.pattern().toStdString() << "\" within " << ms
         << " ms";
    // The capture's own refusal is one of its messages.
    const qsizetype before = capture.messages().size();
    if (capture.waitForMessage(pattern, ms))
        return ::testing::AssertionSuccess() << head.str();
    const QList<KUVMessageCapture::Message> messages = capture.messages();
    for (qsizetype i = before; i < messages.size(); ++i) {
        const QString &text = messages.at(i).text;
        if (text.startsWith(QLatin1String("KUVMessageCapture: waitForMessage() ")))
            return Detail::refused("waiting for " + head.str(), text.toStdString());
    }
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << "no " << head.str().substr(2) << "; ";
    if (messages.isEmpty())
        return failure << "nothing logged";
    return failure << messages.size()
                   << " logged: " << Detail::listMessages(messages).toStdString();
}

/// LogsWithin() with a std::chrono limit.
inline ::testing::AssertionResult LogsWithin(KUVMessageCapture &capture,
                                             const QRegularExpression &pattern,
                                             std::chrono::milliseconds limit)
{
    return LogsWithin(capture, pattern, Detail::clamped(limit));
}

/// Runs loop.enterLoopMSecs(ms): succeeds when exitLoop() ended the loop before its limit. On
/// failure the message says that the limit passed, or why the loop was refused.
inline ::testing::AssertionResult ExitsWithin(QTestEventLoop &loop, int ms = 5000)
{
    const Detail::RefusalWatch watch;
    loop.enterLoopMSecs(ms);
    std::ostringstream head;
    head << "the loop ";
    if (!loop.timeout())
        return ::testing::AssertionSuccess() << head.str() << "was left within " << ms << " ms";
    if (const std::string refusal = watch.refusal(); !refusal.empty()) {
        head << "of " << ms << " ms";
        return Detail::refused(head.str(), refusal);
    }
    return ::testing::AssertionFailure()
        << head.str() << "was not left within " << ms << " ms: its limit ended it";
}

/// ExitsWithin() with a std::chrono limit.
inline ::testing::AssertionResult ExitsWithin(QTestEventLoop &loop, std::chrono::milliseconds limit)
{
    return ExitsWithin(loop, Detail::clamped(limit));
}

/// Succeeds when every expectation of @p capture is met; otherwise the failure lists what was
/// expected and what was logged instead: `EXPECT_TRUE(KUVUtBaseTests::MetExpectations(capture))`.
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

/// The strict mode: fails the running test for every Qt warning, critical or fatal message that
/// no KUVMessageCapture takes; debug and info messages go to standard error. The failure points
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
        testThread() = QThread::currentThreadId();
        previousHandler = qInstallMessageHandler(&FailOnQtWarnings::handle);
    }
    /// Puts back the handler that was in force before (after the last test).
    void TearDown() override { qInstallMessageHandler(previousHandler); }

private:
    static Qt::HANDLE &testThread()
    {
        static Qt::HANDLE thread = nullptr;
        return thread;
    }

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
        if (QThread::currentThreadId() != testThread())
            where += " from another thread";
        // At the message's own place, or at no file at all: this header is not where it was
        // logged.
        ADD_FAILURE_AT(context.file, context.file ? context.line : -1)
            << "Qt " << kind << where << ": " << text.toStdString();
    }

    QtMessageHandler previousHandler = nullptr;
};

} // namespace KUVUtBaseTests

#endif // KUVUTBASETESTS_GTESTHELPERS_H
