// SPDX-License-Identifier: MIT
#include "QTestEventLoop.h"

#include <QtCore/QAbstractEventDispatcher>
#include <QtCore/QBasicTimer>
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QMetaMethod>
#include <QtCore/QMetaObject>
#include <QtCore/QPointer>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtCore/QTimerEvent>

#include <algorithm>
#include <atomic>
#include <climits>
#include <new>

namespace {

// QObject::startTimer() takes an int of milliseconds; anything beyond is clamped rather than
// left to overflow.
int clampedMSecs(qint64 ms)
{
    return int(std::clamp<qint64>(ms, INT_MIN, INT_MAX));
}

int secsToMSecs(int secs)
{
    return clampedMSecs(qint64(secs) * 1000);
}

QMessageLogger loopLog()
{
    return QMessageLogger(nullptr, 0, nullptr);
}

// A wait's deadline on the monotonic clock. QElapsedTimer reads the clock with less work
// around it than QDeadlineTimer does.
class WaitDeadline
{
public:
    explicit WaitDeadline(int ms)
        : limitNSecs(qint64(ms) * 1000000)
    {
        started.start();
    }
    // Whole milliseconds left, rounded up, so that a timer armed for them does not end the wait
    // early.
    int remainingMSecs() const
    {
        const qint64 nsecs = limitNSecs - started.nsecsElapsed();
        return nsecs <= 0 ? 0 : clampedMSecs((nsecs + 999999) / 1000000);
    }

private:
    QElapsedTimer started;
    qint64 limitNSecs;
};

// The shared instance is a child of the application object, and a child must live in its
// parent's thread. Asked for from another thread, the object is pushed to the application's
// thread, which then adopts it as soon as it processes its events: setting the parent from here
// would touch the application's list of children from a thread that does not own it.
QTestEventLoop *createSharedInstance()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || app->thread() == QThread::currentThread())
        return new QTestEventLoop(app);
    auto *loop = new QTestEventLoop;
    loop->moveToThread(app->thread());
    QMetaObject::invokeMethod(
        loop, [loop] { loop->setParent(QCoreApplication::instance()); }, Qt::QueuedConnection);
    return loop;
}

} // namespace

namespace {

// What an emission in another thread posts to end a wait. Each loop owns one such event and
// posts it again and again: Qt deletes a posted event once it has been delivered (or
// discarded), and this class's operator delete only marks the storage free. While the event is
// pending, a further wake-up has nothing to add, since the pending one ends the loop. This
// spares the emitting thread an allocation which, freed in the waiting thread, would take
// malloc's slow path every time.
class WakeUpEvent : public QEvent
{
public:
    struct Slot
    {
        alignas(QEvent) unsigned char storage[sizeof(QEvent)];
        std::atomic<bool> pending {false};
    };

    WakeUpEvent()
        : QEvent(type())
    { }

    static QEvent::Type type()
    {
        static const auto registered = QEvent::Type(QEvent::registerEventType());
        return registered;
    }

    // Posts the event of @p slot unless it is pending already.
    static void post(QObject *receiver, Slot &slot)
    {
        // Pairs with the release in operator delete: the last use has been destroyed.
        if (!slot.pending.exchange(true, std::memory_order_acquire))
            QCoreApplication::postEvent(receiver, new (slot.storage) WakeUpEvent);
    }

    static void *operator new(std::size_t, void *storage) noexcept { return storage; }
    static void operator delete(void *storage, void *) noexcept { release(storage); }
    static void operator delete(void *storage) noexcept { release(storage); }

private:
    // `storage` is the first member of its Slot.
    static void release(void *storage) noexcept
    {
        static_cast<Slot *>(storage)->pending.store(false, std::memory_order_release);
    }
};
static_assert(sizeof(WakeUpEvent) == sizeof(QEvent), "WakeUpEvent must fit its slot");

} // namespace

// The event loop every loop of the object runs on, made once rather than per loop, and the
// state of the loop that runs on it. It belongs to the owning thread; an emission in another
// thread ends a wait by posting it a WakeUpEvent.
//
// The time limit of the waits of runUntil() is a timer of this object's, so its events reach
// nobody else. It stays armed after a wait and serves the next wait with the same limit as it
// is: the next time it fires, the wait it may end early goes on for what remains (runUntil()),
// and an idle one stops it. That spares each wait arming and stopping a timer. A timer whose
// event dispatcher has gone (with its thread, or with the application object of the main
// thread) is armed afresh, never stopped.
//
// Destroying the object while its loop runs (from a slot called during the loop) hands the
// state over to the loop's frame, which learns of it here without reading the destroyed object
// and deletes the state once exec() has returned. Destroyed in another thread while its own
// thread still runs the wait timer, the object leaves the state to be deleted there.
class Q_DECL_HIDDEN QTestEventLoop::LoopState : public QEventLoop
{
public:
    explicit LoopState(QTestEventLoop *owner)
        : owner(owner)
        , waitTimer()
    { }

    ~LoopState() override
    {
        // While the event's slot still exists.
        QCoreApplication::removePostedEvents(this, WakeUpEvent::type());
        if (!waitTimerIsLost()) // else see forgetLostWaitTimer()
            waitTimer.~QBasicTimer();
    }

    // Arms the wait's time limit, unless it is armed with this limit already.
    void armWaitTimer(int ms)
    {
        if (waitTimerIsLost())
            forgetLostWaitTimer();
        else if (waitTimer.isActive() && waitTimerMs == ms)
            return;
        waitTimer.start(ms, Qt::CoarseTimer, this);
        waitTimerDispatcher = QAbstractEventDispatcher::instance();
        waitTimerMs = ms;
    }

    // Whether only the state's own thread can drop it, since the wait timer runs there.
    bool needsItsOwnThread() const
    {
        return waitTimer.isActive() && !waitTimerIsLost() && thread() != QThread::currentThread();
    }

    // Leaves the state to its own thread; its events are ignored from now on.
    void orphan()
    {
        owner = nullptr;
        deleteLater();
    }

    bool event(QEvent *e) override
    {
        if (e->type() != WakeUpEvent::type())
            return QEventLoop::event(e);
        // Events already taken from the queue are still delivered after the loop was told to
        // exit, when `owner` may be gone.
        if (owner && !objectDestroyed)
            owner->endLoop();
        return true;
    }

    QTestEventLoop *owner;
    WakeUpEvent::Slot wakeUpEvent;
    // The thread of the last prepareWait(): an emission from it ends the wait directly.
    Qt::HANDLE waitingThread = nullptr;
    bool running = false;
    // The running loop is a wait of runUntil(), timed by the wait timer.
    bool waiting = false;
    bool exitRequested = false;
    bool objectDestroyed = false;

protected:
    void timerEvent(QTimerEvent *e) override
    {
        if (e->timerId() != waitTimer.timerId())
            return QEventLoop::timerEvent(e);
        if (!owner || objectDestroyed || !running || !waiting) {
            waitTimer.stop(); // no wait to end
            return;
        }
        owner->hasTimedOut = true;
        exit(0);
    }

private:
    // The dispatcher that the timer is registered with is gone, and the registration with it:
    // the thread has ended, or the application object that owned the main thread's dispatcher
    // has been replaced. The timer will never fire.
    bool waitTimerIsLost() const { return waitTimer.isActive() && waitTimerDispatcher.isNull(); }

    // Stopping a lost timer would ask the current dispatcher, which warns; its id is left
    // unused instead, and the storage is reused without running the old timer's destructor.
    void forgetLostWaitTimer() { new (&waitTimer) QBasicTimer; }

    // Destroyed by hand (see the destructor).
    union {
        QBasicTimer waitTimer;
    };
    QPointer<QAbstractEventDispatcher> waitTimerDispatcher;
    int waitTimerMs = -1;
};

QTestEventLoop::QTestEventLoop(QObject *parent)
    : QObject(parent)
{ }

QTestEventLoop::~QTestEventLoop()
{
    if (!loopState)
        return;
    if (loopState->running) {
        loopState->objectDestroyed = true; // the loop's frame deletes the state
        loopState->exit(0);
    } else {
        discardLoopState();
    }
}

void QTestEventLoop::enterLoop(int secs)
{
    runLoop("enterLoop()", secsToMSecs(secs));
}

void QTestEventLoop::enterLoop(std::chrono::milliseconds limit)
{
    runLoop("enterLoop()", clampedMSecs(limit.count()));
}

void QTestEventLoop::enterLoopMSecs(int ms)
{
    runLoop("enterLoopMSecs()", ms);
}

bool QTestEventLoop::refusesToRun(const char *caller)
{
    const char *reason = nullptr;
    if (thread() != QThread::currentThread())
        reason = "from a thread other than the object's own";
    else if (!QCoreApplication::instance())
        reason = "without a QCoreApplication object, so no event loop can run";
    if (reason) {
        loopLog().warning("QTestEventLoop: %s called %s; refused", caller, reason);
        hasTimedOut = true;
        return true;
    }
    if (loopState && loopState->running) {
        loopLog().warning("QTestEventLoop: %s called while this object already runs a loop; the "
                          "call is ignored",
                          caller);
        return true;
    }
    return false;
}

QTestEventLoop::LoopEnd QTestEventLoop::runLoop(const char *caller, int ms)
{
    if (refusesToRun(caller))
        return LoopEnd::Refused;
    return execLoop(ms, LimitTimer::Object);
}

QTestEventLoop::LoopState &QTestEventLoop::ensureLoopState()
{
    // Made again only when the object has moved to another thread since: a QEventLoop runs
    // in the thread it belongs to.
    if (!loopState || loopState->thread() != thread()) {
        discardLoopState();
        loopState = new LoopState(this);
    }
    return *loopState;
}

void QTestEventLoop::discardLoopState()
{
    if (loopState && loopState->needsItsOwnThread())
        loopState->orphan();
    else
        delete loopState;
    loopState = nullptr;
}

QTestEventLoop::LoopEnd QTestEventLoop::execLoop(int ms, LimitTimer timer)
{
    // A wait's prepareWait() has made the state already.
    Q_ASSERT(timer == LimitTimer::Object || loopState);
    LoopState &state = timer == LimitTimer::Wait ? *loopState : ensureLoopState();
    hasTimedOut = false;
    // A timer left running by changeInterval() on an idle object would otherwise be orphaned.
    killLoopTimer();
    if (timer == LimitTimer::Wait)
        state.armWaitTimer(ms);
    else
        loopTimerId = startTimer(ms, Qt::CoarseTimer);
    state.running = true;
    state.waiting = timer == LimitTimer::Wait;
    state.exitRequested = false;
    state.exec();
    if (state.objectDestroyed) {
        delete &state; // `this` is gone
        return LoopEnd::ObjectDestroyed;
    }
    state.running = false;
    if (hasTimedOut)
        return LoopEnd::TimeLimit;
    if (state.exitRequested)
        return LoopEnd::ExitLoop;
    // Ended by something else: its time limit must not fire later, with no loop to end.
    killLoopTimer();
    return LoopEnd::EndedElsewhere;
}

void QTestEventLoop::killLoopTimer()
{
    if (loopTimerId > 0)
        killTimer(loopTimerId);
    loopTimerId = -1;
}

void QTestEventLoop::prepareWait()
{
    ensureLoopState().waitingThread = QThread::currentThreadId();
}

void QTestEventLoop::wakeUp()
{
    // Compared with the thread prepareWait() stored rather than with thread(): this is the
    // emission path, and the caller's lock has handed the stored value over.
    if (QThread::currentThreadId() == loopState->waitingThread)
        endLoop();
    else
        WakeUpEvent::post(loopState, loopState->wakeUpEvent);
}

QTestEventLoop::WaitEnd QTestEventLoop::runUntil(int ms, const std::function<bool()> &reached)
{
    const WaitDeadline deadline(ms);
    int limit = ms;
    for (;;) {
        const LoopEnd end = execLoop(limit, LimitTimer::Wait);
        if (end == LoopEnd::ObjectDestroyed)
            return WaitEnd::ObjectDestroyed;
        if (reached())
            return WaitEnd::Reached;
        // A loop ended from outside (QCoreApplication::exit(), say) ends the wait too.
        if (end != LoopEnd::ExitLoop && end != LoopEnd::TimeLimit)
            return WaitEnd::EndedElsewhere;
        // Not there yet: a wake-up that did not bring what is awaited, or a time-limit timer
        // that fired early (a coarse one, or one left armed by an earlier wait). Wait for what
        // remains.
        limit = deadline.remainingMSecs();
        if (limit == 0)
            return WaitEnd::TimedOut;
    }
}

bool QTestEventLoop::waitUntil(const std::function<bool()> &condition, int ms)
{
    const char *reason = nullptr;
    if (!QCoreApplication::instance())
        reason = "without a QCoreApplication object, so no event loop can run";
    else if (!QAbstractEventDispatcher::instance())
        reason = "in a thread without an event dispatcher, so no event loop can run";
    else if (ms < 0)
        reason = "with a negative time limit";
    if (reason) {
        loopLog().warning("QTestEventLoop: waitUntil() called %s; refused", reason);
        return false;
    }
    if (condition())
        return true;
    const WaitDeadline deadline(ms);
    // Wakes the loop at least every 10 ms, and at the deadline, when no other event does.
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QEventLoop loop;
    for (int left = deadline.remainingMSecs(); left > 0; left = deadline.remainingMSecs()) {
        tick.start(std::min(left, 10));
        loop.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (condition())
            return true;
    }
    return false;
}

void QTestEventLoop::changeInterval(int secs)
{
    if (thread() != QThread::currentThread()) {
        loopLog().warning("QTestEventLoop: changeInterval() called from a thread other than the "
                          "object's own; refused");
        return;
    }
    killLoopTimer();
    loopTimerId = startTimer(secsToMSecs(secs), Qt::CoarseTimer);
}

bool QTestEventLoop::timeout() const
{
    return hasTimedOut;
}

void QTestEventLoop::exitLoop()
{
    if (thread() != QThread::currentThread()) {
        // Timers and the loop belong to the owning thread: let it do the work. Invoked through
        // its meta-method, looked up once, rather than as a functor, whose slot object both
        // threads release inside Qt: ThreadSanitizer, which cannot see into Qt, would report
        // that as a race in every test built with it.
        static const QMetaMethod exitLoopSlot
            = staticMetaObject.method(staticMetaObject.indexOfSlot("exitLoop()"));
        exitLoopSlot.invoke(this, Qt::QueuedConnection);
        return;
    }
    endLoop();
}

void QTestEventLoop::endLoop()
{
    killLoopTimer();
    if (loopState && loopState->running) {
        loopState->exitRequested = true;
        loopState->exit(0);
    }
}

void QTestEventLoop::timerEvent(QTimerEvent *e)
{
    if (e->timerId() != loopTimerId)
        return;
    hasTimedOut = true;
    endLoop();
}

QTestEventLoop &QTestEventLoop::instance()
{
    // Only a guarded reference: the object belongs to the application object (when there is
    // one), so a later call sees it gone after the application has been destroyed.
    static QPointer<QTestEventLoop> testLoop;
    if (testLoop.isNull())
        testLoop = createSharedInstance();
    return *testLoop;
}
