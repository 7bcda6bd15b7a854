// SPDX-License-Identifier: MIT
// Private to the library: not installed, not part of the API.
#ifndef KUVUTBASETESTS_WAITENGINE_P_H
#define KUVUTBASETESTS_WAITENGINE_P_H

#include "ThreadClock_p.h"
#include "WaitOutcome.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QList>
#include <QtCore/QtGlobal>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#if defined(__SANITIZE_THREAD__)
#define KUV_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KUV_THREAD_SANITIZER 1
#endif
#endif
#if defined(KUV_THREAD_SANITIZER)
#include <sanitizer/tsan_interface.h>
#endif

class QByteArray;
class QThread;
class QTimer;

namespace KUVUtBaseTests::Detail {

// For the library's own thread-local state that every wait touches: in the initial-exec model
// a read is one load, not a call into the dynamic loader. The few bytes come from the static
// TLS that the loader keeps for libraries (also for one opened with dlopen()).
#if defined(__ELF__) && (defined(Q_CC_GNU) || defined(Q_CC_CLANG))
#define KUV_FAST_THREAD_LOCAL __attribute__((tls_model("initial-exec"))) thread_local
#else
#define KUV_FAST_THREAD_LOCAL thread_local
#endif

// What one thread hands another through Qt (a connection, a posted event) passes Qt's own
// locks, which ThreadSanitizer cannot see, Qt not being instrumented: without these marks,
// everything written before the hand-over would look like a race with what reads it after.
inline void handOverThroughQt([[maybe_unused]] const void *object)
{
#if defined(KUV_THREAD_SANITIZER)
    __tsan_release(const_cast<void *>(object));
#endif
}

inline void takeOverFromQt([[maybe_unused]] const void *object)
{
#if defined(KUV_THREAD_SANITIZER)
    __tsan_acquire(const_cast<void *>(object));
#endif
}

// A spin lock that yields while it waits. On the recording path it guards one append and a few
// flags, for which an uncontended std::mutex would cost as much as the rest of recording an
// emission. Made of std::atomic, so that ThreadSanitizer sees every hand-over.
class SpinLock
{
public:
    void lock() noexcept
    {
        if (locked.exchange(true, std::memory_order_acquire))
            lockContended();
    }
    void unlock() noexcept { locked.store(false, std::memory_order_release); }

private:
    Q_DECL_COLD_FUNCTION Q_NEVER_INLINE void lockContended() noexcept
    {
        do {
            while (locked.load(std::memory_order_relaxed))
                std::this_thread::yield();
        } while (locked.exchange(true, std::memory_order_acquire));
    }

    std::atomic<bool> locked {false};
};

// Who waits, as its warnings name it.
struct WaitOwner
{
    const char *prefix; // "KUVSignalSpy: "
    const char *noun; // "spy": "... from a thread other than the spy's own"
    const char *busy; // "spy is already waiting": "... called while this spy is already waiting"
};

// How a wait ended: the public outcome's kinds are the engine's own.
using WaitEnd = WaitOutcome::Kind;

// Records how the calling thread's wait ended, for takeLastWaitOutcome(), with the virtual
// time it took (-1 in real time). The engine does so for every wait it runs and every refusal
// it words (with the refusal's text); a class whose wait means something else by the engine's
// end (an event loop's time limit of its own, a group whose member has gone) restates the kind
// after the engine's.
void finishWait(WaitEnd end, qint64 virtualMSecs = -1);
void restateWait(WaitEnd end);
void finishRefusedWait(const QString &refusal);

// The time limit of a wait, read from the thread's clock in this one place: the thread's clock
// while it is virtual (see ThreadClock_p.h) and the waits measure their limits on it, real time
// otherwise. A wait keeps the clock it started on to its end, also when a virtual clock starts
// or ends meanwhile.
class Deadline
{
public:
    // @p ms milliseconds from now (none when negative), on @p threadClock where the waits
    // measure their limits on it (currentThreadClock() of the waiting thread).
    void start(qint64 ms, ThreadClock *threadClock)
    {
        limitNSecs = ms < 0 ? -1 : ms * 1000000;
        clock = threadClock && threadClock->isVirtual() && !threadClock->limitsInRealTime()
            ? threadClock
            : nullptr;
        if (clock)
            startedNSecs = clock->nowNs();
        else
            started.start();
    }
    // Whole milliseconds left, rounded up so that a timer armed for them does not end the wait
    // early; 0 once the limit has passed, -1 without a limit.
    int remainingMSecs() const;
    // The timer @p timerId that ends a wait by this deadline, just started in the thread of
    // @p threadClock: it runs on the clock the deadline is measured on, real time included
    // while the thread's clock is virtual.
    void keepOnItsClock(int timerId, ThreadClock *threadClock) const
    {
        if (!clock && threadClock && threadClock->isVirtual())
            threadClock->useRealTime(timerId);
    }

private:
    ThreadClock *clock = nullptr;
    QElapsedTimer started;
    qint64 startedNSecs = 0;
    qint64 limitNSecs = -1;
};

// What makes a wait impossible; see WaitEngine::refuses().
struct WaitRequest
{
    const char *caller; // "wait()"
    const QThread *ownerThread; // the thread the waiting object belongs to
    qint64 limitMs; // as the caller gave it
    bool needsDispatcher = false; // refused in a thread that has no event dispatcher yet
};

// The one wait protocol of the library (see WaitEngine.cpp for how an emission reaches a wait).
//
// Producer side, any thread: take lock(), append to the owner's record, call wakeLocked().
// Waiter side, the owner's thread: refuses() first, then wait() with the condition to reach.
class WaitEngine
{
public:
    explicit WaitEngine(const WaitOwner &owner);
    // Ends a wait of this engine that is running (from a slot or a callback of that wait): the
    // wait returns WaitEnd::ObjectDestroyed without touching the engine again.
    ~WaitEngine();
    WaitEngine(const WaitEngine &) = delete;
    WaitEngine &operator=(const WaitEngine &) = delete;

    // Guards the owner's record and the wake-up state below, against producing threads.
    SpinLock &lock() const { return recordLock; }

    // With lock() held, after the record has grown: wakes a running wait, once per round.
    void wakeLocked()
    {
        if (waiting && target->wakeUpWanted.load(std::memory_order_relaxed))
            wakeUp();
    }
    template <typename Append> void produce(Append &&append)
    {
        const std::scoped_lock guard(recordLock);
        append();
        wakeLocked();
    }

    // Why a wait cannot run as asked, in the order refuses() tests them.
    enum class Refusal { None, ForeignThread, NoApplication, NoDispatcher, Busy, NegativeLimit };
    // Warns once, records the refusal as the wait's outcome and says which it made when the
    // wait cannot run as asked: from a thread other than the owner's, without an application
    // object, in a thread without an event dispatcher (if asked), while this engine already
    // waits, or with a negative limit.
    Refusal refuses(const WaitRequest &request) const;
    // The wording of every refusal: "<prefix><caller> called <reason>; refused", and for a
    // value out of range "<prefix><caller> refuses a negative <what> (<value><unit>)". Both
    // record the refusal as the outcome of the calling thread's wait; warnRefused() words a
    // call that is no wait (changeInterval(), say), with what follows instead of "refused"
    // where the call goes on without what it was given, and records nothing.
    static void refuse(const WaitOwner &owner, const char *caller, const QByteArray &reason);
    static void refuseNegative(const WaitOwner &owner, const char *caller, const char *what,
                               qint64 value, const char *unit = "");
    static void warnRefused(const WaitOwner &owner, const char *caller, const QByteArray &reason,
                            const char *consequence = "refused");
    const WaitOwner &owner() const { return who; }
    // True while a wait of this engine, or of a group this engine is in, runs.
    bool isWaiting() const { return waiting; }
    // During a wait of this engine: whether one of its members has been destroyed meanwhile.
    bool lostMember() const;

    // Runs the calling thread's events until @p reached returns true (checked at once and after
    // every wake-up) or @p ms milliseconds have passed; a negative @p ms sets no limit (see
    // setLimit()). No check starts once the limit has passed, whatever the checks and the
    // events do (a check that wakes the wait again, one that runs events for long): the one
    // that runs may finish, and its result counts. Records how the wait ended (finishWait()). The
    // members are the engines whose producers wake this wait (this engine alone by default); each
    // of them may be destroyed during the wait. Exceptions from
    // @p reached or from the events pass through, and the engines are left ready to wait again.
    // @p caller names the waiting call in the one refusal that only running the loop can find.
    WaitEnd wait(const char *caller, int ms, const std::function<bool()> &reached);
    WaitEnd wait(const char *caller, int ms, const std::function<bool()> &reached,
                 const QList<WaitEngine *> &members);

    // During a wait: replaces its limit by @p ms milliseconds from now (none when negative).
    void setLimit(int ms);
    // For the next wait, which has no limit of its own because a timer of its owner's ends it
    // (QTestEventLoop's): that limit of @p ms, for the watchdog of a virtual clock.
    void setOwnersLimit(int ms) { ownersLimitMs = ms; }
    // From the waiting thread: makes the running wait check its condition again.
    void wakeFromOwnThread();

private:
    struct Frame;
    class Loop;

    WaitEnd wait(const char *caller, int ms, const std::function<bool()> &reached,
                 WaitEngine *const *members, qsizetype count);
    WaitEnd run(const char *caller, int ms, const std::function<bool()> &reached,
                WaitEngine *const *members, qsizetype count, ThreadClock *clock);
    // Words and records the refusal that refuses() found: off the path of a wait that runs.
    Q_DECL_COLD_FUNCTION void refuseFor(Refusal refusal, const WaitRequest &request) const;
    void wakeUp();
    void woken();
    void memberGone(WaitEngine *member);
    // Arms the watchdog of a wait on a virtual clock, for @p ms of real time from now.
    void watchStall(Frame &current, Loop *running, int ms);
    void watchdogFired();
    void startWaiting(WaitEngine *target);
    void stopWaiting();

    WaitOwner who;
    mutable SpinLock recordLock;
    int ownersLimitMs = -1;

    // Under recordLock: whether a wait runs that this engine's producers must wake, and the
    // engine that runs that wait (this one, or the one of a group wait).
    bool waiting = false;
    WaitEngine *target = this;
    // Of the engine that runs a wait: whether its current round still lacks a wake-up. One flag
    // for all the members of a group, so that a round arms them all in one store; the waiting
    // thread sets it before it checks its condition under the members' locks, and a producer
    // reads it under its own lock after it has appended, so that either the check sees the
    // entry or the producer sees the flag. Producers of two members may both see it set and
    // both wake the round: the second wake-up is coalesced with the first.
    std::atomic<bool> wakeUpWanted {false};

    // The thread that refuses() found to be the owner's and the caller's, and the caller's
    // handle: the wait that follows in that thread need not ask Qt for its thread again.
    mutable const QThread *checkedThread = nullptr;
    mutable Qt::HANDLE checkedIn = nullptr;
    // The waiting thread's own: the running wait, its event loop and the thread it runs in.
    Frame *frame = nullptr;
    std::unique_ptr<Loop> loop;
    Qt::HANDLE waitingThread = nullptr;
};

// Wakes the running wait of an engine every few milliseconds while it lives, so that a condition
// that nothing signals (waitUntil()'s, a property without a NOTIFY signal) is checked again.
class PollTimer
{
public:
    PollTimer(WaitEngine &engine, int ms);
    ~PollTimer();
    PollTimer(const PollTimer &) = delete;
    PollTimer &operator=(const PollTimer &) = delete;

private:
    std::unique_ptr<QTimer> tick;
};

// QObject::startTimer() and the waits take an int of milliseconds; larger limits are clamped
// rather than left to overflow.
int clampedMSecs(qint64 ms);

} // namespace KUVUtBaseTests::Detail

#endif // KUVUTBASETESTS_WAITENGINE_P_H
