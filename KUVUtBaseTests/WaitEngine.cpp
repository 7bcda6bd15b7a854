// SPDX-License-Identifier: MIT
//
// How an emission ends a wait. Every wait of the library (the spy's, the message capture's,
// QTestEventLoop's) runs here; the path is the same for a message logged or a loop exited.
//
// 1. Waiting thread: wait() makes a Frame on its stack, marks each member engine as waiting
//    (under that engine's lock, pointing it at the waiting engine), arms its time limit and
//    checks the condition. Unmet, it runs its QEventLoop (one per engine, kept between waits).
// 2. Emitting thread, any: Qt calls the spy's qt_metacall(), which builds the entry, takes the
//    spy's lock, appends, and calls wakeLocked(). Seeing a wait with no wake-up queued for its
//    round, it queues one: in the waiting thread it marks the Frame woken and exits the loop at
//    once; from another thread it posts a wake-up event to the loop, still under the lock, so
//    that the wait cannot end (and its owner be destroyed) before the post is done.
// 3. Waiting thread: the event reaches Loop::event(), which marks the Frame woken and exits the
//    loop if it runs (not if it arrived while a callback ran events of its own: the round after
//    the callback sees the mark). wait() clears the queued wake-up of the round (one flag for
//    all its members), so that the next emission wakes again, and checks the condition; then it
//    returns, or runs the loop again for the time that remains.
// 4. Once the limit has passed no check starts again, however the last one was woken (a check
//    that emits or logs wakes its own wait), and wait() records how it ended for
//    takeLastWaitOutcome().
// The owner destroyed during its own wait (from a slot or a callback) marks the Frame, which
// takes over the loop and returns without touching the engine again.
#include "WaitEngine_p.h"

#include <QtCore/QAbstractEventDispatcher>
#include <QtCore/QBasicTimer>
#include <QtCore/QByteArray>
#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QEventLoop>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtCore/QTimerEvent>
#include <QtCore/QVarLengthArray>

#include <algorithm>
#include <atomic>
#include <new>
#include <utility>

namespace KUVUtBaseTests::Detail {

int clampedMSecs(qint64 ms)
{
    return limitAsInt(std::chrono::milliseconds(ms));
}

namespace {

// The calling thread's clock, where the library's dispatcher runs.
KUV_FAST_THREAD_LOCAL ThreadClock *threadClock = nullptr;

// A wait under a virtual clock that cannot move (a thread that never idles) ends after its limit
// in real time, but not later than this.
constexpr int maximumStallMSecs = 10000;

} // namespace

void setThreadClock(ThreadClock *clock)
{
    threadClock = clock;
}

ThreadClock *currentThreadClock()
{
    return threadClock;
}

int Deadline::remainingMSecs() const
{
    if (limitNSecs < 0)
        return -1;
    const qint64 elapsed = clock ? clock->nowNs() - startedNSecs : started.nsecsElapsed();
    const qint64 nsecs = limitNSecs - elapsed;
    return nsecs <= 0 ? 0 : clampedMSecs((nsecs + 999999) / 1000000);
}

struct WaitEngine::Frame
{
    void removeMember(WaitEngine *member)
    {
        members.resize(std::remove(members.begin(), members.end(), member) - members.begin());
    }

    // Without an allocation for a wait of one engine alone.
    QVarLengthArray<WaitEngine *, 4> members;
    Deadline deadline;
    // The thread's clock, if it has one. While it is virtual and the limit is measured on it, a
    // watchdog in real time ends a wait whose clock has not moved for the limit (at most
    // maximumStallMSecs): it last saw the clock at watchedNs.
    ThreadClock *clock = nullptr;
    int stallMSecs = 0;
    qint64 watchedNs = 0;
    bool stalled = false;
    bool woken = false;
    bool inExec = false;
    bool exitedByWakeUp = false;
    bool ownerDestroyed = false;
    bool lostMember = false;
    // The loop, once the engine was destroyed during the wait: deleted when the wait returns.
    std::unique_ptr<Loop> orphan;
};

// What an emission in another thread posts to wake a wait. Each loop owns one such event and
// posts it again and again: Qt deletes a posted event once it has been delivered (or
// discarded), and this class's operator delete only marks the storage free. While the event is
// pending, a further wake-up has nothing to add. This spares the emitting thread an allocation
// which, freed in the waiting thread, would take malloc's slow path every time (a third of what
// the emitting thread spends on a wake-up), and the atomic flag shows ThreadSanitizer the
// hand-over both ways.
class WakeUpEvent : public QEvent
{
public:
    struct Slot
    {
        alignas(QEvent) unsigned char storage[sizeof(QEvent)];
        std::atomic<bool> pending {false};
    };

    static QEvent::Type wakeUpType()
    {
        static const auto registered = QEvent::Type(QEvent::registerEventType());
        return registered;
    }

    // Posts the event of @p slot unless it is pending already.
    static void post(QObject *receiver, Slot &slot)
    {
        // Pairs with the release in operator delete: the last use has been destroyed.
        if (slot.pending.exchange(true, std::memory_order_acquire))
            return;
        auto *event = new (slot.storage) WakeUpEvent;
        handOverThroughQt(event);
        QCoreApplication::postEvent(receiver, event);
    }

    static void *operator new(std::size_t, void *storage) noexcept { return storage; }
    static void operator delete(void *storage, void *) noexcept { release(storage); }
    static void operator delete(void *storage) noexcept { release(storage); }

private:
    WakeUpEvent()
        : QEvent(wakeUpType())
    { }

    // `storage` is the first member of its Slot.
    static void release(void *storage) noexcept
    {
        static_cast<Slot *>(storage)->pending.store(false, std::memory_order_release);
    }
};
static_assert(sizeof(WakeUpEvent) == sizeof(QEvent), "WakeUpEvent must fit its slot");

// The loop a wait runs, and the receiver of its wake-up events and time-limit timer: both reach
// nobody else. It belongs to the waiting thread.
class WaitEngine::Loop : public QEventLoop
{
public:
    explicit Loop(WaitEngine *engine)
        : engine(engine)
    { }
    ~Loop() override
    {
        // While the event's slot still exists.
        QCoreApplication::removePostedEvents(this, WakeUpEvent::wakeUpType());
    }

    void postWakeUp() { WakeUpEvent::post(this, wakeUpEvent); }

    WaitEngine *engine; // null once the engine has gone
    QBasicTimer limitTimer;
    QBasicTimer watchdog;

protected:
    bool event(QEvent *e) override
    {
        if (e->type() != WakeUpEvent::wakeUpType())
            return QEventLoop::event(e);
        takeOverFromQt(e);
        if (engine)
            engine->woken();
        return true;
    }

    void timerEvent(QTimerEvent *e) override
    {
        if (e->timerId() == watchdog.timerId()) {
            watchdog.stop();
            if (engine)
                engine->watchdogFired();
            return;
        }
        if (e->timerId() != limitTimer.timerId())
            return QEventLoop::timerEvent(e);
        // Fired early or on time: the round that follows tells, and arms it again if early.
        limitTimer.stop();
        if (engine)
            engine->woken();
    }

private:
    WakeUpEvent::Slot wakeUpEvent;
};

WaitEngine::WaitEngine(const WaitOwner &owner)
    : who(owner)
{ }

WaitEngine::~WaitEngine()
{
    // The emission that ended the last wait posts its wake-up under the lock and may still
    // hold it, in its own thread, when that wait has returned: let it finish first.
    const std::scoped_lock guard(recordLock);
    if (waiting && target != this)
        target->memberGone(this);
    if (frame) {
        frame->ownerDestroyed = true;
        frame->removeMember(this);
        loop->engine = nullptr;
        if (frame->inExec)
            loop->exit(0);
        frame->orphan = std::move(loop);
    }
}

namespace {

// Refusals carry no file, line or function: the text says all there is.
QString warned(const QByteArray &text)
{
    QMessageLogger(nullptr, 0, nullptr).warning("%s", text.constData());
    return QString::fromUtf8(text);
}

QByteArray refusalText(const WaitOwner &owner, const char *caller, const QByteArray &reason,
                       const char *consequence = "refused")
{
    return owner.prefix + QByteArray(caller) + " called " + reason + "; " + consequence;
}

} // namespace

void WaitEngine::warnRefused(const WaitOwner &owner, const char *caller, const QByteArray &reason,
                             const char *consequence)
{
    warned(refusalText(owner, caller, reason, consequence));
}

void WaitEngine::refuse(const WaitOwner &owner, const char *caller, const QByteArray &reason)
{
    finishRefusedWait(warned(refusalText(owner, caller, reason)));
}

void WaitEngine::refuseNegative(const WaitOwner &owner, const char *caller, const char *what,
                                qint64 value, const char *unit)
{
    finishRefusedWait(warned(owner.prefix + QByteArray(caller) + " refuses a negative " + what
                             + " (" + QByteArray::number(value) + unit + ')'));
}

WaitEngine::Refusal WaitEngine::refuses(const WaitRequest &request) const
{
    Refusal refusal = Refusal::None;
    if (request.ownerThread != QThread::currentThread())
        refusal = Refusal::ForeignThread;
    else if (!QCoreApplication::instance())
        refusal = Refusal::NoApplication;
    else if (request.needsDispatcher && !QAbstractEventDispatcher::instance())
        refusal = Refusal::NoDispatcher;
    else if (waiting || frame)
        refusal = Refusal::Busy;
    else if (request.limitMs < 0)
        refusal = Refusal::NegativeLimit;
    if (refusal != Refusal::None) {
        refuseFor(refusal, request);
        return refusal;
    }
    checkedThread = request.ownerThread;
    checkedIn = QThread::currentThreadId();
    return refusal;
}

void WaitEngine::refuseFor(Refusal refusal, const WaitRequest &request) const
{
    switch (refusal) {
    case Refusal::None:
        return;
    case Refusal::ForeignThread:
        return refuse(who, request.caller,
                      QByteArray("from a thread other than the ") + who.noun + "'s own");
    case Refusal::NoApplication:
        return refuse(who, request.caller,
                      "without a QCoreApplication object, so no event loop can run (link "
                      "KUVUtBaseTests::GTestMain or create one in main())");
    case Refusal::NoDispatcher:
        return refuse(who, request.caller,
                      "in a thread without an event dispatcher, so no event loop can run");
    case Refusal::Busy:
        return refuse(who, request.caller, QByteArray("while this ") + who.busy);
    case Refusal::NegativeLimit:
        return refuseNegative(who, request.caller, "time limit", request.limitMs, " ms");
    }
}

void WaitEngine::wakeUp()
{
    WaitEngine *const waiter = target;
    waiter->wakeUpWanted.store(false, std::memory_order_relaxed);
    // The caller's lock hands over what the waiting thread stored before it began to wait.
    if (QThread::currentThreadId() == waiter->waitingThread)
        waiter->woken();
    else
        waiter->loop->postWakeUp();
}

void WaitEngine::woken()
{
    if (!frame)
        return; // a wake-up that arrived after its wait ended
    frame->woken = true;
    if (frame->inExec) {
        frame->exitedByWakeUp = true;
        loop->exit(0);
    }
}

void WaitEngine::wakeFromOwnThread()
{
    woken();
}

void WaitEngine::memberGone(WaitEngine *member)
{
    if (!frame)
        return;
    frame->removeMember(member);
    frame->lostMember = true;
    woken();
}

void WaitEngine::watchStall(Frame &current, Loop *running, int ms)
{
    current.stallMSecs = std::min(ms, maximumStallMSecs);
    current.watchedNs = current.clock->nowNs();
    running->watchdog.start(current.stallMSecs, Qt::PreciseTimer, running);
    current.clock->useRealTime(running->watchdog.timerId());
}

void WaitEngine::watchdogFired()
{
    if (!frame)
        return;
    const qint64 now = frame->clock->nowNs();
    if (now == frame->watchedNs) {
        frame->stalled = true;
        woken();
        return;
    }
    // The clock moved meanwhile: the stall counts from now.
    watchStall(*frame, loop.get(), frame->stallMSecs);
}

bool WaitEngine::lostMember() const
{
    return frame && frame->lostMember;
}

void WaitEngine::startWaiting(WaitEngine *waiter)
{
    const std::scoped_lock guard(recordLock);
    waiting = true;
    target = waiter;
}

void WaitEngine::stopWaiting()
{
    const std::scoped_lock guard(recordLock);
    waiting = false;
    target = this;
}

void WaitEngine::setLimit(int ms)
{
    if (!frame)
        return;
    frame->deadline.start(ms, frame->clock);
    // Armed by the next round for what remains.
    loop->limitTimer.stop();
    woken();
}

PollTimer::PollTimer(WaitEngine &engine, int ms)
    : tick(std::make_unique<QTimer>())
{
    tick->setTimerType(Qt::PreciseTimer);
    tick->setInterval(ms);
    QObject::connect(tick.get(), &QTimer::timeout, tick.get(),
                     [&engine] { engine.wakeFromOwnThread(); });
    tick->start();
}

PollTimer::~PollTimer() = default;

WaitEnd WaitEngine::wait(const char *caller, int ms, const std::function<bool()> &reached)
{
    WaitEngine *const alone = this;
    return wait(caller, ms, reached, &alone, 1);
}

WaitEnd WaitEngine::wait(const char *caller, int ms, const std::function<bool()> &reached,
                         const QList<WaitEngine *> &members)
{
    return wait(caller, ms, reached, members.constData(), members.size());
}

WaitEnd WaitEngine::wait(const char *caller, int ms, const std::function<bool()> &reached,
                         WaitEngine *const *members, qsizetype count)
{
    // The virtual time the wait took, for the helpers' texts: while the clock is virtual.
    ThreadClock *const clock = currentThreadClock();
    const bool virtualAtStart = clock && clock->isVirtual();
    const qint64 started = virtualAtStart ? clock->nowNs() : 0;
    const WaitEnd end = run(caller, ms, reached, members, count, clock);
    if (end == WaitEnd::Refused) // a refusal has recorded itself, with its text
        return end;
    const bool virtualThroughout = virtualAtStart && clock->isVirtual();
    finishWait(end, virtualThroughout ? (clock->nowNs() - started) / 1000000 : -1);
    return end;
}

WaitEnd WaitEngine::run(const char *caller, int ms, const std::function<bool()> &reached,
                        WaitEngine *const *members, qsizetype count, ThreadClock *clock)
{
    // A QEventLoop runs in the thread it belongs to: made again after the owner has moved.
    const QThread *const thread = std::exchange(checkedIn, nullptr) == QThread::currentThreadId()
        ? checkedThread
        : QThread::currentThread();
    if (!loop || loop->thread() != thread)
        loop = std::make_unique<Loop>(this);
    Loop *const running = loop.get();
    Frame current;
    current.members.append(members, count);
    current.deadline.start(ms, clock);
    current.clock = clock;
    // The limit the watchdog of a virtual clock keeps in real time, if the wait's is on the clock.
    const int ownersLimit = std::exchange(ownersLimitMs, -1);
    const int stallLimit = !clock || !clock->isVirtual() || clock->limitsInRealTime() ? -1
        : ms >= 0                                                                     ? ms
                                                                                      : ownersLimit;
    frame = &current;
    waitingThread = QThread::currentThreadId();

    // However the wait ends, a returned value or an exception: the members wait no more and the
    // time limit is disarmed. An engine destroyed meanwhile has left the members already.
    struct Finish
    {
        WaitEngine *engine;
        Frame &frame;
        Loop *loop;
        ~Finish()
        {
            loop->limitTimer.stop();
            if (loop->watchdog.isActive())
                loop->watchdog.stop();
            for (WaitEngine *member : std::as_const(frame.members))
                member->stopWaiting();
            if (!frame.ownerDestroyed)
                engine->frame = nullptr;
        }
    } finish {this, current, running};
    for (WaitEngine *member : std::as_const(current.members))
        member->startWaiting(this);

    bool endedElsewhere = false;
    for (;;) {
        // Before the check: an emission from now on queues a wake-up for the next round.
        wakeUpWanted.store(true, std::memory_order_relaxed);
        current.woken = false;
        const bool done = reached();
        if (current.ownerDestroyed)
            return WaitEnd::ObjectDestroyed;
        if (done)
            return WaitEnd::Reached;
        // A loop ended from outside (QCoreApplication::exit(), say) ends the wait too.
        if (endedElsewhere)
            return WaitEnd::EndedFromOutside;
        // Before another check, however this one was woken: a check that wakes its own wait
        // (it emits, or logs) or runs events for long would otherwise start over and over.
        const int left = current.deadline.remainingMSecs();
        if (left == 0)
            return WaitEnd::TimedOut;
        if (current.stalled) {
            clock->warnStalled(current.stallMSecs);
            return WaitEnd::TimedOut;
        }
        if (current.woken)
            continue; // the check itself brought something, or ran events that did
        if (left > 0 && !running->limitTimer.isActive()) {
            running->limitTimer.start(left, Qt::CoarseTimer, running);
            current.deadline.keepOnItsClock(running->limitTimer.timerId(), clock);
        }
        if (stallLimit > 0 && current.stallMSecs == 0)
            watchStall(current, running, stallLimit);
        current.exitedByWakeUp = false;
        current.inExec = true;
        int returned = 0;
        {
            struct LeaveExec
            {
                Frame &frame;
                ~LeaveExec() { frame.inExec = false; }
            } leave {current};
            returned = running->exec();
        }
        if (current.ownerDestroyed)
            return WaitEnd::ObjectDestroyed;
        // QEventLoop::exec() returns -1 at once, before any event, while the thread's loops are
        // told to exit: after QCoreApplication::exit() outside exec(), every later loop of the
        // thread would, until the application's own loop runs again.
        if (!current.exitedByWakeUp && returned == -1) {
            refuse(who, caller,
                   "after the application was told to exit (QCoreApplication::exit()), so no "
                   "event loop can run until the application's own loop runs again");
            return WaitEnd::Refused;
        }
        endedElsewhere = !current.exitedByWakeUp;
    }
}

} // namespace KUVUtBaseTests::Detail
