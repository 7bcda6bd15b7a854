// SPDX-License-Identifier: MIT
#include "QTestEventLoop.h"

#include "WaitEngine_p.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaMethod>
#include <QtCore/QMetaObject>
#include <QtCore/QPointer>
#include <QtCore/QThread>
#include <QtCore/QTimerEvent>

#include <atomic>

using KUVUtBaseTests::Detail::clampedMSecs;
using KUVUtBaseTests::Detail::WaitEnd;
using KUVUtBaseTests::Detail::WaitEngine;

namespace {

const KUVUtBaseTests::Detail::WaitOwner loopOwner {"QTestEventLoop: ", "object",
                                                   "object already runs a loop"};

int secsToMSecs(int secs)
{
    return clampedMSecs(qint64(secs) * 1000);
}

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

class QTestEventLoopPrivate
{
public:
    explicit QTestEventLoopPrivate(QTestEventLoop *q)
        : q(q)
    { }

    void run(const char *caller, int ms);
    // The time limit is this object's own timer (a coarse one, the cheapest Qt has), measured
    // against the clock: fired early, the rest is waited out.
    void startLoopTimer(int ms)
    {
        KUVUtBaseTests::Detail::ThreadClock *clock = KUVUtBaseTests::Detail::currentThreadClock();
        limit.start(ms, clock);
        loopTimerId = q->startTimer(ms, Qt::CoarseTimer);
        if (loopTimerId > 0)
            limit.keepOnItsClock(loopTimerId, clock);
    }
    void killLoopTimer()
    {
        if (loopTimerId > 0)
            q->killTimer(loopTimerId);
        loopTimerId = -1;
    }
    void limitTimerFired();
    void endLoop()
    {
        if (runsElsewhere())
            return;
        killLoopTimer();
        if (engine.isWaiting()) {
            exitRequested = true;
            engine.wakeFromOwnThread();
        }
    }
    // Called in the thread that runs the loop, as moveToThread() begins.
    void movedWhileRunning();
    // True while the loop runs in another thread than the caller's: the object was moved while
    // it ran, and what the new thread does with it (a queued exitLoop(), changeInterval())
    // must not reach into the thread that runs the loop.
    bool runsElsewhere() const
    {
        const Qt::HANDLE running = runningIn.load(std::memory_order_acquire);
        return running && running != QThread::currentThreadId();
    }

    QTestEventLoop *const q;
    bool hasTimedOut = false;
    int loopTimerId = -1;
    bool exitRequested = false;
    KUVUtBaseTests::Detail::Deadline limit;
    std::atomic<Qt::HANDLE> runningIn {nullptr};
    bool moved = false;
    WaitEngine engine {loopOwner};
};

namespace {

// Tells the running loop that its object is being moved to another thread: Qt would move the
// object's time-limit timer with it, and the timer would then drive the wait from there. A
// filter that lives as long as the loop, in the loop's thread.
class MoveWatch : public QObject
{
public:
    explicit MoveWatch(QTestEventLoopPrivate *loop)
        : loop(loop)
    { }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::ThreadChange) {
            // Before the move: in the new thread, Qt would warn about a filter in another one.
            watched->removeEventFilter(this);
            loop->movedWhileRunning();
        }
        return false;
    }

private:
    QTestEventLoopPrivate *loop;
};

} // namespace

QTestEventLoop::QTestEventLoop(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<QTestEventLoopPrivate>(this))
{ }

// A loop that runs ends with the engine, without touching this object again.
QTestEventLoop::~QTestEventLoop() = default;

void QTestEventLoop::enterLoop(int secs)
{
    d->run("enterLoop()", secsToMSecs(secs));
}

void QTestEventLoop::enterLoop(std::chrono::milliseconds limit)
{
    d->run("enterLoop()", clampedMSecs(limit.count()));
}

void QTestEventLoop::enterLoopMSecs(int ms)
{
    d->run("enterLoopMSecs()", ms);
}

void QTestEventLoopPrivate::run(const char *caller, int ms)
{
    // The limit is not checked here: a negative one arms no timer (Qt says so), and the loop
    // runs until exitLoop().
    if (const auto refusal = engine.refuses({caller, q->thread(), 0});
        refusal != WaitEngine::Refusal::None) {
        // The running loop is left alone; otherwise a test checking timeout() must not pass by
        // accident.
        if (refusal != WaitEngine::Refusal::Busy)
            hasTimedOut = true;
        return;
    }
    hasTimedOut = false;
    exitRequested = false;
    moved = false;
    // A timer left running by changeInterval() on an idle object would otherwise be orphaned.
    killLoopTimer();
    startLoopTimer(ms);
    // However the loop ends, a returned value or an exception, unless the object has gone (a
    // slot may delete it, and throw).
    struct Running
    {
        explicit Running(QTestEventLoopPrivate *d)
            : d(d)
            , alive(d->q)
            , watch(d)
        {
            d->runningIn.store(QThread::currentThreadId(), std::memory_order_release);
            d->q->installEventFilter(&watch);
        }
        ~Running()
        {
            if (alive.isNull())
                return;
            d->runningIn.store(nullptr, std::memory_order_release);
            // A moved object has dropped the watch already, in its old thread.
            if (!d->moved)
                d->q->removeEventFilter(&watch);
        }
        QTestEventLoopPrivate *d;
        QPointer<QTestEventLoop> alive;
        MoveWatch watch;
    } running(this);
    engine.setOwnersLimit(ms);
    const WaitEnd end = engine.wait(caller, -1, [this] { return exitRequested || hasTimedOut; });
    if (end == WaitEnd::ObjectDestroyed)
        return; // `this` is gone
    // The rest of a limit whose timer fired early; or refused, as when the call is.
    if (end == WaitEnd::TimedOut || end == WaitEnd::Refused)
        hasTimedOut = true;
    // The engine's condition was this object's own: which of its two parts ended the loop.
    if (end == WaitEnd::Reached && hasTimedOut)
        KUVUtBaseTests::Detail::restateWait(WaitEnd::TimedOut);
    // Ended by something else: its time limit must not fire later, with no loop to end.
    killLoopTimer();
}

void QTestEventLoopPrivate::movedWhileRunning()
{
    if (moved || !engine.isWaiting())
        return;
    moved = true;
    // The engine's own limit, in this thread, takes over from the object's timer; a loop
    // without a limit, which only exitLoop() could end and which the new thread may no longer
    // reach, ends now.
    killLoopTimer();
    const int leftMs = limit.remainingMSecs();
    engine.setLimit(leftMs < 0 ? 0 : leftMs);
    QMessageLogger(nullptr, 0, nullptr)
        .warning("QTestEventLoop: the object was moved to another thread while its loop ran; the "
                 "loop goes on in its own thread until its limit, and exitLoop() no longer ends "
                 "it");
}

void QTestEventLoopPrivate::limitTimerFired()
{
    killLoopTimer();
    if (const int leftMs = limit.remainingMSecs(); leftMs > 0) {
        if (engine.isWaiting())
            engine.setLimit(leftMs);
        else
            loopTimerId = q->startTimer(leftMs, Qt::PreciseTimer);
        return;
    }
    hasTimedOut = true;
    endLoop();
}

namespace {

bool waitUntilFor(const std::function<bool()> &condition, qint64 ms)
{
    WaitEngine engine(loopOwner);
    if (engine.refuses({"waitUntil()", QThread::currentThread(), ms, true})
        != WaitEngine::Refusal::None)
        return false;
    // Checked again at least every 10 ms.
    const KUVUtBaseTests::Detail::PollTimer poll(engine, 10);
    return engine.wait("waitUntil()", clampedMSecs(ms), condition) == WaitEnd::Reached;
}

} // namespace

bool QTestEventLoop::waitUntil(const std::function<bool()> &condition, int ms)
{
    return waitUntilFor(condition, ms);
}

bool QTestEventLoop::waitUntil(const std::function<bool()> &condition,
                               std::chrono::milliseconds limit)
{
    return waitUntilFor(condition, limit.count());
}

void QTestEventLoop::changeInterval(int secs)
{
    if (thread() != QThread::currentThread()) {
        WaitEngine::warnRefused(loopOwner, "changeInterval()",
                                "from a thread other than the object's own");
        return;
    }
    if (d->runsElsewhere()) {
        WaitEngine::warnRefused(loopOwner, "changeInterval()",
                                "while the loop that the object was moved from still runs in "
                                "its own thread");
        return;
    }
    d->killLoopTimer();
    d->startLoopTimer(secsToMSecs(secs));
    if (d->engine.isWaiting())
        d->engine.setLimit(-1); // the rest of an earlier limit no longer counts
}

bool QTestEventLoop::timeout() const
{
    return d->hasTimedOut;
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
    d->endLoop();
}

void QTestEventLoop::timerEvent(QTimerEvent *e)
{
    if (e->timerId() == d->loopTimerId)
        d->limitTimerFired();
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
