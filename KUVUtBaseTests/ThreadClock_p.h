// SPDX-License-Identifier: MIT
// Private to the library and its VirtualTime component: not installed, not part of the API.
#ifndef KUVUTBASETESTS_THREADCLOCK_P_H
#define KUVUTBASETESTS_THREADCLOCK_P_H

#include "KUVUtBaseTestsExport.h"

#include <QtCore/QtGlobal>

class QThread;

namespace KUVUtBaseTests::Detail {

// The clock of a thread that runs the VirtualTime component's event dispatcher, which sets it
// for the thread (null elsewhere: real time, read by the waits themselves). It reads
// nanoseconds from an arbitrary start, virtual while a KUVVirtualTime runs the clock and real
// otherwise, without a jump at either switch, so that a wait or a timer that spans one keeps
// what remained of it. It lives as long as the thread's dispatcher; any thread may read it.
class ThreadClock
{
public:
    virtual qint64 nowNs() const = 0;
    virtual bool isVirtual() const = 0;
    // Under a virtual clock, whether the waits measure their limits in real time (the clock's
    // RealTime mode) rather than on the clock.
    virtual bool limitsInRealTime() const = 0;
    // From the clock's thread: the timer @p timerId, just started there, runs on real time
    // while the clock is virtual (a wait's limit in real time, its watchdog).
    virtual void useRealTime(int timerId) = 0;
    // Words the warning of a wait that the watchdog ended after @p ms of real time.
    virtual void warnStalled(qint64 ms) const = 0;
    // Runs the timers of @p thread, not started yet, on this clock; false after one warning
    // where it cannot.
    virtual bool shareWith(QThread *thread) = 0;

protected:
    ~ThreadClock() = default;
};

// Sets the calling thread's clock; null for none.
KUVUTBASETESTS_EXPORT void setThreadClock(ThreadClock *clock);
KUVUTBASETESTS_EXPORT ThreadClock *currentThreadClock();

} // namespace KUVUtBaseTests::Detail

#endif // KUVUTBASETESTS_THREADCLOCK_P_H
