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

EventDispatcher::EventDispatcher()
{
#if defined(Q_OS_LINUX)
    wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0)
        qFatal("KUVVirtualTime: eventfd() failed (errno %d)", errno);
#endif
}

EventDispatcher::~EventDispatcher()
{
#if defined(Q_OS_LINUX)
    if (wakeFd >= 0)
        close(wakeFd);
#endif
}

qint64 EventDispatcher::realNs()
{
    // Qt's monotonic clock.
    return QDeadlineTimer::current(Qt::PreciseTimer).deadlineNSecs();
}

qint64 EventDispatcher::nowNs() const
{
    return virtualClock.load(std::memory_order_relaxed) ? virtualNs.load(std::memory_order_relaxed)
                                                        : realNs();
}

void EventDispatcher::startVirtualTime()
{
    // The virtual clock starts where real time is, so that every due time stays as it is.
    virtualNs = realNs();
    virtualStartNs = virtualNs.load(std::memory_order_relaxed);
    virtualClock = true;
}

void EventDispatcher::stopVirtualTime()
{
    // Each timer keeps what remained of it on the virtual clock; ties keep their order.
    const qint64 now = realNs();
    std::map<Key, int> rebased;
    for (const auto &[key, timerId] : queue) {
        Timer &timer = timers[timerId];
        timer.dueNs
            = now + std::max<qint64>(key.first - virtualNs.load(std::memory_order_relaxed), 0);
        rebased.emplace(Key {timer.dueNs, timer.order}, timerId);
    }
    queue.swap(rebased);
    virtualClock = false;
}

bool EventDispatcher::runReadyWork()
{
    constexpr int maximumPasses = 10000;
    for (int pass = 0; pass < maximumPasses; ++pass) {
        const int handled = processEvents(QEventLoop::AllEvents) ? 1 : 0;
        // deleteLater() from outside any loop is delivered by a request of its own.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const bool posted = wakeUpPending.load(std::memory_order_acquire);
        const bool due = !queue.empty() && queue.begin()->first.first <= virtualNs;
        if (handled == 0 && !posted && !due)
            return true;
    }
    return false;
}

bool EventDispatcher::advance(qint64 ns)
{
    const qint64 end = virtualNs + ns;
    bool settled = true;
    for (;;) {
        settled = runReadyWork() && settled;
        // The next instant with a timer due: later than this one also when this one's work was
        // cut short, so that the clock always moves on.
        const auto next = queue.upper_bound(Key {virtualNs, std::numeric_limits<quint64>::max()});
        if (next == queue.end() || next->first.first > end)
            break;
        virtualNs = next->first.first;
    }
    virtualNs = end;
    return runReadyWork() && settled;
}

void EventDispatcher::wakeUp()
{
#if defined(Q_OS_LINUX)
    // Coalesced: one write until the waiting thread has taken the wake-up.
    if (!wakeUpPending.exchange(true, std::memory_order_acq_rel)) {
        const quint64 one = 1;
        [[maybe_unused]] const auto written = write(wakeFd, &one, sizeof one);
    }
#endif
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

    const bool withTimers = !flags.testFlag(QEventLoop::X11ExcludeTimers);
    const bool withNotifiers = !flags.testFlag(QEventLoop::ExcludeSocketNotifiers);
    int handled = 0;
    // Timers due already are work ready now: no sleep before them.
    const bool timerDue = withTimers && !queue.empty() && queue.begin()->first.first <= nowNs();
    const bool mayWait = flags.testFlag(QEventLoop::WaitForMoreEvents) && !timerDue
        && !wakeUpPending.load(std::memory_order_acquire)
        && !interrupted.load(std::memory_order_acquire);
    qint64 timeoutNs = 0;
    if (mayWait) {
        timeoutNs = -1;
        if (withTimers && !queue.empty())
            timeoutNs = std::max<qint64>(queue.begin()->first.first - nowNs(), 0);
        Q_EMIT aboutToBlock();
    }
    if (mayWait && virtualClock && timeoutNs >= 0) {
        // Idle under a virtual clock: whatever is ready (a socket) first, then the clock jumps
        // to the next timer instead of sleeping until it.
        handled += pollAndActivate(0, withNotifiers);
        if (handled == 0 && !wakeUpPending.load(std::memory_order_acquire))
            virtualNs
                = std::max(virtualNs.load(std::memory_order_relaxed), queue.begin()->first.first);
    } else if (withNotifiers || mayWait) {
        handled += pollAndActivate(timeoutNs, withNotifiers);
    }
    if (interrupted.load(std::memory_order_acquire))
        return handled > 0;
    if (withTimers)
        handled += fireTimers();
    return handled > 0;
}

int EventDispatcher::pollAndActivate(qint64 timeoutNs, bool activateNotifiers)
{
#if defined(Q_OS_LINUX)
    // Nothing to look at without waiting: the wake-up flag tells of posted events.
    if (timeoutNs == 0 && (notifiers.isEmpty() || !activateNotifiers))
        return 0;
    QVarLengthArray<pollfd, 16> fds;
    fds.append(pollfd {wakeFd, POLLIN, 0});
    QVarLengthArray<QSocketNotifier *, 16> polled;
    if (activateNotifiers) {
        for (QSocketNotifier *notifier : std::as_const(notifiers)) {
            short events = 0;
            switch (notifier->type()) {
            case QSocketNotifier::Read:
                events = POLLIN;
                break;
            case QSocketNotifier::Write:
                events = POLLOUT;
                break;
            case QSocketNotifier::Exception:
                events = POLLPRI;
                break;
            }
            fds.append(pollfd {int(notifier->socket()), events, 0});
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
    if (ready <= 0)
        return 0;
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
    return 0;
#endif
}

int EventDispatcher::fireTimers()
{
    const qint64 now = nowNs();
    // The timers due now, taken before any fires: one a slot starts or re-arms fires on a later
    // pass, so that a zero-interval timer cannot hold the pass for ever.
    QVarLengthArray<int, 16> due;
    for (auto it = queue.cbegin(); it != queue.cend() && it->first.first <= now; ++it)
        due.append(it->second);
    int fired = 0;
    for (const int timerId : due) {
        auto it = timers.find(timerId);
        if (it == timers.end() || it->inHandler || it->dueNs > now)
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
    queue.erase(Key {timer.dueNs, timer.order});
    timer.dueNs = dueNs;
    timer.order = nextOrder++;
    queue.emplace(Key {timer.dueNs, timer.order}, timerId);
}

void EventDispatcher::addTimer(int timerId, qint64 intervalNs, Qt::TimerType type, QObject *object)
{
    Timer timer {object, intervalNs, type, nowNs() + intervalNs, nextOrder++};
    queue.emplace(Key {timer.dueNs, timer.order}, timerId);
    timers.insert(timerId, timer);
}

bool EventDispatcher::removeTimer(int timerId)
{
    const auto it = timers.find(timerId);
    if (it == timers.end())
        return false;
    queue.erase(Key {it->dueNs, it->order});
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
    return std::max<qint64>(it->dueNs - nowNs(), 0);
}

QList<EventDispatcher::Pending> EventDispatcher::pendingTimers() const
{
    QList<Pending> pending;
    const qint64 now = nowNs();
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
