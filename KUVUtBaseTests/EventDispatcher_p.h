// SPDX-License-Identifier: MIT
// Private to the VirtualTime component: not installed, not part of the API.
#ifndef KUVUTBASETESTS_EVENTDISPATCHER_P_H
#define KUVUTBASETESTS_EVENTDISPATCHER_P_H

#include <QtCore/QAbstractEventDispatcher>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QSharedData>
#include <QtCore/QVarLengthArray>

#include "ThreadClock_p.h"

#include <atomic>
#include <list>
#include <map>
#include <mutex>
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

class EventDispatcher;

// The warnings of the component carry no file, line or function: the text says all there is.
void warnVirtualTime(const char *text, const char *detail = "");

// The clock of one thread's dispatcher, or of several once share() has joined them: real time
// (plus the virtual time that has passed before) unless a KUVVirtualTime runs it, and then
// virtual. Any thread may read it; the owner thread starts and stops it.
//
// Under a virtual clock the clock moves when every member thread is idle: each dispatcher that
// would sleep says so, with its next timer and its sockets, and the last one to go idle, finding
// no socket ready in any of them, moves the clock to the next timer of all (in AdvanceWhenIdle
// mode, or during advance(); up to its end) and wakes the members whose timer is due. A
// wake-up marks its dispatcher busy before it returns, so that an event posted to a member
// always runs before the clock moves.
class SharedClock : public QSharedData
{
public:
    enum Mode { AdvanceWhenIdle, RealTime };

    // A member's idle state, under the mutex.
    struct Member
    {
        EventDispatcher *dispatcher = nullptr;
        bool idle = false;
        qint64 nextDueNs = 0; // its first virtual timer while idle; max() for none
        QVarLengthArray<std::pair<int, short>, 8> sockets; // fd and poll() events while idle
    };

    static qint64 realNs();
    qint64 nowNs() const
    {
        return virtualClock.load(std::memory_order_acquire)
            ? virtualNs.load(std::memory_order_relaxed)
            : offsetNs.load(std::memory_order_relaxed) + realNs();
    }
    bool isVirtual() const { return virtualClock.load(std::memory_order_acquire); }
    qint64 virtualElapsedNs() const { return nowNs() - startNs; }
    Mode mode() const { return waitMode.load(std::memory_order_relaxed); }
    // From the owner thread, which is busy then: the next idle check takes the new mode.
    void setMode(Mode mode) { waitMode.store(mode, std::memory_order_relaxed); }
    // Whether the members keep their idle state: while the clock is virtual, or shared.
    bool isTracked() const { return isVirtual() || shared.load(std::memory_order_acquire); }

    void start();
    void stop();

    // Under the mutex, as @p slot (the dispatcher's member) is read by other threads' wake-ups.
    void join(EventDispatcher *dispatcher, bool idle, Member *&slot);
    void leave(Member *&slot);
    void markShared() { shared.store(true, std::memory_order_release); }

    std::mutex mutex;
    // Under the mutex. With every member idle and no socket ready, moves the clock to the next
    // timer, or ends the running advance(); wakes the members due then, but @p self, whose
    // caller sees that it is busy again.
    void moveIfIdle(Member *self);
    // During advance(): moves the clock past an instant whose work never ends, to the next
    // timer after it (@p ownNextNs of the advancing thread's; the idle members' of theirs).
    void moveOnLocked(Member *self, qint64 ownNextNs);
    // Under the mutex, during advance().
    Member *advancer = nullptr;
    qint64 advanceEndNs = 0;
    bool advanceDone = false;

private:
    void setVirtualNs(qint64 ns) { virtualNs.store(ns, std::memory_order_relaxed); }
    void wakeDue(Member *self);
    void wakeAll();
    bool socketReady() const;

    std::list<Member> members; // stable addresses
    std::atomic<bool> virtualClock {false};
    std::atomic<qint64> virtualNs {0};
    std::atomic<qint64> offsetNs {0};
    std::atomic<Mode> waitMode {AdvanceWhenIdle};
    std::atomic<bool> shared {false};
    qint64 startNs = 0;
};

// Shared by the dispatchers of the threads that share the clock, and by the KUVVirtualTime that
// runs it: Qt's reference count, which exports nothing of the standard library's.
using ClockPointer = QExplicitlySharedDataPointer<SharedClock>;

// The library's event dispatcher for Linux: it sleeps in poll(), wakes on an eventfd
// (wakeUp() and interrupt() from any thread, coalesced), delivers posted events, activates
// socket notifiers and fires timers, and emits awake() and aboutToBlock(). Its timers run on
// its clock (see SharedClock), which it is to the waits of its thread as well.
class EventDispatcher : public DispatcherBase, public ThreadClock
{
    Q_OBJECT // for its class name, which a refusal to install another names

public:
    // A dispatcher with a clock of its own, or on @p clock (a thread that shares another's).
    explicit EventDispatcher(const ClockPointer &clock = {});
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
    void startingUp() override;
    void closingDown() override;

    // The thread's clock, for the waits (see ThreadClock).
    qint64 nowNs() const override
    {
        return clock->nowNs();
    }
    bool isVirtual() const override
    {
        return clock->isVirtual();
    }
    bool limitsInRealTime() const override
    {
        return clock->isVirtual() && clock->mode() == SharedClock::RealTime;
    }
    void useRealTime(int timerId) override;
    void warnStalled(qint64 ms) const override;
    bool shareWith(QThread *thread) override;

    const ClockPointer &sharedClock() const
    {
        return clock;
    }
    // Runs what is ready at each instant and fires the timers due up to @p ns from now, in
    // order, in this thread and in those that share its clock, and ends at exactly that
    // instant. Returns false when work kept coming at one instant (a zero-interval timer that
    // never stops): it then moved on regardless.
    bool advance(qint64 ns);
    // Wakes the thread without marking it busy: for the clock, which does so itself.
    void signalWakeUp();

    // The timers that are registered on the thread's clock, in the order they fire.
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
        bool realTime = false; // on real time while the clock is virtual: in realQueue
    };
    using Key = std::pair<qint64, quint64>;
    using Queue = std::map<Key, int>;

    Queue &queueOf(const Timer &timer)
    {
        return timer.realTime ? realQueue : queue;
    }
    qint64 nowOf(const Timer &timer) const
    {
        return timer.realTime ? SharedClock::realNs() : clock->nowNs();
    }
    void addTimer(int timerId, qint64 intervalNs, Qt::TimerType type, QObject *object);
    bool removeTimer(int timerId);
    void schedule(int timerId, Timer &timer, qint64 dueNs);
    qint64 remainingNs(int timerId) const;
    // Once the clock is real again, the timers on real time rejoin the others.
    void rejoinRealTimers();
    bool timerDue() const;
    // How long the thread may sleep for its timers; -1 for ever.
    qint64 sleepNs() const;
    // Says that the thread would sleep, for at most @p timeoutNs; returns how long it may.
    qint64 enterIdle(qint64 timeoutNs, bool withTimers, bool withNotifiers);
    void leaveIdle();
    // Fires the timers due now, each once; returns how many.
    int fireTimers();
    int fireDue(Queue &from, qint64 now);
    // Waits in poll() for at most @p timeoutNs (forever when negative) and activates the ready
    // socket notifiers; returns how many. An @p idle thread leaves its idle state first.
    int pollAndActivate(qint64 timeoutNs, bool activateNotifiers, bool idle);
    void drainWakeUps();

    ClockPointer clock;
    SharedClock::Member *member = nullptr; // its state is under the clock's mutex
    int wakeFd = -1;
    std::atomic<bool> wakeUpPending {false};
    std::atomic<bool> interrupted {false};
    QHash<int, Timer> timers;
    Queue queue;
    Queue realQueue;
    quint64 nextOrder = 0;
    QList<QSocketNotifier *> notifiers;
    // During advance(): the real time by which its thread wakes to look for a stall.
    qint64 stallCheckNs = -1;
};

} // namespace KUVUtBaseTests::Detail

#endif // KUVUTBASETESTS_EVENTDISPATCHER_P_H
