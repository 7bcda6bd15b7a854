// SPDX-License-Identifier: MIT
#include "EventDispatcher_p.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QPointer>
#include <QtCore/QSocketNotifier>
#include <QtCore/QThread>
#include <QtCore/QTimerEvent>
#include <QtCore/QVarLengthArray>

#include <algorithm>
#include <climits>
#include <limits>

#if defined(Q_OS_LINUX)
#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#endif

namespace KUVUtBaseTests::Detail {

namespace {

constexpr qint64 nsPerMs = 1000000;

short pollEvents(QSocketNotifier::Type type)
{
#if defined(Q_OS_LINUX)
    switch (type) {
    case QSocketNotifier::Read:
        return POLLIN;
    case QSocketNotifier::Write:
        return POLLOUT;
    case QSocketNotifier::Exception:
        return POLLPRI;
    }
#endif
    Q_UNUSED(type);
    return 0;
}

} // namespace

bool EventDispatcher::isAvailable()
{
#if defined(Q_OS_LINUX)
    return true;
#else
    return false;
#endif
}

EventDispatcher *EventDispatcher::current()
{
    return dynamic_cast<EventDispatcher *>(QAbstractEventDispatcher::instance());
}

void warnVirtualTime(const char *text, const char *detail)
{
    QMessageLogger(nullptr, 0, nullptr).warning("KUVVirtualTime: %s%s", text, detail);
}

qint64 SharedClock::realNs()
{
    // Qt's monotonic clock.
    return QDeadlineTimer::current(Qt::PreciseTimer).deadlineNSecs();
}

void SharedClock::start()
{
    // Virtual time starts where the clock is, so that every due time stays as it is.
    const qint64 now = nowNs();
    setVirtualNs(now);
    startNs = now;
    virtualClock.store(true, std::memory_order_release);
    // Sleeping members look at their timers again, on the virtual clock now.
    wakeAll();
}

void SharedClock::stop()
{
    // Real time goes on from where virtual time is: each timer keeps what remained of it.
    offsetNs.store(virtualNs.load(std::memory_order_relaxed) - realNs(), std::memory_order_relaxed);
    virtualClock.store(false, std::memory_order_release);
    wakeAll();
}

void SharedClock::wakeAll()
{
    // What an idle member has said stays true on a clock that does not jump: it is woken to
    // sleep again for as long as the new clock asks, but stays idle (a thread that shares the
    // clock and has not started must not hold the clock).
    const std::scoped_lock lock(mutex);
    for (Member &m : members)
        m.dispatcher->signalWakeUp();
}

void SharedClock::join(EventDispatcher *dispatcher, bool idle, Member *&slot)
{
    const std::scoped_lock lock(mutex);
    if (slot)
        return;
    members.emplace_back();
    Member &joined = members.back();
    joined.dispatcher = dispatcher;
    joined.idle = idle;
    joined.nextDueNs = std::numeric_limits<qint64>::max();
    slot = &joined;
}

void SharedClock::leave(Member *&slot)
{
    const std::scoped_lock lock(mutex);
    if (!slot)
        return;
    const Member *member = std::exchange(slot, nullptr);
    members.remove_if([member](const Member &m) { return &m == member; });
    // The others may have been waiting for this one alone.
    if (isVirtual())
        moveIfIdle(nullptr);
}

bool SharedClock::socketReady() const
{
#if defined(Q_OS_LINUX)
    // Data written to a member's socket from another member is not yet a wake-up: its reader
    // sees it in its own poll() later. Until it has, the clock must not move.
    QVarLengthArray<pollfd, 16> fds;
    for (const Member &m : members) {
        for (const auto &[fd, events] : m.sockets)
            fds.append(pollfd {fd, events, 0});
    }
    if (fds.isEmpty())
        return false;
    return poll(fds.data(), nfds_t(fds.size()), 0) > 0;
#else
    return false;
#endif
}

void SharedClock::wakeDue(Member *self)
{
    const qint64 now = virtualNs.load(std::memory_order_relaxed);
    for (Member &m : members) {
        if (!m.idle || m.nextDueNs > now)
            continue;
        m.idle = false;
        if (&m != self)
            m.dispatcher->signalWakeUp();
    }
}

void SharedClock::moveIfIdle(Member *self)
{
    qint64 next = std::numeric_limits<qint64>::max();
    for (const Member &m : members) {
        if (!m.idle)
            return;
        next = std::min(next, m.nextDueNs);
    }
    if (members.empty() || socketReady())
        return;
    if (advancer) {
        if (next > advanceEndNs) {
            setVirtualNs(advanceEndNs);
            advanceDone = true;
            advancer->idle = false;
            if (advancer != self)
                advancer->dispatcher->signalWakeUp();
            return;
        }
    } else if (mode() != AdvanceWhenIdle || next == std::numeric_limits<qint64>::max()) {
        return;
    }
    setVirtualNs(std::max(virtualNs.load(std::memory_order_relaxed), next));
    wakeDue(self);
}

void SharedClock::moveOnLocked(Member *self, qint64 ownNextNs)
{
    const qint64 now = virtualNs.load(std::memory_order_relaxed);
    qint64 next = ownNextNs;
    for (const Member &m : members) {
        if (m.idle && m.nextDueNs > now)
            next = std::min(next, m.nextDueNs);
    }
    if (next > advanceEndNs) {
        setVirtualNs(advanceEndNs);
        advanceDone = true;
        return;
    }
    setVirtualNs(next);
    wakeDue(self);
}

EventDispatcher::EventDispatcher(const ClockPointer &sharedClock)
    : clock(sharedClock ? sharedClock : ClockPointer(new SharedClock))
{
#if defined(Q_OS_LINUX)
    wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0)
        qFatal("KUVVirtualTime: eventfd() failed (errno %d)", errno);
#endif
    // A thread that shares a clock counts among its members from now on, idle until an event
    // is posted to it: the clock must not move past what it was given before it started.
    if (sharedClock)
        clock->join(this, true, member);
}

EventDispatcher::~EventDispatcher()
{
    closingDown();
#if defined(Q_OS_LINUX)
    if (wakeFd >= 0)
        close(wakeFd);
#endif
}

void EventDispatcher::startingUp()
{
    // Called by Qt in the thread the dispatcher runs, as the application object or the QThread
    // starts: the thread's waits read its clock from then on.
    setThreadClock(this);
    clock->join(this, false, member);
}

void EventDispatcher::closingDown()
{
    if (currentThreadClock() == this)
        setThreadClock(nullptr);
    clock->leave(member);
}

void EventDispatcher::useRealTime(int timerId)
{
    if (!clock->isVirtual())
        return;
    const auto it = timers.find(timerId);
    if (it == timers.end() || it->realTime)
        return;
    queue.erase(Key {it->dueNs, it->order});
    it->realTime = true;
    // Its interval counts from now, in real time: it was started just now.
    it->dueNs = SharedClock::realNs() + it->intervalNs;
    realQueue.emplace(Key {it->dueNs, it->order}, timerId);
}

void EventDispatcher::warnStalled(qint64 ms) const
{
    const QByteArray value = QByteArray::number(ms) + " ms of real time; the wait ended";
    warnVirtualTime("the clock could not advance for ", value.constData());
}

bool EventDispatcher::shareWith(QThread *thread)
{
    const char *refusal = nullptr;
    if (!thread)
        refusal = "the clock shared with a null thread; refused";
    else if (thread->isRunning() || thread->isFinished())
        refusal = "the clock shared with a thread that has started already (share it before "
                  "start()); refused";
    else if (thread->eventDispatcher())
        refusal = "the clock shared with a thread that has an event dispatcher already; refused";
    if (refusal) {
        warnVirtualTime(refusal);
        return false;
    }
    clock->markShared();
    thread->setEventDispatcher(new EventDispatcher(clock));
    return true;
}

void EventDispatcher::rejoinRealTimers()
{
    if (realQueue.empty() || clock->isVirtual())
        return;
    // Real time and the thread's clock differ by a constant now.
    const qint64 shift = clock->nowNs() - SharedClock::realNs();
    for (const auto &[key, timerId] : realQueue) {
        Timer &timer = timers[timerId];
        timer.realTime = false;
        timer.dueNs = key.first + shift;
        queue.emplace(Key {timer.dueNs, timer.order}, timerId);
    }
    realQueue.clear();
}

bool EventDispatcher::timerDue() const
{
    return (!queue.empty() && queue.begin()->first.first <= clock->nowNs())
        || (!realQueue.empty() && realQueue.begin()->first.first <= SharedClock::realNs());
}

qint64 EventDispatcher::sleepNs() const
{
    qint64 sleep = -1;
    const auto shorten = [&sleep](qint64 ns) {
        ns = std::max<qint64>(ns, 0);
        sleep = sleep < 0 ? ns : std::min(sleep, ns);
    };
    // Virtual timers come due by a move of the clock, not by sleeping.
    if (!queue.empty() && !clock->isVirtual())
        shorten(queue.begin()->first.first - clock->nowNs());
    if (!realQueue.empty())
        shorten(realQueue.begin()->first.first - SharedClock::realNs());
    if (stallCheckNs >= 0)
        shorten(stallCheckNs - SharedClock::realNs());
    return sleep;
}

qint64 EventDispatcher::enterIdle(qint64 timeoutNs, bool withTimers, bool withNotifiers)
{
    const std::scoped_lock lock(clock->mutex);
    // A wake-up since the caller looked, or a move of the clock that made a timer due.
    const qint64 nextDue = withTimers && !queue.empty() ? queue.begin()->first.first
                                                        : std::numeric_limits<qint64>::max();
    if (!member || wakeUpPending.load(std::memory_order_acquire)
        || (clock->isVirtual() && nextDue <= clock->nowNs()))
        return 0;
    member->idle = true;
    member->nextDueNs = nextDue;
    member->sockets.clear();
    if (withNotifiers) {
        for (QSocketNotifier *notifier : std::as_const(notifiers))
            member->sockets.append({int(notifier->socket()), pollEvents(notifier->type())});
    }
    if (clock->isVirtual())
        clock->moveIfIdle(member);
    return member->idle ? timeoutNs : 0;
}

void EventDispatcher::leaveIdle()
{
    const std::scoped_lock lock(clock->mutex);
    if (member)
        member->idle = false;
}

bool EventDispatcher::advance(qint64 ns)
{
    constexpr int maximumPasses = 10000;
    constexpr qint64 stallNs = 10000 * nsPerMs;
    {
        const std::scoped_lock lock(clock->mutex);
        clock->advancer = member;
        clock->advanceEndNs = clock->nowNs() + ns;
        clock->advanceDone = false;
    }
    struct Done
    {
        EventDispatcher *dispatcher;
        ~Done()
        {
            dispatcher->stallCheckNs = -1;
            const std::scoped_lock lock(dispatcher->clock->mutex);
            dispatcher->clock->advancer = nullptr;
        }
    } done {this};
    bool settled = true;
    qint64 at = clock->nowNs();
    int passes = 0;
    stallCheckNs = SharedClock::realNs() + stallNs;
    for (;;) {
        processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        // deleteLater() from outside any loop is delivered by a request of its own.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const std::scoped_lock lock(clock->mutex);
        if (clock->advanceDone)
            return settled;
        if (clock->nowNs() != at) {
            at = clock->nowNs();
            passes = 0;
            stallCheckNs = SharedClock::realNs() + stallNs;
            continue;
        }
        if (++passes >= maximumPasses) {
            // The next instant with a timer due, later than this one, so that the clock moves.
            const auto next = queue.upper_bound(Key {at, std::numeric_limits<quint64>::max()});
            clock->moveOnLocked(member,
                                next == queue.end() ? std::numeric_limits<qint64>::max()
                                                    : next->first.first);
            settled = false;
            passes = 0;
        } else if (SharedClock::realNs() >= stallCheckNs) {
            // A thread that shares the clock never idles: the clock cannot move.
            warnVirtualTime("advance() found the clock unable to move for 10000 ms of real time "
                            "(a thread that shares it never idles); it ends early");
            return false;
        }
    }
}

void EventDispatcher::signalWakeUp()
{
#if defined(Q_OS_LINUX)
    // Coalesced: one write until the waiting thread has taken the wake-up.
    if (!wakeUpPending.exchange(true, std::memory_order_acq_rel)) {
        const quint64 one = 1;
        [[maybe_unused]] const auto written = write(wakeFd, &one, sizeof one);
    }
#endif
}

void EventDispatcher::wakeUp()
{
    // Busy from now on, and in one step with the wake-up that enterIdle() looks at: the clock
    // must not move before the thread has run what woke it.
    if (clock->isTracked()) {
        const std::scoped_lock lock(clock->mutex);
        if (member)
            member->idle = false;
        signalWakeUp();
        return;
    }
    signalWakeUp();
}

void EventDispatcher::interrupt()
{
    interrupted.store(true, std::memory_order_release);
    wakeUp();
}

void EventDispatcher::drainWakeUps()
{
#if defined(Q_OS_LINUX)
    quint64 count = 0;
    [[maybe_unused]] const auto read = ::read(wakeFd, &count, sizeof count);
#endif
}

bool EventDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags)
{
    interrupted.store(false, std::memory_order_relaxed);
    Q_EMIT awake();
    // Posted events first: a wake-up taken here is one less reason not to sleep below. One
    // posted during their delivery sets the flag again.
    if (wakeUpPending.exchange(false, std::memory_order_acq_rel))
        drainWakeUps();
    QCoreApplication::sendPostedEvents();
    if (interrupted.load(std::memory_order_acquire))
        return false;
    rejoinRealTimers();

    const bool withTimers = !flags.testFlag(QEventLoop::X11ExcludeTimers);
    const bool withNotifiers = !flags.testFlag(QEventLoop::ExcludeSocketNotifiers);
    int handled = 0;
    // Timers due already are work ready now: no sleep before them.
    const bool mayWait = flags.testFlag(QEventLoop::WaitForMoreEvents)
        && !(withTimers && timerDue()) && !wakeUpPending.load(std::memory_order_acquire)
        && !interrupted.load(std::memory_order_acquire);
    qint64 timeoutNs = 0;
    bool idle = false;
    if (mayWait) {
        timeoutNs = withTimers ? sleepNs() : (stallCheckNs >= 0 ? sleepNs() : -1);
        Q_EMIT aboutToBlock();
        // Where the clock may move when this thread idles, it moves now, or the thread sleeps
        // until its clock, another thread or a socket wakes it.
        if (clock->isTracked()) {
            idle = true;
            timeoutNs = enterIdle(timeoutNs, withTimers, withNotifiers);
        }
    }
    if (withNotifiers || mayWait)
        handled += pollAndActivate(timeoutNs, withNotifiers, idle);
    else if (idle)
        leaveIdle();
    if (interrupted.load(std::memory_order_acquire))
        return handled > 0;
    if (withTimers)
        handled += fireTimers();
    return handled > 0;
}

int EventDispatcher::pollAndActivate(qint64 timeoutNs, bool activateNotifiers, bool idle)
{
#if defined(Q_OS_LINUX)
    // Busy again before any notifier runs: what its slot writes to a socket of another thread
    // that shares the clock is not yet visible to that thread's check of its sockets.
    struct Awake
    {
        EventDispatcher *dispatcher;
        bool idle;
        ~Awake()
        {
            if (idle)
                dispatcher->leaveIdle();
        }
        void now()
        {
            if (std::exchange(idle, false))
                dispatcher->leaveIdle();
        }
    } awake {this, idle};
    // Nothing to look at without waiting: the wake-up flag tells of posted events.
    if (timeoutNs == 0 && (notifiers.isEmpty() || !activateNotifiers))
        return 0;
    QVarLengthArray<pollfd, 16> fds;
    fds.append(pollfd {wakeFd, POLLIN, 0});
    QVarLengthArray<QSocketNotifier *, 16> polled;
    if (activateNotifiers) {
        for (QSocketNotifier *notifier : std::as_const(notifiers)) {
            fds.append(pollfd {int(notifier->socket()), pollEvents(notifier->type()), 0});
            polled.append(notifier);
        }
    }
    // Rounded up: a timer must not be polled for just before it is due, again and again.
    const int timeoutMs
        = timeoutNs < 0 ? -1 : int(std::min<qint64>((timeoutNs + nsPerMs - 1) / nsPerMs, INT_MAX));
    int ready = 0;
    do {
        ready = poll(fds.data(), nfds_t(fds.size()), timeoutMs);
    } while (ready < 0 && errno == EINTR);
    awake.now();
    if (ready <= 0)
        return 0;
    // A wake-up written after the last drain: taken now, or poll() would return at once for it
    // until the next one. Its flag, still set, makes the next pass deliver what it announced.
    if (fds[0].revents != 0)
        drainWakeUps();
    int activated = 0;
    for (qsizetype i = 1; i < fds.size(); ++i) {
        if (fds[i].revents == 0)
            continue;
        // A notifier activated before may have unregistered, or deleted, this one.
        QSocketNotifier *notifier = polled[i - 1];
        if (!notifiers.contains(notifier))
            continue;
        QEvent event(QEvent::SockAct);
        QCoreApplication::sendEvent(notifier, &event);
        ++activated;
    }
    return activated;
#else
    Q_UNUSED(timeoutNs);
    Q_UNUSED(activateNotifiers);
    if (idle)
        leaveIdle();
    return 0;
#endif
}

int EventDispatcher::fireTimers()
{
    // The timers due now, taken before any fires: one a slot starts or re-arms fires on a later
    // pass, so that a zero-interval timer cannot hold the pass for ever.
    QVarLengthArray<int, 16> due;
    for (const Queue *from : {&queue, &realQueue}) {
        const qint64 now = from == &queue ? clock->nowNs() : SharedClock::realNs();
        for (auto it = from->cbegin(); it != from->cend() && it->first.first <= now; ++it)
            due.append(it->second);
    }
    int fired = 0;
    for (const int timerId : due) {
        auto it = timers.find(timerId);
        if (it == timers.end() || it->inHandler)
            continue;
        const qint64 now = nowOf(*it);
        if (it->dueNs > now)
            continue;
        // Repeating timers keep their phase: the next due time counts from this one, not from
        // when it fired, unless it fell a whole interval behind.
        qint64 next = it->dueNs + it->intervalNs;
        if (next <= now)
            next = now + it->intervalNs;
        schedule(timerId, *it, next);
        it->inHandler = true;
        QObject *object = it->object;
        QTimerEvent event(timerId);
        QCoreApplication::sendEvent(object, &event);
        ++fired;
        // The slot may have killed the timer, or started another with the same id.
        if (auto after = timers.find(timerId); after != timers.end())
            after->inHandler = false;
    }
    return fired;
}

void EventDispatcher::schedule(int timerId, Timer &timer, qint64 dueNs)
{
    Queue &in = queueOf(timer);
    in.erase(Key {timer.dueNs, timer.order});
    timer.dueNs = dueNs;
    timer.order = nextOrder++;
    in.emplace(Key {timer.dueNs, timer.order}, timerId);
}

void EventDispatcher::addTimer(int timerId, qint64 intervalNs, Qt::TimerType type, QObject *object)
{
    Timer timer {object, intervalNs, type, clock->nowNs() + intervalNs, nextOrder++};
    queue.emplace(Key {timer.dueNs, timer.order}, timerId);
    timers.insert(timerId, timer);
}

bool EventDispatcher::removeTimer(int timerId)
{
    const auto it = timers.find(timerId);
    if (it == timers.end())
        return false;
    queueOf(*it).erase(Key {it->dueNs, it->order});
    timers.erase(it);
    return true;
}

bool EventDispatcher::unregisterTimers(QObject *object)
{
    QList<int> ids;
    for (auto it = timers.cbegin(); it != timers.cend(); ++it) {
        if (it->object == object)
            ids.append(it.key());
    }
    for (const int id : std::as_const(ids))
        removeTimer(id);
    return !ids.isEmpty();
}

qint64 EventDispatcher::remainingNs(int timerId) const
{
    const auto it = timers.constFind(timerId);
    if (it == timers.cend())
        return -1;
    return std::max<qint64>(it->dueNs - nowOf(*it), 0);
}

QList<EventDispatcher::Pending> EventDispatcher::pendingTimers() const
{
    QList<Pending> pending;
    const qint64 now = clock->nowNs();
    for (const auto &[key, timerId] : queue) {
        const Timer &timer = timers.value(timerId);
        pending.append(Pending {timer.object, timerId, timer.intervalNs,
                                std::max<qint64>(key.first - now, 0)});
    }
    return pending;
}

#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
void EventDispatcher::registerTimer(Qt::TimerId timerId, Duration interval, Qt::TimerType timerType,
                                    QObject *object)
{
    addTimer(int(timerId), interval.count(), timerType, object);
}

bool EventDispatcher::unregisterTimer(Qt::TimerId timerId)
{
    return removeTimer(int(timerId));
}

QList<QAbstractEventDispatcher::TimerInfoV2> EventDispatcher::timersForObject(QObject *object) const
{
    QList<TimerInfoV2> list;
    for (auto it = timers.cbegin(); it != timers.cend(); ++it) {
        if (it->object == object)
            list.append(TimerInfoV2 {Duration(it->intervalNs), Qt::TimerId(it.key()), it->type});
    }
    return list;
}

QAbstractEventDispatcher::Duration EventDispatcher::remainingTime(Qt::TimerId timerId) const
{
    const qint64 ns = remainingNs(int(timerId));
    return ns < 0 ? Duration::min() : Duration(ns);
}
#else
void EventDispatcher::registerTimer(int timerId, qint64 interval, Qt::TimerType timerType,
                                    QObject *object)
{
    addTimer(timerId, interval * nsPerMs, timerType, object);
}

bool EventDispatcher::unregisterTimer(int timerId)
{
    return removeTimer(timerId);
}

QList<QAbstractEventDispatcher::TimerInfo> EventDispatcher::registeredTimers(QObject *object) const
{
    QList<TimerInfo> list;
    for (auto it = timers.cbegin(); it != timers.cend(); ++it) {
        if (it->object == object)
            list.append(TimerInfo(it.key(), int(it->intervalNs / nsPerMs), it->type));
    }
    return list;
}

int EventDispatcher::remainingTime(int timerId)
{
    const qint64 ns = remainingNs(timerId);
    return ns < 0 ? -1 : int(std::min<qint64>((ns + nsPerMs - 1) / nsPerMs, INT_MAX));
}
#endif

void EventDispatcher::registerSocketNotifier(QSocketNotifier *notifier)
{
    if (!notifiers.contains(notifier))
        notifiers.append(notifier);
}

void EventDispatcher::unregisterSocketNotifier(QSocketNotifier *notifier)
{
    notifiers.removeOne(notifier);
}

} // namespace KUVUtBaseTests::Detail
