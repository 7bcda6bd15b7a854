// SPDX-License-Identifier: MIT
#include "KUVVirtualTime.h"

#include "EventDispatcher_p.h"
#include "ThreadClock_p.h"

#include <QtCore/QAbstractEventDispatcher>
#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QThread>

namespace {

using KUVUtBaseTests::Detail::EventDispatcher;

// The component's warnings carry no file, line or function: the text says all there is.
void warn(const char *text, const char *detail = "")
{
    QMessageLogger(nullptr, 0, nullptr).warning("KUVVirtualTime: %s%s", text, detail);
}

qint64 dispatcherClock(const void *dispatcher)
{
    return static_cast<const EventDispatcher *>(dispatcher)->nowNs();
}

} // namespace

class KUVVirtualTimePrivate
{
public:
    // Null for an inactive clock, and once the dispatcher is gone.
    QPointer<EventDispatcher> dispatcher;
    Qt::HANDLE thread = QThread::currentThreadId();
    bool advancing = false;
};

KUVVirtualTime::KUVVirtualTime()
    : d(std::make_unique<KUVVirtualTimePrivate>())
{
    EventDispatcher *dispatcher
        = EventDispatcher::isAvailable() ? EventDispatcher::current() : nullptr;
    if (!dispatcher) {
        warn("created in a thread without the library's event dispatcher (install it with "
             "KUVVirtualTime::installDispatcher() before the application object, or start "
             "GTestMain with --kuv-virtual-time); the clock stays inactive");
        return;
    }
    if (dispatcher->isVirtual()) {
        warn("created while another clock runs in this thread; the clock stays inactive");
        return;
    }
    dispatcher->startVirtualTime();
    KUVUtBaseTests::Detail::setThreadClock(dispatcherClock, dispatcher);
    d->dispatcher = dispatcher;
}

KUVVirtualTime::~KUVVirtualTime()
{
    if (!d->dispatcher)
        return;
    d->dispatcher->stopVirtualTime();
    KUVUtBaseTests::Detail::setThreadClock(nullptr, nullptr);
}

bool KUVVirtualTime::isActive() const
{
    return !d->dispatcher.isNull();
}

void KUVVirtualTime::advance(std::chrono::nanoseconds duration)
{
    const char *refusal = nullptr;
    if (QThread::currentThreadId() != d->thread)
        refusal = "advance() called from a thread other than the clock's own; refused";
    else if (!d->dispatcher)
        refusal = "advance() called on an inactive clock; refused";
    else if (d->advancing)
        refusal = "advance() called from a slot that advance() runs; refused";
    if (refusal) {
        warn(refusal);
        return;
    }
    if (duration.count() < 0) {
        const QByteArray value = QByteArray::number(duration.count()) + " ns)";
        warn("advance() refuses a negative duration (", value.constData());
        return;
    }
    d->advancing = true;
    const QPointer<EventDispatcher> dispatcher = d->dispatcher;
    struct Done
    {
        KUVVirtualTimePrivate *d;
        ~Done() { d->advancing = false; }
    } done {d.get()};
    if (!dispatcher->advance(duration.count()))
        warn("advance() cut short the work of an instant that never ended (a zero-interval "
             "timer that runs for ever?); the clock moved on");
}

std::chrono::nanoseconds KUVVirtualTime::elapsed() const
{
    const EventDispatcher *dispatcher = d->dispatcher.data();
    return std::chrono::nanoseconds(dispatcher ? dispatcher->virtualElapsedNs() : 0);
}

QList<KUVVirtualTime::PendingTimer> KUVVirtualTime::pendingTimers() const
{
    QList<PendingTimer> pending;
    EventDispatcher *dispatcher = d->dispatcher ? d->dispatcher.data() : EventDispatcher::current();
    if (!dispatcher)
        return pending;
    for (const EventDispatcher::Pending &timer : dispatcher->pendingTimers())
        pending.append(PendingTimer {timer.object, timer.timerId,
                                     std::chrono::nanoseconds(timer.intervalNs),
                                     std::chrono::nanoseconds(timer.remainingNs)});
    return pending;
}

bool KUVVirtualTime::installDispatcher()
{
    if (!EventDispatcher::isAvailable()) {
        warn("installDispatcher() called on a platform that has no dispatcher of the "
             "library's (it has one on Linux only); refused");
        return false;
    }
    if (QCoreApplication::instance()) {
        warn("installDispatcher() called after the QCoreApplication object was created; call it "
             "before; refused");
        return false;
    }
    // Qt refuses a second dispatcher with a warning of its own, and keeps neither: this one is
    // never made then.
    if (const QAbstractEventDispatcher *existing = QAbstractEventDispatcher::instance()) {
        warn("installDispatcher() called where the thread has an event dispatcher already: ",
             existing->metaObject()->className());
        return false;
    }
    QCoreApplication::setEventDispatcher(new EventDispatcher);
    return true;
}

bool KUVVirtualTime::hasDispatcher()
{
    return EventDispatcher::isAvailable() && EventDispatcher::current() != nullptr;
}
