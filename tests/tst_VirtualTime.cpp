// SPDX-License-Identifier: MIT
// Virtual time: timers fire by a clock that only advance() moves, or that jumps when the thread
// is idle, in exact order and at exact instants, in a fraction of the real time.
#include "TestSupport.h"

#include <KUVSignalSpy.h>
#include <KUVUtBaseTests/GTestHelpers.h>
#include <KUVVirtualTime.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QSocketNotifier>
#include <QtCore/QTimer>

#include <gtest/gtest.h>

#include <chrono>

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
    EXPECT_LT(wall.elapsed(), 2000);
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
