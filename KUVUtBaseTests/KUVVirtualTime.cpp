// SPDX-License-Identifier: MIT
#include "KUVVirtualTime.h"

#include "EventDispatcher_p.h"

#include <QtCore/QAbstractEventDispatcher>
#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QThread>

using KUVUtBaseTests::Detail::ClockPointer;
using KUVUtBaseTests::Detail::EventDispatcher;
using KUVUtBaseTests::Detail::SharedClock;
using KUVUtBaseTests::Detail::warnVirtualTime;

// Puts the calling thread's timers on a virtual clock by driving the event dispatcher that already
// runs there. The constructor takes the dispatcher's shared clock, sets its mode and starts it;
// the destructor stops it. In between, advance() and share() go through the dispatcher, while the
// wait mode and the elapsed time come straight from the clock. When the constructor finds no
// usable dispatcher, both pointers stay null, and that is the inactive state the other methods
// test for. The dispatcher has to be installed before the application object exists.
class KUVVirtualTimePrivate
{
public:
    // Null for an inactive clock; the dispatcher may go before the clock, its clock may not.
    QPointer<EventDispatcher> dispatcher;
    ClockPointer clock;
    // The creating thread, which share() and advance() compare with their caller.
    Qt::HANDLE thread = QThread::currentThreadId();
    bool advancing = false;
};

KUVVirtualTime::KUVVirtualTime()
    : d(std::make_unique<KUVVirtualTimePrivate>())
{
    EventDispatcher *dispatcher
        = EventDispatcher::isAvailable() ? EventDispatcher::current() : nullptr;
    if (!dispatcher) {
        warnVirtualTime("created in a thread without the library's event dispatcher (install it "
                        "with KUVVirtualTime::installDispatcher() before the application object, "
                        "or start GTestMain with --kuv-virtual-time); the clock stays inactive");
        return;
    }
    // One dispatcher has one shared clock, so a second object would restart the first one's time
    // and stop it on destruction.
    if (dispatcher->isVirtual()) {
        warnVirtualTime("created while another clock runs in this thread; the clock stays "
                        "inactive");
        return;
    }
    d->dispatcher = dispatcher;
    d->clock = dispatcher->sharedClock();
    // Set before the start, so a RealTime mode left on the shared clock by an earlier object does
    // not carry over.
    d->clock->setMode(SharedClock::AdvanceWhenIdle);
    d->clock->start();
}

KUVVirtualTime::~KUVVirtualTime()
{
    // Tests the clock and not the dispatcher: the clock is stopped even if the dispatcher has
    // gone, and an inactive object leaves another object's running clock alone.
    if (d->clock)
        d->clock->stop();
}

bool KUVVirtualTime::isActive() const
{
    // Stays true after the dispatcher has gone, although advance() and share() refuse from then
    // on.
    return bool(d->clock);
}

void KUVVirtualTime::setWaitMode(WaitMode mode)
{
    if (!d->clock) {
        warnVirtualTime("setWaitMode() called on an inactive clock; refused");
        return;
    }
    d->clock->setMode(mode == RealTime ? SharedClock::RealTime : SharedClock::AdvanceWhenIdle);
}

KUVVirtualTime::WaitMode KUVVirtualTime::waitMode() const
{
    // An inactive clock reports AdvanceWhenIdle, the default.
    return d->clock && d->clock->mode() == SharedClock::RealTime ? RealTime : AdvanceWhenIdle;
}

bool KUVVirtualTime::share(QThread *thread)
{
    if (!d->dispatcher || QThread::currentThreadId() != d->thread) {
        warnVirtualTime(d->dispatcher ? "share() called from a thread other than the clock's own; "
                                        "refused"
                                      : "share() called on an inactive clock; refused");
        return false;
    }
    return d->dispatcher->shareWith(thread);
}

void KUVVirtualTime::advance(std::chrono::nanoseconds duration)
{
    // The first match wins. The thread comes first, so the unsynchronised advancing flag is read
    // only in the clock's own thread.
    const char *refusal = nullptr;
    if (QThread::currentThreadId() != d->thread)
        refusal = "advance() called from a thread other than the clock's own; refused";
    else if (!d->dispatcher)
        refusal = "advance() called on an inactive clock; refused";
    else if (d->advancing)
        refusal = "advance() called from a slot that advance() runs; refused";
    if (refusal) {
        warnVirtualTime(refusal);
        return;
    }
    // Zero passes and moves no time. For -5 ms the value reads "-5000000 ns)".
    if (duration.count() < 0) {
        const QByteArray value = QByteArray::number(duration.count()) + " ns)";
        warnVirtualTime("advance() refuses a negative duration (", value.constData());
        return;
    }
    d->advancing = true;
    const QPointer<EventDispatcher> dispatcher = d->dispatcher;
    // Clears the flag on every way out, an exception included; left set, it would make each later
    // advance() be refused.
    struct Done
    {
        KUVVirtualTimePrivate *d;
        ~Done() { d->advancing = false; }
    } done {d.get()};
    if (!dispatcher->advance(duration.count()))
        warnVirtualTime("advance() cut short the work of an instant that never ended (a "
                        "zero-interval timer that runs for ever?); the clock moved on");
}

std::chrono::nanoseconds KUVVirtualTime::elapsed() const
{
    return std::chrono::nanoseconds(d->clock ? d->clock->virtualElapsedNs() : 0);
}

QList<KUVVirtualTime::PendingTimer> KUVVirtualTime::pendingTimers() const
{
    QList<PendingTimer> pending;
    // An inactive clock falls back to the calling thread's dispatcher, so timers can be listed
    // without virtual time.
    EventDispatcher *dispatcher = d->dispatcher ? d->dispatcher.data() : EventDispatcher::current();
    if (!dispatcher)
        return pending;
    // The object pointers are plain ones, valid only while those objects live.
    for (const EventDispatcher::Pending &timer : dispatcher->pendingTimers())
        pending.append(PendingTimer {timer.object, timer.timerId,
                                     std::chrono::nanoseconds(timer.intervalNs),
                                     std::chrono::nanoseconds(timer.remainingNs)});
    return pending;
}

bool KUVVirtualTime::installDispatcher()
{
    if (!EventDispatcher::isAvailable()) {
        warnVirtualTime("installDispatcher() called on a platform that has no dispatcher of the "
                        "library's (it has one on Linux only); refused");
        return false;
    }
    if (QCoreApplication::instance()) {
        warnVirtualTime(
            "installDispatcher() called after the QCoreApplication object was created; call it "
            "before; refused");
        return false;
    }
    // Qt refuses a second dispatcher with a warning of its own, and keeps neither: this one is
    // never made then.
    if (const QAbstractEventDispatcher *existing = QAbstractEventDispatcher::instance()) {
        warnVirtualTime(
            "installDispatcher() called where the thread has an event dispatcher already: ",
            existing->metaObject()->className());
        return false;
    }
    // Qt takes ownership of the dispatcher.
    QCoreApplication::setEventDispatcher(new EventDispatcher);
    return true;
}

bool KUVVirtualTime::hasDispatcher()
{
    return EventDispatcher::isAvailable() && EventDispatcher::current() != nullptr;
}
