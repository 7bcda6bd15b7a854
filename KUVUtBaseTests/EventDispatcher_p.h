// SPDX-License-Identifier: MIT
// Private to the VirtualTime component: not installed, not part of the API.
#ifndef KUVUTBASETESTS_EVENTDISPATCHER_P_H
#define KUVUTBASETESTS_EVENTDISPATCHER_P_H

#include <QtCore/QAbstractEventDispatcher>
#include <QtCore/QHash>
#include <QtCore/QList>

#include <atomic>
#include <chrono>
#include <map>
#include <utility>

class QSocketNotifier;

namespace KUVUtBaseTests::Detail {

// From Qt 6.8 a dispatcher implements the timer interface of QAbstractEventDispatcherV2
// (nanoseconds, Qt::TimerId; the integer virtuals are final there). The core below works in
// nanoseconds either way, and only the overrides differ.
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
using DispatcherBase = QAbstractEventDispatcherV2;
#else
using DispatcherBase = QAbstractEventDispatcher;
#endif

// The library's event dispatcher for Linux: it sleeps in poll(), wakes on an eventfd
// (wakeUp() and interrupt() from any thread, coalesced), delivers posted events, activates
// socket notifiers and fires timers, and emits awake() and aboutToBlock(). Its timers run on
// the thread's clock, which is real time unless a virtual clock is set for the thread.
class EventDispatcher : public DispatcherBase
{
    Q_OBJECT // for its class name, which a refusal to install another names

public:
    EventDispatcher();
    ~EventDispatcher() override;
    // Whether the platform has this dispatcher; where it has not, nothing else may be called.
    static bool isAvailable();
    // The library's dispatcher of the calling thread, or null.
    static EventDispatcher *current();

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;
    void registerSocketNotifier(QSocketNotifier *notifier) override;
    void unregisterSocketNotifier(QSocketNotifier *notifier) override;
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    void registerTimer(Qt::TimerId timerId, Duration interval, Qt::TimerType timerType,
                       QObject *object) override;
    bool unregisterTimer(Qt::TimerId timerId) override;
    QList<TimerInfoV2> timersForObject(QObject *object) const override;
    Duration remainingTime(Qt::TimerId timerId) const override;
#else
    void registerTimer(int timerId, qint64 interval, Qt::TimerType timerType,
                       QObject *object) override;
    bool unregisterTimer(int timerId) override;
    QList<TimerInfo> registeredTimers(QObject *object) const override;
    int remainingTime(int timerId) override;
#endif
    bool unregisterTimers(QObject *object) override;
    void wakeUp() override;
    void interrupt() override;

    // The virtual clock of the thread: from start on, the dispatcher's timers run on a clock
    // that only advance() moves, and that jumps to the next timer when the thread has nothing
    // to do; each timer keeps its remaining time across both switches.
    void startVirtualTime();
    void stopVirtualTime();
    bool isVirtual() const
    {
        return virtualClock;
    }
    qint64 virtualElapsedNs() const
    {
        return virtualNs - virtualStartNs;
    }
    // Runs what is ready at each instant and fires the timers due up to @p ns from now, in
    // order, and ends at exactly that instant. Returns false when work kept coming at one
    // instant (a zero-interval timer that never stops): it then moved on regardless.
    bool advance(qint64 ns);
    // The thread's clock as the dispatcher's timers see it.
    qint64 nowNs() const;

    // The timers that are registered, in the order they fire.
    struct Pending
    {
        QObject *object;
        int timerId;
        qint64 intervalNs;
        qint64 remainingNs;
    };
    QList<Pending> pendingTimers() const;

private:
    struct Timer
    {
        QObject *object;
        qint64 intervalNs;
        Qt::TimerType type;
        qint64 dueNs;
        quint64 order; // ties fire in the order timers were started or re-armed
        bool inHandler = false; // its event is being delivered: a nested loop skips it
    };
    using Key = std::pair<qint64, quint64>;

    static qint64 realNs();
    // Runs what is ready now until nothing is (at most so many passes); false when that bound
    // ended it.
    bool runReadyWork();
    void addTimer(int timerId, qint64 intervalNs, Qt::TimerType type, QObject *object);
    bool removeTimer(int timerId);
    void schedule(int timerId, Timer &timer, qint64 dueNs);
    qint64 remainingNs(int timerId) const;
    // Fires the timers due now, each once; returns how many.
    int fireTimers();
    // Waits in poll() for at most @p timeoutNs (forever when negative) and activates the ready
    // socket notifiers; returns how many.
    int pollAndActivate(qint64 timeoutNs, bool activateNotifiers);
    void drainWakeUps();

    int wakeFd = -1;
    std::atomic<bool> wakeUpPending {false};
    std::atomic<bool> interrupted {false};
    QHash<int, Timer> timers;
    std::map<Key, int> queue;
    quint64 nextOrder = 0;
    QList<QSocketNotifier *> notifiers;
    std::atomic<bool> virtualClock {false};
    // Written by the dispatcher's thread only; read by others too (a spy's times()).
    std::atomic<qint64> virtualNs {0};
    qint64 virtualStartNs = 0;
};

} // namespace KUVUtBaseTests::Detail

#endif // KUVUTBASETESTS_EVENTDISPATCHER_P_H
