// SPDX-License-Identifier: MIT
#ifndef QTESTEVENTLOOP_H
#define QTESTEVENTLOOP_H

/// \file QTestEventLoop.h
/// QTestEventLoop: a nested event loop with a time limit.

#include "KUVUtBaseTestsExport.h"
#include "WaitOutcome.h"

#include <QtCore/QObject>

#include <chrono>
#include <functional>
#include <memory>

class QTimerEvent;
class QTestEventLoopPrivate;

/// A nested event loop with a time limit, for tests.
///
/// enterLoopMSecs() runs a QEventLoop until exitLoop() is called or its time limit passes;
/// timeout() then tells which of the two ended it.
///
/// Threads: the object belongs to the thread that created it, and every call except exitLoop()
/// must be made from that thread. exitLoop() may be called from any thread: from a foreign
/// thread it posts a queued call of itself to the owning thread. Posted while no loop runs, that
/// call ends the next loop of this object to run, unless the owning thread processes its events
/// before (then it does nothing); a worker that finishes before the test enters the loop relies
/// on this.
///
/// Refusals: each is one warning that begins "QTestEventLoop: ", and the call returns at once.
/// - enterLoopMSecs() or enterLoop() from a thread other than the object's, or while no
///   QCoreApplication object exists (no event loop could run): timeout() is then true, so that a
///   test that checks it does not pass by accident.
/// - enterLoopMSecs() or enterLoop() while this object already runs a loop: the running loop,
///   its time limit and timeout() are left untouched.
/// - a loop after the application was told to exit (QCoreApplication::exit() outside exec()),
///   which Qt ends at once until the application's own loop runs again: timeout() is true.
/// - changeInterval() from a foreign thread: nothing changes.
///
/// Limits in seconds are converted to milliseconds without overflow and clamped to the largest
/// interval a Qt timer accepts (INT_MAX ms, about 24.8 days). A negative limit arms no timer
/// (Qt warns); the loop then runs until exitLoop(). A limit never ends a loop early: the coarse
/// timer may fire up to 5% before it, and the loop then goes on for what remains.
///
/// The object makes its QEventLoop when it first runs a loop and re-uses it for every later
/// one; after moveToThread(), the next loop makes a new one in the new thread. An exception from
/// a slot during the loop passes through, and the object runs loops normally afterwards.
///
/// Destroying the object while its loop runs (from a slot called during the loop) ends the loop;
/// enterLoopMSecs() then returns without touching the destroyed object again. Moving it to
/// another thread while its loop runs leaves the loop in its own thread, where it ends at its
/// limit (at once, without one), with one warning: exitLoop() and changeInterval() no longer
/// reach it.
///
/// How a loop or a waitUntil() ended, the reason of a refusal included, is told by
/// KUVUtBaseTests::takeLastWaitOutcome() right after it: Reached for exitLoop() (or a condition
/// that held), TimedOut for the limit, and Refused, ObjectDestroyed or EndedFromOutside.
///
/// The class name is global and not prefixed: a test program must not link another class of
/// this name.
class KUVUTBASETESTS_EXPORT QTestEventLoop : public QObject
{
    Q_OBJECT
public:
    /// An idle object, owned by @p parent if one is given; it belongs to the calling thread.
    explicit QTestEventLoop(QObject *parent = nullptr);
    /// Ends the loop this object runs, if any (see the class notes).
    ~QTestEventLoop() override;

    /// Runs the loop with a limit of @p secs seconds.
    void enterLoop(int secs);
    /// Runs the loop with a limit of @p limit (clamped to the int range of milliseconds).
    void enterLoop(std::chrono::milliseconds limit);
    /// Runs the loop with any other std::chrono duration as its limit, clamped and rounded up
    /// to milliseconds (enterLoop(2s)).
    template <typename Rep, typename Period>
    void enterLoop(std::chrono::duration<Rep, Period> limit)
    {
        enterLoop(KUVUtBaseTests::Detail::limitInMSecs(limit));
    }
    /// Runs the loop with a limit of @p ms milliseconds (never less). Returns when exitLoop() is
    /// called, the limit passes, or something else ends the loop
    /// (QCoreApplication::exit(), for instance). However the loop ends, its time-limit timer
    /// ends with it; in the last case timeout() stays false.
    void enterLoopMSecs(int ms);
    /// Replaces the running time limit by one of @p secs seconds, counted from now. On an idle
    /// object it starts a time-limit timer all the same; when it fires, timeout() turns true.
    void changeInterval(int secs);
    /// True when the last loop was ended by its time limit or refused (see above), or, on an
    /// idle object, when a timer started by changeInterval() has fired since the last loop began.
    bool timeout() const;

    /// Runs the calling thread's events in a nested event loop until @p condition returns true
    /// (then true) or @p ms milliseconds have passed (then false, and never earlier). The
    /// condition is checked at once and then at least every 10 ms; deferred deletions
    /// (deleteLater()) are carried out meanwhile, so "until the object is gone" works. Refused with
    /// a warning and false at once where no event loop can run: without a QCoreApplication object,
    /// in a thread without an event dispatcher (a std::thread, say), or with a negative limit.
    static bool waitUntil(const std::function<bool()> &condition, int ms = 5000);
    /// waitUntil() with a std::chrono limit (clamped to the int range of milliseconds; a
    /// negative one is refused with the value given).
    static bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds limit);
    /// waitUntil() with any other std::chrono duration, clamped and rounded up to milliseconds.
    template <typename Rep, typename Period>
    static bool waitUntil(const std::function<bool()> &condition,
                          std::chrono::duration<Rep, Period> limit)
    {
        return waitUntil(condition, KUVUtBaseTests::Detail::limitInMSecs(limit));
    }

    /// The process-wide shared instance, created on first use (and again after it has been
    /// deleted) as a child of the QCoreApplication object, in the application's thread
    /// wherever it is first requested. Without an application object it has no parent, belongs
    /// to the thread that asked first and is never deleted. Not thread-safe: request it from
    /// one thread at a time.
    static QTestEventLoop &instance();

public Q_SLOTS:
    /// Ends the running loop and stops its time limit; harmless when no loop runs. Callable
    /// from any thread (see the class notes on threads).
    void exitLoop();

protected:
    /// Ends the running loop, with timeout() true, when @p e is this object's time-limit timer;
    /// the events of any other timer of the object are ignored.
    void timerEvent(QTimerEvent *e) override;

private:
    std::unique_ptr<QTestEventLoopPrivate> d;
};

#endif // QTESTEVENTLOOP_H
