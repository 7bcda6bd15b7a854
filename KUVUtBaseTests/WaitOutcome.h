// SPDX-License-Identifier: MIT
#ifndef KUVUTBASETESTS_WAITOUTCOME_H
#define KUVUTBASETESTS_WAITOUTCOME_H

/// \file WaitOutcome.h
/// KUVUtBaseTests::WaitOutcome: how a wait of the library ended.

#include "KUVUtBaseTestsExport.h"

#include <QtCore/QString>

#include <chrono>
#include <climits>
#include <cmath>
#include <ratio>

namespace KUVUtBaseTests {

/// How a wait of the library ended: every wait of KUVSignalSpy, KUVMessageCapture and
/// QTestEventLoop leaves one, which takeLastWaitOutcome() gives.
///
/// The calls that wait keep returning a bool; the outcome tells what that bool leaves out, so
/// that a test helper can say what happened without parsing any printed text:
/// @code
/// if (!spy.wait(100)) {
///     const KUVUtBaseTests::WaitOutcome outcome = KUVUtBaseTests::takeLastWaitOutcome();
///     if (outcome.kind() == KUVUtBaseTests::WaitOutcome::Refused)
///         qDebug() << outcome.refusal();
/// }
/// @endcode
class KUVUTBASETESTS_EXPORT WaitOutcome
{
public:
    /// What ended the wait.
    enum Kind {
        /// What the wait waited for came: an emission, a match, a message, exitLoop(), a
        /// condition that held. For noEmissionWithin(), an emission came (the call returns
        /// false).
        Reached,
        /// The limit passed first. For noEmissionWithin(), the whole time passed without an
        /// emission (the call returns true).
        TimedOut,
        /// The wait could not run as asked; refusal() holds the warning it gave.
        Refused,
        /// The object that waited (a spy, a capture, a loop) was destroyed during the wait,
        /// from a slot or a callback; the wait touched it no more.
        ObjectDestroyed,
        /// The event loop of the wait was ended from outside (QCoreApplication::exit() while
        /// the wait ran) before the limit.
        EndedFromOutside,
    };

    /// An outcome of @p kind; @p refusal is the warning of a refused wait.
    explicit WaitOutcome(Kind kind, const QString &refusal = QString());
    /// The same for a wait that took @p virtualMSecs of virtual time (-1: it ran in real time).
    WaitOutcome(Kind kind, const QString &refusal, qint64 virtualMSecs);

    /// What ended the wait.
    Kind kind() const;
    /// The warning a refused wait gave ("KUVSignalSpy: wait() called while this spy is already
    /// waiting; refused"); empty for the other kinds.
    QString refusal() const;
    /// The virtual time the wait took, in whole milliseconds, when it ran on a thread's virtual
    /// clock (see KUVVirtualTime); -1 when it ran in real time or was refused.
    qint64 virtualMSecs() const;

private:
    Kind what;
    QString refusalText;
    qint64 virtualTime = -1;
};

/// The outcome of the calling thread's last finished wait of the library, which this forgets.
/// A wait nested in a callback of another wait (a slot that waits, a predicate that waits)
/// finishes first, so that after the outer wait its outcome is the one left. When no wait has
/// finished in this thread since the last call, the outcome is Refused with a refusal() that
/// says so, so that it never reads as a success.
KUVUTBASETESTS_EXPORT WaitOutcome takeLastWaitOutcome();

/// \cond internal
namespace Detail {

// Any std::chrono duration as the milliseconds the waits take: clamped to the range of an int
// (the widest limit a Qt timer accepts) instead of wrapping, rounded up so that a wait never
// ends before the limit given, and a negative one kept negative, so that it is refused (as is
// a floating-point NaN).
template <typename Rep, typename Period>
std::chrono::milliseconds limitInMSecs(std::chrono::duration<Rep, Period> limit)
{
    const long double ms = std::chrono::duration<long double, std::milli>(limit).count();
    if (!(ms > static_cast<long double>(INT_MIN)))
        return std::chrono::milliseconds(INT_MIN);
    if (ms >= static_cast<long double>(INT_MAX))
        return std::chrono::milliseconds(INT_MAX);
    return std::chrono::milliseconds(
        static_cast<std::chrono::milliseconds::rep>(ms < 0 ? std::floor(ms) : std::ceil(ms)));
}

// The same as the int the library's timers take.
template <typename Rep, typename Period> int limitAsInt(std::chrono::duration<Rep, Period> limit)
{
    return static_cast<int>(limitInMSecs(limit).count());
}

} // namespace Detail
/// \endcond

} // namespace KUVUtBaseTests

#endif // KUVUTBASETESTS_WAITOUTCOME_H
