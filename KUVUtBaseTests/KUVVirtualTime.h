// SPDX-License-Identifier: MIT
#ifndef KUVVIRTUALTIME_H
#define KUVVIRTUALTIME_H

/// \file KUVVirtualTime.h
/// KUVVirtualTime: virtual time for Qt's timers in a test, on the library's own event
/// dispatcher (the component KUVUtBaseTests::VirtualTime).

#include "KUVUtBaseTestsExport.h"

#include <QtCore/QList>

#include <chrono>
#include <memory>

class QObject;
class QThread;
class KUVVirtualTimePrivate;

/// Virtual time for the timers of the calling thread while it lives: a test of a 30 s timeout
/// runs in microseconds.
///
/// It needs the library's event dispatcher in that thread, installed before the
/// QCoreApplication exists: with installDispatcher() in code, or through
/// KUVUtBaseTests::GTestMain, started with `--kuv-virtual-time` or with `KUV_VIRTUAL_TIME=1` in
/// its environment. Find the component with `find_package(KUVUtBaseTests COMPONENTS
/// VirtualTime)` and link `KUVUtBaseTests::VirtualTime`.
///
/// ```cpp
/// KUVVirtualTime clock;                  // virtual time in this thread while it lives
/// Heartbeat heartbeat;                   // starts a 30 s QTimer
/// KUVSignalSpy timedOut(&heartbeat, &Heartbeat::timedOut);
/// clock.advance(29s);  EXPECT_EQ(timedOut.count(), 0);
/// clock.advance(1s);   EXPECT_EQ(timedOut.count(), 1);
/// ```
///
/// What is virtual: every timer of the thread (QTimer, QTimer::singleShot(),
/// QObject::startTimer(), QBasicTimer, those inside Qt's own classes), and the time limits of
/// the library's waits (KUVSignalSpy, KUVMessageCapture, QTestEventLoop, the GoogleTest
/// helpers). In the default wait mode, AdvanceWhenIdle, the clock jumps to the next timer when
/// the thread has nothing to do, in any event loop; that timer may be a wait's own limit:
/// `spy.wait(30s)` with nothing coming returns false at +30 s virtual time, at once. What is
/// not: QElapsedTimer, QDeadlineTimer, QDateTime, the std clocks and blocking calls with a
/// timeout; code that times itself with them does not see virtual time.
///
/// Other threads keep real time, and a wait does not wait for them: the clock jumps past what
/// they might still send. A thread that must keep up shares the clock (share(), or
/// KUVWorkerThread::shareClock()): its timers run on it, and the clock moves only when every
/// thread that shares it is idle, with no socket of theirs ready to read. For code that waits
/// on threads outside the clock, setWaitMode(RealTime) measures the waits' limits in real time
/// and leaves the clock to advance() alone.
///
/// A wait on the virtual clock returns by its limit whatever its callbacks do: when the clock
/// cannot move (this thread or one that shares the clock never idles), a watchdog ends the wait
/// after its limit in real time, 10 s at most, with the outcome TimedOut and the warning
/// `KUVVirtualTime: the clock could not advance for <n> ms of real time; the wait ended`.
///
/// Each timer, and each wait, keeps its remaining time when the clock starts and when it ends.
/// Create and destroy a clock in one thread, one clock at a time; misuse is refused with one
/// warning that begins "KUVVirtualTime: ".
class KUVUTBASETESTS_VIRTUALTIME_EXPORT KUVVirtualTime
{
public:
    /// How the library's waits treat the clock; see setWaitMode().
    enum WaitMode {
        /// Their limits are on the clock, and it jumps to the next timer when the threads that
        /// run on it are idle (the default).
        AdvanceWhenIdle,
        /// Their limits are real time, and only advance() moves the clock.
        RealTime,
    };

    /// A timer waiting to fire, for pendingTimers().
    struct PendingTimer
    {
        /// The object that receives its timer events (a QTimer, or the object of
        /// QObject::startTimer()).
        QObject *object;
        /// Its id, as QTimerEvent::timerId() gives it.
        int timerId;
        /// Its interval.
        std::chrono::nanoseconds interval;
        /// The time left until it fires, on the thread's clock.
        std::chrono::nanoseconds remaining;
    };

    /// Starts virtual time in the calling thread. Without the library's dispatcher in the
    /// thread, or while another clock runs there: one warning and an inactive clock.
    KUVVirtualTime();
    /// Returns the thread to real time.
    ~KUVVirtualTime();
    KUVVirtualTime(const KUVVirtualTime &) = delete;
    KUVVirtualTime &operator=(const KUVVirtualTime &) = delete;

    /// True when the clock runs (see the constructor).
    bool isActive() const;

    /// Runs the thread's events and moves the clock forward by @p duration, ending at exactly
    /// that instant. Work ready at an instant (posted events, zero-interval timers, ready
    /// sockets, deleteLater()) runs before the clock moves; timers fire by their due time,
    /// equal ones in the order they were started or re-armed, one due exactly at the end
    /// included; a timer started in a slot counts from that instant; a repeating timer does not
    /// drift. Refused with one warning when called from a slot that advance() runs, from
    /// another thread, on an inactive clock, or with a negative duration. Work that never stops
    /// at one instant (a zero-interval timer that runs for ever) is cut short with one warning.
    void advance(std::chrono::nanoseconds duration);
    /// Sets how the library's waits treat the clock from now on; a new clock starts in
    /// AdvanceWhenIdle.
    void setWaitMode(WaitMode mode);
    /// The wait mode set.
    WaitMode waitMode() const;
    /// Runs the timers of @p thread, which must not have started, on this thread's clock, for
    /// the thread's life; the clock then moves only when both threads are idle. Returns false
    /// after one warning where @p thread is null, has started, or has an event dispatcher of its
    /// own, and on an inactive clock. KUVWorkerThread::shareClock() does the same. Start the
    /// thread at some point: Qt deletes a thread's dispatcher as the thread ends, and keeps the
    /// one of a thread that never starts.
    bool share(QThread *thread);
    /// The virtual time that has passed since the clock started.
    std::chrono::nanoseconds elapsed() const;
    /// The timers of the thread that wait to fire, the first due first: `EXPECT_TRUE(
    /// clock.pendingTimers().isEmpty())` asserts that nothing is left pending.
    QList<PendingTimer> pendingTimers() const;

    /// Installs the library's dispatcher for the main thread; call it before the
    /// QCoreApplication object is created (a test program may do so from a static initializer
    /// of any of its files). Returns false after one warning that begins "KUVVirtualTime: "
    /// where the application object exists already, where the thread has a dispatcher already
    /// (it names that one), and where the platform has no such dispatcher (it has one on Linux
    /// only). Nothing is leaked then.
    static bool installDispatcher();
    /// True when the calling thread runs the library's dispatcher.
    static bool hasDispatcher();

private:
    std::unique_ptr<KUVVirtualTimePrivate> d;
};

#endif // KUVVIRTUALTIME_H
