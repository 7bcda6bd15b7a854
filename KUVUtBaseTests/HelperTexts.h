// SPDX-License-Identifier: MIT
#ifndef KUVUTBASETESTS_HELPERTEXTS_H
#define KUVUTBASETESTS_HELPERTEXTS_H

/// \file HelperTexts.h
/// The helpers of every test framework, built once: each helper that waits (the `...Within`
/// family) and MetExpectations() computes here whether it passed and the text that says what
/// happened, as a KUVUtBaseTests::HelperResult. GTestHelpers.h, Catch2Helpers.h and
/// DoctestHelpers.h give them to their framework under the same names in namespace
/// KUVUtBaseTests; include one of those.
///
/// Each helper that waits learns how its wait ended from the wait itself
/// (KUVUtBaseTests::takeLastWaitOutcome()): it installs no message handler and reads no
/// warning text. It never touches an object that was destroyed during its wait. Every helper
/// takes its limit as an int of milliseconds or as any std::chrono duration.
///
/// The std::ostream operators here print Qt's enums and flags by their keys, and spies and
/// recorders as `qDebug()` shows them, for any framework that prints through operator<<.

#include "KUVMessageCapture.h"
#include "KUVSignalRecorder.h"
#include "KUVSignalSpy.h"
#include "KUVThreadPoolGuard.h"
#include "KUVWorkerThread.h"
#include "QTestEventLoop.h"
#include "WaitOutcome.h"

#include <QtCore/QtGlobal>

#include <QtCore/QByteArray>
#include <QtCore/QDebug>
#include <QtCore/QList>
#include <QtCore/QRegularExpression>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QThread>
#include <QtCore/QVariant>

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
#include <type_traits>
#include <utility>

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

// One recorded emission: (value, value, ...).
inline std::string entryText(const QList<QVariant> &emission)
{
    std::string text = "(";
    for (qsizetype i = 0; i < emission.size(); ++i)
        text += (i > 0 ? ", " : "") + valueText(emission.at(i));
    return text + ')';
}

} // namespace KUVUtBaseTestsPrinters
/// \endcond

/// Prints an enum that Qt's meta-object system knows (declared with Q_ENUM, Q_ENUM_NS or
/// Q_FLAG) by its key, as QDebug does: "Sender::Status::Busy" in a failed comparison of any
/// framework that prints through operator<<, not a number. Found where the enum's class or
/// namespace is the global one; for an enum of a namespace of your own, declare this operator there
/// too, with a using-declaration of the global one.
template <typename E, typename = std::enable_if_t<std::is_enum_v<E>>,
          typename = decltype(qt_getEnumMetaObject(std::declval<E>()))>
std::ostream &operator<<(std::ostream &os, E value)
{
    return os << KUVUtBaseTestsPrinters::debugText(value);
}

/// Prints flags of an enum that Qt's meta-object system knows by their keys, as QDebug does.
template <typename E, typename = decltype(qt_getEnumMetaObject(std::declval<E>()))>
std::ostream &operator<<(std::ostream &os, QFlags<E> flags)
{
    return os << KUVUtBaseTestsPrinters::debugText(flags);
}

/// Streams the signal, whether the spy is attached, and the recorded emissions with their
/// values (as `qDebug() << spy` shows them), so that `ASSERT_TRUE(spy.wait(100)) << spy;` works.
inline std::ostream &operator<<(std::ostream &os, const KUVSignalSpy &spy)
{
    return os << KUVUtBaseTestsPrinters::debugText(spy);
}

/// Streams a recorder as `qDebug() << recorder` shows it: its signals and entries, capped.
inline std::ostream &operator<<(std::ostream &os, const KUVSignalRecorder &recorder)
{
    return os << KUVUtBaseTestsPrinters::debugText(recorder);
}

namespace KUVUtBaseTests {

/// What a helper found: whether it passed, and the text that says what happened (on success
/// too: "an emission of finished() within 100 ms"). Tested as a bool, printed through
/// operator<<, so that `CHECK(KUVUtBaseTests::EmitsWithin(spy, 100ms))` shows the text where
/// the framework shows the expression's value.
class HelperResult
{
public:
    /// A result that @p passed (or not), with its text.
    HelperResult(bool passed, std::string message)
        : ok(passed)
        , text(std::move(message))
    { }
    /// True when the helper passed.
    explicit operator bool() const { return ok; }
    /// The text, as a failure message shows it.
    const char *message() const { return text.c_str(); }
    /// Writes the text.
    friend std::ostream &operator<<(std::ostream &os, const HelperResult &result)
    {
        return os << result.text;
    }

private:
    bool ok;
    std::string text;
};

/// \cond internal
namespace Detail {

// A HelperResult being written: `return Outcome(false) << "no emission of " << signal;`.
class Outcome
{
public:
    explicit Outcome(bool passed)
        : ok(passed)
    { }
    template <typename Part> Outcome &operator<<(const Part &part)
    {
        text << part;
        return *this;
    }
    operator HelperResult() const { return HelperResult(ok, text.str()); } // NOLINT

private:
    bool ok;
    std::ostringstream text;
};

// The strict mode's text for a message that no capture took: "Qt warning [category] from
// another thread (\"worker\"): text". The category shows outside the default one, the thread's
// name where it has one. Called in the thread that logged.
inline std::string strictFailureText(QtMsgType type, const QMessageLogContext &context,
                                     const QString &text, bool fromAnotherThread)
{
    std::string where;
    if (context.category && std::strcmp(context.category, "default") != 0)
        where = std::string(" [") + context.category + ']';
    if (fromAnotherThread) {
        where += " from another thread";
        if (const QString name = QThread::currentThread()->objectName(); !name.isEmpty())
            where += " (\"" + name.toStdString() + "\")";
    }
    return std::string("Qt ") + messageTypeName(type) + where + ": " + text.toStdString();
}

} // namespace Detail
/// \endcond

/// \cond internal
namespace Detail {

// "#0 (QVariant(int, 1)); #1 (QVariant(int, 2))": @p count entries of the record from
// @p first, capped as every listing is, at a cost that does not grow with the record.
inline std::string listEmissions(const KUVSignalSpy &spy, qsizetype first, qsizetype count)
{
    return spy.listing(first, count).toStdString();
}

// "<what> <signal> within <ms> ms"
inline std::string within(const char *what, const std::string &signal, qint64 ms)
{
    std::ostringstream text;
    text << what << ' ' << signal << " within " << ms << " ms";
    return text.str();
}

// "<head>; none <label>" or "<head>; 2 <label>: #0 (...); #1 (...)", for the first @p count
// entries of the record.
inline HelperResult failureListing(const std::string &head, const KUVSignalSpy &spy,
                                   qsizetype count, const char *label)
{
    Detail::Outcome failure(false);
    if (count <= 0)
        return failure << head << "; none " << label;
    return failure << head << "; " << count << ' ' << label << ": " << listEmissions(spy, 0, count);
}

inline HelperResult notAttached()
{
    return Detail::Outcome(false)
        << "the spy is not attached to any signal (see the warning given when it was made)";
}

// A failure of a wait that ran on a thread's virtual clock says so, at the end of its text:
// "... (virtual time: +30000 ms)".
template <typename Text> HelperResult withClock(const WaitOutcome &outcome, const Text &text)
{
    HelperResult result = text();
    if (result || outcome.virtualMSecs() < 0)
        return result;
    return Outcome(false) << result.message() << " (virtual time: +" << outcome.virtualMSecs()
                          << " ms)";
}

// How a wait ended other than by reaching what it waited for or by running to its limit, as
// the end of a failure text after what the wait was ("waiting for ... within 100 ms"); empty
// for those two. @p object names what waited ("the spy").
inline std::string otherEnd(const WaitOutcome &outcome, const char *object)
{
    switch (outcome.kind()) {
    case WaitOutcome::Reached:
    case WaitOutcome::TimedOut:
        return {};
    case WaitOutcome::Refused:
        return " was refused: " + outcome.refusal().toStdString();
    case WaitOutcome::ObjectDestroyed:
        return std::string(" ended: ") + object + " was destroyed during the wait";
    case WaitOutcome::EndedFromOutside:
        return " ended before its limit: the event loop was ended from outside "
               "(QCoreApplication::exit())";
    }
    return {};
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

namespace Helpers {

/// Runs spy.wait(ms): succeeds when an emission arrives during the call. On failure the message
/// names the signal and the limit and lists what had been recorded before, or says why the wait
/// was refused, or that the spy was destroyed during it.
inline HelperResult EmitsWithin(KUVSignalSpy &spy, int ms = 5000)
{
    if (!spy.isValid())
        return Detail::notAttached();
    const std::string signal = spy.signal().toStdString();
    // Only the count: a passing helper costs the same at any size of the record.
    const qsizetype before = spy.count();
    const bool emitted = spy.wait(ms);
    const WaitOutcome outcome = takeLastWaitOutcome();
    return KUVUtBaseTests::Detail::withClock(outcome, [&]() -> HelperResult {
        if (emitted)
            return Detail::Outcome(true) << Detail::within("an emission of", signal, ms);
        if (const std::string other = Detail::otherEnd(outcome, "the spy"); !other.empty())
            return Detail::Outcome(false)
                << Detail::within("waiting for an emission of", signal, ms) << other;
        // Nothing was emitted during the wait: what was recorded before leads the record still.
        return Detail::failureListing(Detail::within("no emission of", signal, ms), spy,
                                      std::min(before, spy.count()), "recorded before the wait");
    });
}

/// EmitsWithin() with a std::chrono limit.
template <typename Rep, typename Period>
HelperResult EmitsWithin(KUVSignalSpy &spy, std::chrono::duration<Rep, Period> limit)
{
    return EmitsWithin(spy, Detail::limitAsInt(limit));
}

/// Runs spy.waitForCount(n, ms): succeeds once @p n emissions were recorded in all. On failure
/// the message names the signal and the limit and lists every recorded emission, or says why
/// the wait was refused, or that the spy was destroyed during it.
inline HelperResult RecordsWithin(KUVSignalSpy &spy, qsizetype n, int ms = 5000)
{
    if (!spy.isValid())
        return Detail::notAttached();
    const std::string signal = spy.signal().toStdString();
    const bool reached = spy.waitForCount(int(std::clamp<qsizetype>(n, INT_MIN, INT_MAX)), ms);
    const WaitOutcome outcome = takeLastWaitOutcome();
    return KUVUtBaseTests::Detail::withClock(outcome, [&]() -> HelperResult {
        std::ostringstream what;
        if (const std::string other = Detail::otherEnd(outcome, "the spy"); !other.empty()) {
            what << "waiting for " << n << " emissions of";
            return Detail::Outcome(false)
                << Detail::within(what.str().c_str(), signal, ms) << other;
        }
        if (reached) {
            what << spy.count() << " of " << n << " emissions of";
            return Detail::Outcome(true) << Detail::within(what.str().c_str(), signal, ms);
        }
        const qsizetype recorded = spy.count();
        Detail::Outcome result(false);
        what << recorded << " of " << n << " emissions of";
        result << Detail::within(what.str().c_str(), signal, ms);
        if (recorded > 0)
            result << ": " << Detail::listEmissions(spy, 0, recorded);
        return result;
    });
}

/// RecordsWithin() with a std::chrono limit.
template <typename Rep, typename Period>
HelperResult RecordsWithin(KUVSignalSpy &spy, qsizetype n, std::chrono::duration<Rep, Period> limit)
{
    return RecordsWithin(spy, n, Detail::limitAsInt(limit));
}

} // namespace Helpers

/// \cond internal
namespace Detail {

template <typename Wait>
HelperResult matchesWithin(KUVSignalSpy &spy, int ms, const Wait &waitForMatch)
{
    if (!spy.isValid())
        return notAttached();
    const std::string signal = spy.signal().toStdString();
    const bool matched = waitForMatch();
    const WaitOutcome outcome = takeLastWaitOutcome();
    return KUVUtBaseTests::Detail::withClock(outcome, [&]() -> HelperResult {
        if (matched)
            return Detail::Outcome(true) << within("a matching emission of", signal, ms);
        if (const std::string other = otherEnd(outcome, "the spy"); !other.empty())
            return Detail::Outcome(false)
                << within("waiting for a matching emission of", signal, ms) << other;
        return failureListing(within("no matching emission of", signal, ms), spy, spy.count(),
                              "recorded");
    });
}

} // namespace Detail
/// \endcond

namespace Helpers {

/// Runs spy.waitForMatch(matches, ms): succeeds once a recorded emission satisfies @p matches.
/// On failure the message names the signal and the limit and lists every recorded emission, or
/// says why the wait was refused, or that the spy was destroyed during it.
inline HelperResult MatchesWithin(KUVSignalSpy &spy,
                                  const std::function<bool(const QList<QVariant> &)> &matches,
                                  int ms = 5000)
{
    return Detail::matchesWithin(spy, ms, [&] { return spy.waitForMatch(matches, ms); });
}

/// MatchesWithin() with a std::chrono limit.
template <typename Rep, typename Period>
HelperResult MatchesWithin(KUVSignalSpy &spy,
                           const std::function<bool(const QList<QVariant> &)> &matches,
                           std::chrono::duration<Rep, Period> limit)
{
    return MatchesWithin(spy, matches, Detail::limitAsInt(limit));
}

/// MatchesWithin() with a predicate that takes the signal's arguments as typed values, as the
/// spy's typed waitForMatch() does: `MatchesWithin(spy, [](int code, QProcess::ExitStatus s) {
/// return code == 0 && s == QProcess::NormalExit; })`.
template <typename Predicate,
          typename = std::enable_if_t<KUVUtBaseTests::Detail::isTypedPredicate<Predicate>>>
HelperResult MatchesWithin(KUVSignalSpy &spy, Predicate &&matches, int ms = 5000)
{
    return Detail::matchesWithin(spy, ms, [&] { return spy.waitForMatch(matches, ms); });
}

/// The typed MatchesWithin() with a std::chrono limit.
template <typename Predicate, typename Rep, typename Period,
          typename = std::enable_if_t<KUVUtBaseTests::Detail::isTypedPredicate<Predicate>>>
HelperResult MatchesWithin(KUVSignalSpy &spy, Predicate &&matches,
                           std::chrono::duration<Rep, Period> limit)
{
    return MatchesWithin(spy, std::forward<Predicate>(matches), Detail::limitAsInt(limit));
}

/// Runs spy.noEmissionWithin(ms): succeeds when nothing was emitted during the call. On failure
/// the message lists the emissions that arrived, or says why the time could not be watched.
inline HelperResult NoEmissionWithin(KUVSignalSpy &spy, int ms)
{
    if (!spy.isValid())
        return Detail::notAttached();
    const std::string signal = spy.signal().toStdString();
    const qsizetype before = spy.count();
    const bool none = spy.noEmissionWithin(ms);
    const WaitOutcome outcome = takeLastWaitOutcome();
    return KUVUtBaseTests::Detail::withClock(outcome, [&]() -> HelperResult {
        if (none)
            return Detail::Outcome(true) << Detail::within("no emission of", signal, ms);
        if (const std::string other = Detail::otherEnd(outcome, "the spy"); !other.empty())
            return Detail::Outcome(false)
                << Detail::within("watching for no emission of", signal, ms) << other;
        // What came during the watch: the entries past those before it, or, after a clear()
        // meanwhile, all that the spy now holds.
        const qsizetype recorded = spy.count();
        const qsizetype first = recorded > before ? before : 0;
        return Detail::Outcome(false) << Detail::within("an emission of", signal, ms) << ": "
                                      << Detail::listEmissions(spy, first, recorded - first);
    });
}

/// NoEmissionWithin() with a std::chrono limit.
template <typename Rep, typename Period>
HelperResult NoEmissionWithin(KUVSignalSpy &spy, std::chrono::duration<Rep, Period> limit)
{
    return NoEmissionWithin(spy, Detail::limitAsInt(limit));
}

} // namespace Helpers

/// \cond internal
namespace Detail {

// "started() recorded 1, finished() recorded none" for the spies of a group; with @p entries,
// what each recorded too: "started() recorded 1: #0 (...); finished() recorded none".
inline std::string spiesRecorded(const QList<KUVSignalSpy *> &spies, bool entries = false)
{
    std::ostringstream text;
    for (qsizetype i = 0; i < spies.size(); ++i) {
        text << (i == 0 ? "" : entries ? "; " : ", ");
        const KUVSignalSpy *spy = spies.at(i);
        if (!spy) {
            text << "(null)";
            continue;
        }
        text << (spy->isValid() ? spy->signal().toStdString() : "(not attached)") << " recorded ";
        const qsizetype recorded = spy->count();
        if (recorded == 0)
            text << "none";
        else if (entries)
            text << recorded << ": " << listEmissions(*spy, 0, recorded);
        else
            text << recorded;
    }
    return text.str();
}

inline HelperResult groupWithin(const char *call, const QList<KUVSignalSpy *> &spies, int ms,
                                bool all)
{
    const bool reached
        = all ? KUVSignalSpy::waitForAll(spies, ms) : KUVSignalSpy::waitForAny(spies, ms);
    const WaitOutcome outcome = takeLastWaitOutcome();
    return KUVUtBaseTests::Detail::withClock(outcome, [&]() -> HelperResult {
        std::ostringstream head;
        if (const std::string other = otherEnd(outcome, "one of the spies"); !other.empty()) {
            head << call << " within " << ms << " ms" << other;
            return Detail::Outcome(false) << head.str();
        }
        if (reached) {
            head << (all ? "every spy recorded" : "a spy recorded") << " within " << ms
                 << " ms: " << spiesRecorded(spies);
            return Detail::Outcome(true) << head.str();
        }
        head << (all ? "not every spy recorded" : "no spy recorded") << " an emission within " << ms
             << " ms: " << spiesRecorded(spies, true);
        return Detail::Outcome(false) << head.str();
    });
}

} // namespace Detail
/// \endcond

namespace Helpers {

/// Runs KUVSignalSpy::waitForAll(spies, ms): succeeds once every spy has recorded an emission.
/// The message names each spy's signal and how many emissions it recorded (on failure, which:
/// the capped listing of each spy that recorded), or says why the wait was refused, or that one
/// of the spies was destroyed during it.
inline HelperResult AllEmitWithin(const QList<KUVSignalSpy *> &spies, int ms = 5000)
{
    return Detail::groupWithin("waitForAll()", spies, ms, true);
}

/// AllEmitWithin() with a std::chrono limit.
template <typename Rep, typename Period>
HelperResult AllEmitWithin(const QList<KUVSignalSpy *> &spies,
                           std::chrono::duration<Rep, Period> limit)
{
    return AllEmitWithin(spies, Detail::limitAsInt(limit));
}

/// Runs KUVSignalSpy::waitForAny(spies, ms): succeeds once any spy has recorded an emission.
/// The message names each spy's signal and how many emissions it recorded (on success: which
/// ones did), or says why the wait was refused, or that one of the spies was destroyed during it.
inline HelperResult AnyEmitsWithin(const QList<KUVSignalSpy *> &spies, int ms = 5000)
{
    return Detail::groupWithin("waitForAny()", spies, ms, false);
}

/// AnyEmitsWithin() with a std::chrono limit.
template <typename Rep, typename Period>
HelperResult AnyEmitsWithin(const QList<KUVSignalSpy *> &spies,
                            std::chrono::duration<Rep, Period> limit)
{
    return AnyEmitsWithin(spies, Detail::limitAsInt(limit));
}

/// Runs QTestEventLoop::waitUntil(condition, ms): succeeds once @p condition holds. On failure:
/// `"five rows" did not hold within 1000 ms`, with the @p description given, or why the wait
/// was refused.
inline HelperResult HoldsWithin(const std::function<bool()> &condition, const char *description,
                                int ms = 5000)
{
    std::ostringstream head;
    head << '"' << description << "\" ";
    const bool held = QTestEventLoop::waitUntil(condition, ms);
    const WaitOutcome outcome = takeLastWaitOutcome();
    return KUVUtBaseTests::Detail::withClock(outcome, [&]() -> HelperResult {
        if (held)
            return Detail::Outcome(true) << head.str() << "held within " << ms << " ms";
        if (const std::string other = Detail::otherEnd(outcome, "its object"); !other.empty())
            return Detail::Outcome(false) << head.str() << "watched for " << ms << " ms" << other;
        return Detail::Outcome(false) << head.str() << "did not hold within " << ms << " ms";
    });
}

/// HoldsWithin() with a std::chrono limit.
template <typename Rep, typename Period>
HelperResult HoldsWithin(const std::function<bool()> &condition, const char *description,
                         std::chrono::duration<Rep, Period> limit)
{
    return HoldsWithin(condition, description, Detail::limitAsInt(limit));
}

/// Runs capture.waitForMessage(pattern, ms): succeeds once a message matches @p pattern. On
/// failure the message names the pattern and the limit and lists every message the capture
/// holds, or says why the wait was refused, or that the capture was destroyed during it.
inline HelperResult LogsWithin(KUVMessageCapture &capture, const QRegularExpression &pattern,
                               int ms = 5000)
{
    std::ostringstream head;
    head << "a message matching \"" << pattern.pattern().toStdString() << "\" within " << ms
         << " ms";
    const bool logged = capture.waitForMessage(pattern, ms);
    const WaitOutcome outcome = takeLastWaitOutcome();
    return KUVUtBaseTests::Detail::withClock(outcome, [&]() -> HelperResult {
        if (logged)
            return Detail::Outcome(true) << head.str();
        if (const std::string other = Detail::otherEnd(outcome, "the capture"); !other.empty())
            return Detail::Outcome(false) << "waiting for " << head.str() << other;
        const QList<KUVMessageCapture::Message> messages = capture.messages();
        Detail::Outcome failure(false);
        failure << "no " << head.str().substr(2) << "; ";
        if (messages.isEmpty())
            return failure << "nothing logged";
        return failure << messages.size()
                       << " logged: " << Detail::listMessages(messages).toStdString();
    });
}

/// LogsWithin() with a std::chrono limit.
template <typename Rep, typename Period>
HelperResult LogsWithin(KUVMessageCapture &capture, const QRegularExpression &pattern,
                        std::chrono::duration<Rep, Period> limit)
{
    return LogsWithin(capture, pattern, Detail::limitAsInt(limit));
}

/// Runs loop.enterLoopMSecs(ms): succeeds when exitLoop() ended the loop before its limit. On
/// failure the message says that the limit passed, or why the loop was refused, or that
/// something else ended it (the loop destroyed, QCoreApplication::exit()).
inline HelperResult ExitsWithin(QTestEventLoop &loop, int ms = 5000)
{
    loop.enterLoopMSecs(ms);
    const WaitOutcome outcome = takeLastWaitOutcome();
    return KUVUtBaseTests::Detail::withClock(outcome, [&]() -> HelperResult {
        std::ostringstream head;
        head << "the loop ";
        if (outcome.kind() == WaitOutcome::Reached)
            return Detail::Outcome(true) << head.str() << "was left within " << ms << " ms";
        if (const std::string other = Detail::otherEnd(outcome, "the loop"); !other.empty())
            return Detail::Outcome(false) << head.str() << "of " << ms << " ms" << other;
        return Detail::Outcome(false)
            << head.str() << "was not left within " << ms << " ms: its limit ended it";
    });
}

/// ExitsWithin() with a std::chrono limit.
template <typename Rep, typename Period>
HelperResult ExitsWithin(QTestEventLoop &loop, std::chrono::duration<Rep, Period> limit)
{
    return ExitsWithin(loop, Detail::limitAsInt(limit));
}

} // namespace Helpers

/// \cond internal
namespace Detail {

inline const char *orderName(KUVSignalRecorder::Order order)
{
    switch (order) {
    case KUVSignalRecorder::InOrder:
        return "in order";
    case KUVSignalRecorder::Exactly:
        return "exactly";
    case KUVSignalRecorder::AnyOrder:
        return "in any order";
    }
    return "";
}

// "started() of Job; failed(QString) of Job"
inline std::string stepList(const QList<KUVSignalRecorder::Step> &steps)
{
    std::string text;
    for (const KUVSignalRecorder::Step &step : steps)
        text += (text.empty() ? "" : "; ") + step.description().toStdString();
    return text;
}

// "1 of 3 came (started() of Job: #0; finished() of Job: missing)"
inline std::string sequenceProgress(const QList<KUVSignalRecorder::Step> &steps,
                                    const KUVSignalRecorder::Progress &progress)
{
    std::ostringstream text;
    qsizetype wanted = 0;
    qsizetype met = 0;
    std::string each;
    for (qsizetype i = 0; i < steps.size(); ++i) {
        if (steps.at(i).isNever())
            continue;
        ++wanted;
        const qsizetype entry = progress.matched.value(i, -1);
        met += entry >= 0 ? 1 : 0;
        each += (each.empty() ? "" : "; ") + steps.at(i).description().toStdString() + ": "
            + (entry >= 0 ? '#' + std::to_string(entry) : std::string("missing"));
    }
    text << met << " of " << wanted << " came (" << each << ')';
    return text.str();
}

// The plain form of a property's value: 5, true, "text"; what QDebug writes for the others.
inline std::string plainValue(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<QString>())
        return '"' + value.toString().toStdString() + '"';
    if (value.metaType().id() < QMetaType::User && value.canConvert<QString>())
        return value.toString().toStdString();
    return KUVUtBaseTestsPrinters::valueText(value);
}

} // namespace Detail
/// \endcond

namespace Helpers {

/// Runs recorder.waitForSequence(steps, ms, order): succeeds once the record, from its first
/// entry on, holds the sequence. On failure the message names the steps, tells which came (and
/// as which entry) and which did not, what broke the sequence (an entry of a never() step, a
/// wrong entry under Exactly, a sender destroyed), and lists what was recorded; or says why
/// the wait was refused, or that the recorder was destroyed during it.
inline HelperResult SequenceWithin(KUVSignalRecorder &recorder,
                                   const QList<KUVSignalRecorder::Step> &steps, int ms = 5000,
                                   KUVSignalRecorder::Order order = KUVSignalRecorder::InOrder)
{
    qsizetype wanted = 0;
    for (const KUVSignalRecorder::Step &step : steps)
        wanted += step.isNever() ? 0 : 1;
    std::ostringstream head;
    head << "the sequence of " << wanted << (wanted == 1 ? " step (" : " steps (")
         << Detail::orderName(order) << ')';
    KUVSignalRecorder::Progress progress;
    const bool complete = recorder.waitForSequence(steps, ms, order, 0, &progress);
    const WaitOutcome outcome = takeLastWaitOutcome();
    return KUVUtBaseTests::Detail::withClock(outcome, [&]() -> HelperResult {
        if (complete)
            return Detail::Outcome(true) << head.str() << " came within " << ms << " ms";
        if (const std::string other = Detail::otherEnd(outcome, "the recorder"); !other.empty())
            return Detail::Outcome(false)
                << "waiting for " << head.str() << " within " << ms << " ms" << other;
        Detail::Outcome failure(false);
        failure << head.str();
        if (progress.broken >= 0) {
            bool never = false;
            for (qsizetype i = 0; i < steps.size(); ++i)
                never = never
                    || (steps.at(i).isNever() && progress.matched.value(i, -1) == progress.broken);
            failure << " was broken within " << ms << " ms by "
                    << recorder.listing(progress.broken, 1).toStdString()
                    << (never ? ", which must not come" : ", which is not the next step");
        } else if (progress.senderGone >= 0) {
            failure << " can no longer complete: the sender of "
                    << steps.at(progress.senderGone).description().toStdString()
                    << " was destroyed";
        } else {
            failure << " did not complete within " << ms << " ms";
        }
        failure << ": " << Detail::sequenceProgress(steps, progress);
        const qsizetype recorded = recorder.count();
        if (recorded == 0)
            return failure << "; nothing recorded";
        return failure << "; " << recorded
                       << " recorded: " << recorder.listing(0, recorded).toStdString();
    });
}

/// SequenceWithin() with a std::chrono limit.
template <typename Rep, typename Period>
HelperResult SequenceWithin(KUVSignalRecorder &recorder,
                            const QList<KUVSignalRecorder::Step> &steps,
                            std::chrono::duration<Rep, Period> limit,
                            KUVSignalRecorder::Order order = KUVSignalRecorder::InOrder)
{
    return SequenceWithin(recorder, steps, Detail::limitAsInt(limit), order);
}

/// Runs recorder.waitForNone(steps, ms): succeeds when no entry that meets one of @p steps
/// arrived during the call. On failure the message lists the entries that arrived meanwhile, or
/// says why the time could not be watched.
inline HelperResult NoneWithin(KUVSignalRecorder &recorder,
                               const QList<KUVSignalRecorder::Step> &steps, int ms)
{
    const std::string named = Detail::stepList(steps);
    const qsizetype before = recorder.count();
    const bool none = recorder.waitForNone(steps, ms);
    const WaitOutcome outcome = takeLastWaitOutcome();
    return KUVUtBaseTests::Detail::withClock(outcome, [&]() -> HelperResult {
        if (none)
            return Detail::Outcome(true) << "none of " << named << " within " << ms << " ms";
        if (const std::string other = Detail::otherEnd(outcome, "the recorder"); !other.empty())
            return Detail::Outcome(false)
                << "watching for none of " << named << " within " << ms << " ms" << other;
        const qsizetype recorded = recorder.count();
        const qsizetype first = recorded > before ? before : 0;
        return Detail::Outcome(false)
            << "one of " << named << " came within " << ms
            << " ms: " << recorder.listing(first, recorded - first).toStdString();
    });
}

/// NoneWithin() with a std::chrono limit.
template <typename Rep, typename Period>
HelperResult NoneWithin(KUVSignalRecorder &recorder, const QList<KUVSignalRecorder::Step> &steps,
                        std::chrono::duration<Rep, Period> limit)
{
    return NoneWithin(recorder, steps, Detail::limitAsInt(limit));
}

/// Runs KUVSignalRecorder::waitForProperty(object, name, value, ms): succeeds once the property
/// equals @p value. On failure the message tells the values the property had ("count of
/// Counter did not become 5 within 100 ms; it was 0, then 1, 2, 3"), and that it was checked
/// every 10 ms for a property without a NOTIFY signal; or says why the wait was refused, or
/// that the object was destroyed during it.
inline HelperResult PropertyBecomesWithin(QObject *object, const char *name, const QVariant &value,
                                          int ms = 5000)
{
    std::string what = std::string(name ? name : "(null)") + " of "
        + (object ? object->metaObject()->className() : "a null object");
    bool polled = false;
    if (object && name) {
        const int index = object->metaObject()->indexOfProperty(name);
        polled = index < 0 || !object->metaObject()->property(index).hasNotifySignal();
    }
    QList<QVariant> taken;
    const bool became = KUVSignalRecorder::waitForProperty(object, name, value, ms, &taken);
    const WaitOutcome outcome = takeLastWaitOutcome();
    return KUVUtBaseTests::Detail::withClock(outcome, [&]() -> HelperResult {
        const std::string target = Detail::plainValue(value);
        if (became)
            return Detail::Outcome(true)
                << what << " became " << target << " within " << ms << " ms";
        if (const std::string other = Detail::otherEnd(outcome, "the object"); !other.empty())
            return Detail::Outcome(false) << "waiting for " << what << " to become " << target
                                          << " within " << ms << " ms" << other;
        Detail::Outcome failure(false);
        failure << what << " did not become " << target << " within " << ms << " ms; it was ";
        Detail::forEachListed(
            taken.size(),
            [&](qsizetype i) {
                failure << (i == 0       ? ""
                                : i == 1 ? ", then "
                                         : ", ")
                        << Detail::plainValue(taken.at(i));
            },
            [&](qsizetype left) { failure << ", ... " << left << " more ..."; });
        if (polled)
            failure << " (checked every 10 ms: the property has no NOTIFY signal)";
        return failure;
    });
}

/// PropertyBecomesWithin() with a std::chrono limit.
template <typename Rep, typename Period>
HelperResult PropertyBecomesWithin(QObject *object, const char *name, const QVariant &value,
                                   std::chrono::duration<Rep, Period> limit)
{
    return PropertyBecomesWithin(object, name, value, Detail::limitAsInt(limit));
}

/// Succeeds when every expectation of @p capture is met; otherwise the failure lists what was
/// expected and what was logged instead: `CHECK(KUVUtBaseTests::MetExpectations(capture))`.
inline HelperResult MetExpectations(const KUVMessageCapture &capture)
{
    const QStringList unmet = capture.unmetExpectations();
    if (unmet.isEmpty())
        return Detail::Outcome(true) << "every expected message was logged";
    return Detail::Outcome(false) << unmet.join(QLatin1Char('\n')).toStdString();
}

} // namespace Helpers

/// \cond internal
namespace Detail {

// A KUVMessageCapture that fails the running test at the end of its scope, at the line where it
// was made, when one of its expectations is unmet: the ExpectedMessages of each framework,
// whose Report::failAt(file, line, text) adds the failure.
template <typename Report> class BasicExpectedMessages : public KUVMessageCapture
{
public:
    // @p file and @p line are where the capture is made (the caller's).
    explicit BasicExpectedMessages(Mode mode = TakeExpected, const char *file = __builtin_FILE(),
                                   int line = __builtin_LINE())
        : KUVMessageCapture(mode)
        , madeInFile(file)
        , madeAtLine(line)
    { }
    ~BasicExpectedMessages()
    {
        const HelperResult met = Helpers::MetExpectations(*this);
        if (!met)
            Report::failAt(madeInFile, madeAtLine, met.message());
    }
    BasicExpectedMessages(const BasicExpectedMessages &) = delete;
    BasicExpectedMessages &operator=(const BasicExpectedMessages &) = delete;

private:
    const char *madeInFile;
    int madeAtLine;
};

// The strict mode's message handler, for a framework whose Report::strictFailure(file, line,
// text, inTestThread) fails the running test: every warning, critical or fatal message that no
// capture takes fails it, at the message's own place where Qt provides one (debug builds of
// the code that logs) and at no file otherwise; debug and info messages go to standard error,
// as Qt's own handler writes them (QT_MESSAGE_PATTERN included).
template <typename Report> class StrictMode
{
public:
    // In the thread that runs the tests.
    static void install()
    {
        testThread() = QThread::currentThreadId();
        previousHandler() = qInstallMessageHandler(&handle);
    }
    static void uninstall() { qInstallMessageHandler(previousHandler()); }

private:
    static Qt::HANDLE &testThread()
    {
        static Qt::HANDLE thread = nullptr;
        return thread;
    }
    static QtMessageHandler &previousHandler()
    {
        static QtMessageHandler handler = nullptr;
        return handler;
    }
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (type == QtDebugMsg || type == QtInfoMsg) {
            std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
            return;
        }
        if (type == QtFatalMsg) // Qt aborts the program next: say it before the framework can.
            std::fprintf(stderr, "Qt fatal: %s\n", qPrintable(text));
        const bool inTestThread = QThread::currentThreadId() == testThread();
        Report::strictFailure(context.file, context.file ? context.line : -1,
                              strictFailureText(type, context, text, !inTestThread), inTestThread);
    }
};

// The Report of a framework whose assertions belong to the thread that runs the tests
// (Catch2's; doctest's, in one design with it): a strict-mode failure from another thread is
// handed over to that thread by the framework's main (Derived::handOverToTestThread()).
template <typename Derived> struct ThreadBoundReport
{
    static void strictFailure(const char *file, int line, const std::string &text,
                              bool inTestThread)
    {
        if (inTestThread)
            Derived::failAt(file, line, text);
        else
            Derived::handOverToTestThread(file, line, text);
    }
};

} // namespace Detail
/// \endcond

} // namespace KUVUtBaseTests

#endif // KUVUTBASETESTS_HELPERTEXTS_H
