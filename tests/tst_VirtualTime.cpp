// SPDX-License-Identifier: MIT
// Virtual time: timers fire by a clock that only advance() moves, or that jumps when the thread
// is idle, in exact order and at exact instants, in a fraction of the real time.
#include "TestSupport.h"

#include <KUVSignalSpy.h>
#include <KUVUtBaseTests/GTestHelpers.h>
#include <KUVVirtualTime.h>
#include <KUVWorkerThread.h>
#include <QTestEventLoop.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QSocketNotifier>
#include <QtCore/QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

static const bool installed = KUVVirtualTime::installDispatcher();

namespace {

// A heartbeat that times out after 30 s without a beat.
class Heartbeat : public QObject
{
    Q_OBJECT
public:
    Heartbeat()
    {
        timer.setSingleShot(true);
        connect(&timer, &QTimer::timeout, this, &Heartbeat::timedOut);
        timer.start(30s);
    }
Q_SIGNALS:
    void timedOut();

private:
    QTimer timer;
};

// A fetcher that tries at once and retries after 1, 2, 4 and 8 s.
class RetryingFetcher : public QObject
{
    Q_OBJECT
public:
    void start() { tryOnce(); }
Q_SIGNALS:
    void attempt(int number);

private:
    void tryOnce()
    {
        Q_EMIT attempt(++attempts);
        if (attempts < 5)
            QTimer::singleShot(std::chrono::seconds(1 << (attempts - 1)), this,
                               &RetryingFetcher::tryOnce);
    }
    int attempts = 0;
};

qint64 msOf(std::chrono::nanoseconds ns)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(ns).count();
}

// A QTestEventLoop that nothing exits: whether it ended by its limit of @p ms.
bool loopTimesOut(int ms)
{
    QTestEventLoop loop;
    loop.enterLoopMSecs(ms);
    return loop.timeout();
}

} // namespace

TEST(VirtualTime, AHeartbeatAndABackoffRunAtTheirVirtualTimesInAnInstant)
{
    ASSERT_TRUE(installed);
    QElapsedTimer wall;
    wall.start();
    KUVVirtualTime clock;
    ASSERT_TRUE(clock.isActive());
    Heartbeat heartbeat;
    KUVSignalSpy timedOut(&heartbeat, &Heartbeat::timedOut);
    clock.advance(29s);
    EXPECT_EQ(timedOut.count(), 0);
    clock.advance(1s);
    EXPECT_EQ(timedOut.count(), 1);

    RetryingFetcher fetcher;
    KUVSignalSpy attempts(&fetcher, &RetryingFetcher::attempt);
    const auto started = clock.elapsed();
    attempts.recordTimes();
    fetcher.start();
    EXPECT_TRUE(KUVUtBaseTests::RecordsWithin(attempts, 5, 60s)); // 15 s of backoff
    EXPECT_EQ(msOf(clock.elapsed() - started), 15000);
    EXPECT_EQ(attempts.times(),
              (QList<std::chrono::nanoseconds> {0s, 1s, 3s, 7s, 15s})); // to the nanosecond
    EXPECT_LT(wall.elapsed(), 2000);
}

namespace {

// What fired, and when, in virtual milliseconds since the clock started.
class Log
{
public:
    explicit Log(const KUVVirtualTime &clock)
        : clock(clock)
    { }
    void add(const char *what)
    {
        entries << QStringLiteral("%1@%2").arg(QLatin1String(what)).arg(msOf(clock.elapsed()));
    }
    QStringList entries;

private:
    const KUVVirtualTime &clock;
};

struct OrderCase
{
    const char *name;
    // Sets up timers (with the log and a parent for them), returns how far to advance.
    std::chrono::milliseconds (*setUp)(Log &log, QObject &parent);
    QStringList expected;
    friend void PrintTo(const OrderCase &c, std::ostream *os) { *os << c.name; }
};

const OrderCase orderCases[] = {
    {"ATimerDueAtTheEndFires",
     [](Log &log, QObject &parent) {
         QTimer::singleShot(100ms, &parent, [&log] { log.add("end"); });
         QTimer::singleShot(101ms, &parent, [&log] { log.add("after"); });
         return 100ms;
     },
     {QStringLiteral("end@100")}},
    {"TiesFireInTheOrderStartedOrReArmed",
     [](Log &log, QObject &parent) {
         auto *first = new QTimer(&parent);
         auto *second = new QTimer(&parent);
         for (auto [timer, name] : {std::pair {first, "first"}, std::pair {second, "second"}}) {
             timer->setSingleShot(true);
             QObject::connect(timer, &QTimer::timeout, &parent,
                              [&log, name = name] { log.add(name); });
         }
         first->start(50ms);
         second->start(50ms);
         QTimer::singleShot(0ms, &parent, [&log] { log.add("zero"); });
         first->start(50ms); // re-armed: now after second
         return 60ms;
     },
     {QStringLiteral("zero@0"), QStringLiteral("second@50"), QStringLiteral("first@50")}},
    {"WorkOfAnInstantRunsBeforeTheClockMoves",
     [](Log &log, QObject &parent) {
         QTimer::singleShot(10ms, &parent, [&log, &parent] {
             log.add("ten");
             QMetaObject::invokeMethod(
                 &parent, [&log] { log.add("posted"); }, Qt::QueuedConnection);
             auto *zero = new QTimer(&parent);
             zero->setSingleShot(true);
             QObject::connect(zero, &QTimer::timeout, &parent, [&log] { log.add("zero"); });
             zero->start(0);
             QTimer::singleShot(25ms, &parent, [&log] { log.add("from a slot"); });
         });
         QTimer::singleShot(11ms, &parent, [&log] { log.add("eleven"); });
         return 50ms;
     },
     {QStringLiteral("ten@10"), QStringLiteral("posted@10"), QStringLiteral("zero@10"),
      QStringLiteral("eleven@11"), QStringLiteral("from a slot@35")}},
    {"ARepeatingTimerDoesNotDrift",
     [](Log &log, QObject &parent) {
         auto *ticking = new QTimer(&parent);
         int *ticks = new int(0);
         QObject::connect(ticking, &QTimer::timeout, &parent, [&log, ticks, ticking] {
             if (++*ticks % 100 == 0)
                 log.add("hundred");
             if (*ticks == 300) {
                 ticking->stop();
                 delete ticks;
             }
         });
         ticking->start(7ms);
         return 5000ms;
     },
     {QStringLiteral("hundred@700"), QStringLiteral("hundred@1400"),
      QStringLiteral("hundred@2100")}},
};

class Orders : public ::testing::TestWithParam<OrderCase>
{
};

} // namespace

TEST_P(Orders, FireAtTheirExactVirtualTimes)
{
    KUVVirtualTime clock;
    Log log(clock);
    QObject parent;
    clock.advance(GetParam().setUp(log, parent));
    EXPECT_EQ(log.entries, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, Orders, ::testing::ValuesIn(orderCases), byName);

TEST(VirtualTime, AWaitWithNothingComingEndsAtItsVirtualLimitAtOnce)
{
    // Shared before the clock starts, and not started during the waits: it has nothing to do, so
    // it holds nothing up.
    KUVWorkerThread later;
    ASSERT_TRUE(later.shareClock());
    KUVVirtualTime clock;
    QObject sender;
    KUVSignalSpy spy(&sender, &QObject::objectNameChanged);
    QElapsedTimer wall;
    wall.start();
    EXPECT_FALSE(spy.wait(30s));
    expectLastOutcome(KUVUtBaseTests::WaitOutcome::TimedOut);
    EXPECT_EQ(msOf(clock.elapsed()), 30000);
    QTimer::singleShot(10s, &sender, [&sender] { sender.setObjectName(QStringLiteral("late")); });
    EXPECT_TRUE(spy.wait(30s));
    EXPECT_EQ(msOf(clock.elapsed()), 40000);
    EXPECT_TRUE(loopTimesOut(5000));
    EXPECT_EQ(msOf(clock.elapsed()), 45000);
    EXPECT_LT(wall.elapsed(), 2000);
    // Started at last: Qt deletes a thread's dispatcher as the thread ends, and keeps the one
    // of a thread that never starts.
    later.start();
}

// A socket that is ready is work of the instant: it runs before the clock moves on.
TEST(VirtualTime, AReadySocketIsServedBeforeTheClockMoves)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    KUVVirtualTime clock;
    Log log(clock);
    QSocketNotifier notifier(fds[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &notifier, [&] {
        char byte = 0;
        EXPECT_EQ(read(fds[0], &byte, 1), 1);
        log.add("socket");
    });
    QTimer::singleShot(500ms, &notifier, [&log] { log.add("timer"); });
    const char byte = 'x';
    ASSERT_EQ(write(fds[1], &byte, 1), 1);
    clock.advance(1s);
    EXPECT_EQ(log.entries, (QStringList {QStringLiteral("socket@0"), QStringLiteral("timer@500")}));
    notifier.setEnabled(false);
    close(fds[0]);
    close(fds[1]);
}

// The outcome tells the virtual time a wait took, and a failing helper says so.
TEST(VirtualTime, AFailingHelperSaysThatVirtualTimeRan)
{
    KUVVirtualTime clock;
    QObject sender;
    KUVSignalSpy spy(&sender, &QObject::objectNameChanged);
    EXPECT_STREQ(KUVUtBaseTests::EmitsWithin(spy, 30s).message(),
                 "no emission of objectNameChanged(QString) within 30000 ms; none recorded before "
                 "the wait (virtual time: +30000 ms)");
    QTimer::singleShot(2s, &sender, [&sender] { sender.setObjectName(QStringLiteral("named")); });
    EXPECT_TRUE(spy.wait(10s));
    EXPECT_EQ(KUVUtBaseTests::takeLastWaitOutcome().virtualMSecs(), 2000);
    EXPECT_STREQ(KUVUtBaseTests::EmitsWithin(spy, 1s).message(),
                 "no emission of objectNameChanged(QString) within 1000 ms; 1 recorded before the "
                 "wait: #0 (QVariant(QString, \"named\")) (virtual time: +1000 ms)");
}

TEST(VirtualTime, ATimerKeepsItsRemainingTimeAcrossBothSwitches)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(1000);
    {
        KUVVirtualTime clock;
        clock.advance(400ms);
        EXPECT_NEAR(timer.remainingTime(), 600, 50);
        const QList<KUVVirtualTime::PendingTimer> pending = clock.pendingTimers();
        ASSERT_EQ(pending.size(), 1);
        EXPECT_EQ(pending.at(0).object, &timer);
        EXPECT_EQ(pending.at(0).interval, 1000ms);
    }
    EXPECT_NEAR(timer.remainingTime(), 600, 100);
    EXPECT_TRUE(timer.isActive());
}

TEST(VirtualTime, InRealTimeModeAWaitMeasuresRealTimeAndOnlyAdvanceMovesTheClock)
{
    KUVVirtualTime clock;
    clock.setWaitMode(KUVVirtualTime::RealTime);
    EXPECT_EQ(clock.waitMode(), KUVVirtualTime::RealTime);
    QObject sender;
    KUVSignalSpy spy(&sender, &QObject::objectNameChanged);
    QTimer::singleShot(1s, &sender, [&sender] { sender.setObjectName(QStringLiteral("timer")); });
    // A thread outside the clock: the wait waits for it, and the clock does not jump meanwhile.
    WorkerThread outside([&sender] {
        QMetaObject::invokeMethod(
            &sender, [&sender] { sender.setObjectName(QStringLiteral("outside")); },
            Qt::QueuedConnection);
    });
    outside.startDuringNextLoop();
    expectEndsWellBeforeItsLimit([&] { return spy.wait(generousLimitMs); });
    expectRunsItsWholeLimit(100, [&] { return spy.wait(100); });
    expectRunsItsWholeLimit(
        100, [] { return loopTimesOut(100); }, true);
    EXPECT_EQ(clock.elapsed(), 0ns);
    clock.advance(1s);
    EXPECT_EQ(spy.values<QString>(),
              (QList<QString> {QStringLiteral("outside"), QStringLiteral("timer")}));
}

// Nothing ends the wait and the clock cannot move: the thread never idles.
TEST(VirtualTime, AWaitWhoseClockCannotMoveEndsByItsLimitInRealTime)
{
    LibraryWarnings warnings;
    KUVVirtualTime clock;
    QTimer busy;
    busy.start(0);
    QObject sender;
    KUVSignalSpy spy(&sender, &QObject::objectNameChanged);
    expectEndsByItsLimit(300, [&] { return spy.wait(300ms); });
    expectLastOutcome(KUVUtBaseTests::WaitOutcome::TimedOut);
    expectEndsByItsLimit(
        200, [] { return loopTimesOut(200); }, true);
    const QString stalled = QStringLiteral(
        "KUVVirtualTime: the clock could not advance for %1 ms of real time; the wait ended");
    EXPECT_EQ(warnings.texts(), (QStringList {stalled.arg(300), stalled.arg(200)}));
}

// The clock ends from a slot during a wait on it: the wait keeps what remained of its limit,
// now in real time.
TEST(VirtualTime, AWaitKeepsItsRemainingTimeWhenTheClockEndsDuringIt)
{
    std::optional<KUVVirtualTime> clock(std::in_place);
    QObject sender;
    KUVSignalSpy spy(&sender, &QObject::objectNameChanged);
    QTimer::singleShot(30s, &sender, [&clock] { clock.reset(); });
    QElapsedTimer wall;
    wall.start();
    EXPECT_FALSE(spy.wait(30300ms));
    expectLastOutcome(KUVUtBaseTests::WaitOutcome::TimedOut);
    EXPECT_GE(wall.elapsed(), 300);
    EXPECT_LT(wall.elapsed(), 5000);
}

namespace {

// A job queue in a worker thread: each job takes 2 s, on a timer of the worker's.
class SlowWorker : public QObject
{
    Q_OBJECT
public:
    void submit(int job)
    {
        QTimer::singleShot(2s, this, [this, job] { Q_EMIT done(job); });
    }
Q_SIGNALS:
    void done(int job);
};

void submit(SlowWorker *worker, int job)
{
    QMetaObject::invokeMethod(
        worker, [worker, job] { worker->submit(job); }, Qt::QueuedConnection);
}

} // namespace

TEST(VirtualTime, AWorkerThatSharesTheClockRunsItsTimersOnIt)
{
    KUVVirtualTime clock;
    QElapsedTimer wall;
    wall.start();
    auto *worker = new SlowWorker;
    KUVSignalSpy done(worker, &SlowWorker::done);
    done.recordTimes();
    KUVWorkerThread thread;
    ASSERT_TRUE(thread.shareClock());
    thread.moveHere(worker);
    thread.start();
    // Waits move the clock when both threads are idle, to the worker's timers.
    for (int job = 1; job <= 3; ++job) {
        submit(worker, job);
        ASSERT_TRUE(done.wait(10s));
    }
    EXPECT_EQ(done.times(), (QList<std::chrono::nanoseconds> {2s, 4s, 6s}));
    // advance() runs the worker's timers as well, to the end of the span.
    submit(worker, 4);
    clock.advance(1999ms);
    EXPECT_EQ(done.count(), 3);
    clock.advance(1ms);
    EXPECT_EQ(done.values<int>(), (QList<int> {1, 2, 3, 4}));
    EXPECT_EQ(msOf(clock.elapsed()), 8000);
    EXPECT_LT(wall.elapsed(), 2000);
}

namespace {

// Answers each byte on its socket with the same byte, in the thread it lives in.
class Echo : public QObject
{
public:
    explicit Echo(int fd)
        : notifier(fd, QSocketNotifier::Read, this)
    {
        connect(&notifier, &QSocketNotifier::activated, this, [fd] {
            char byte = 0;
            if (read(fd, &byte, 1) == 1)
                static_cast<void>(write(fd, &byte, 1));
        });
    }

private:
    QSocketNotifier notifier;
};

} // namespace

// Data in flight between two threads that share the clock is work still to do: the clock does
// not jump to a wait's limit while a socket of either is ready to read.
TEST(VirtualTime, ASocketRoundTripBetweenThreadsThatShareTheClockNeverTimesOut)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    KUVVirtualTime clock;
    {
        KUVWorkerThread thread;
        ASSERT_TRUE(thread.shareClock());
        thread.moveHere(new Echo(fds[1]));
        thread.start();
        QSocketNotifier replies(fds[0], QSocketNotifier::Read);
        KUVSignalSpy replied(&replies, &QSocketNotifier::activated);
        int answered = 0;
        QObject::connect(&replies, &QSocketNotifier::activated, &replies, [&] {
            char byte = 0;
            if (read(fds[0], &byte, 1) == 1)
                ++answered;
        });
        for (int round = 0; round < 300 && !HasFailure(); ++round) {
            const char byte = 'x';
            ASSERT_EQ(write(fds[0], &byte, 1), 1);
            EXPECT_TRUE(KUVUtBaseTests::RecordsWithin(replied, round + 1, 10s))
                << "round " << round;
        }
        EXPECT_EQ(answered, 300);
        EXPECT_EQ(clock.elapsed(), 0ns);
        replies.setEnabled(false);
    }
    close(fds[0]);
    close(fds[1]);
}

namespace {

struct Misuse
{
    const char *name;
    void (*run)(KUVVirtualTime &clock);
    const char *warning;
    friend void PrintTo(const Misuse &c, std::ostream *os) { *os << c.name; }
};

const Misuse misuses[] = {
    {"ASecondClock", [](KUVVirtualTime &) { EXPECT_FALSE(KUVVirtualTime().isActive()); },
     "KUVVirtualTime: created while another clock runs in this thread; the clock stays inactive"},
    {"ANegativeDuration", [](KUVVirtualTime &clock) { clock.advance(-5ms); },
     "KUVVirtualTime: advance() refuses a negative duration (-5000000 ns)"},
    {"AdvanceFromASlotOfAdvance",
     [](KUVVirtualTime &clock) {
         QObject context;
         QTimer::singleShot(1ms, &context, [&clock] { clock.advance(1s); });
         clock.advance(10ms);
         EXPECT_EQ(msOf(clock.elapsed()), 10);
     },
     "KUVVirtualTime: advance() called from a slot that advance() runs; refused"},
    {"AdvanceFromAnotherThread",
     [](KUVVirtualTime &clock) {
         WorkerThread worker([&clock] { clock.advance(1s); });
         worker.start();
         EXPECT_TRUE(worker.join());
     },
     "KUVVirtualTime: advance() called from a thread other than the clock's own; refused"},
    {"AnEndlessZeroTimer",
     [](KUVVirtualTime &clock) {
         QTimer endless;
         endless.start(0);
         clock.advance(10ms);
         EXPECT_EQ(msOf(clock.elapsed()), 10);
     },
     "KUVVirtualTime: advance() cut short the work of an instant that never ended (a "
     "zero-interval timer that runs for ever?); the clock moved on"},
    {"ShareWithAThreadThatHasStarted",
     [](KUVVirtualTime &clock) {
         // Ended by itself: quitting a thread that has only just started races with its own
         // dispatcher's set-up, in Qt's code.
         WorkerThread started([] {});
         started.start();
         ASSERT_TRUE(started.join());
         EXPECT_FALSE(clock.share(started.qThread()));
     },
     "KUVVirtualTime: the clock shared with a thread that has started already (share it before "
     "start()); refused"},
    {"ShareWithANullThread", [](KUVVirtualTime &clock) { EXPECT_FALSE(clock.share(nullptr)); },
     "KUVVirtualTime: the clock shared with a null thread; refused"},
};

class Misuses : public ::testing::TestWithParam<Misuse>
{
};

} // namespace

TEST_P(Misuses, AreRefusedWithOneWarning)
{
    LibraryWarnings warnings;
    KUVVirtualTime clock;
    GetParam().run(clock);
    EXPECT_EQ(warnings.texts(), QStringList {QString::fromUtf8(GetParam().warning)});
}

INSTANTIATE_TEST_SUITE_P(Table, Misuses, ::testing::ValuesIn(misuses), byName);

#include "tst_VirtualTime.moc"
