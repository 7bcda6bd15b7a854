// SPDX-License-Identifier: MIT
#include "TestSupport.h"

#include <QTestEventLoop.h>

#include <QtCore/QAbstractEventDispatcher>
#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtCore/QMetaMethod>
#include <QtCore/QPointer>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtCore/QTimerEvent>

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <memory>

// Checks an event loop object that is entered with a time limit and left through exitLoop(). Most
// tests queue whatever will end or disturb the loop first, because entering blocks until the loop
// ends, and then read timeout(): true if the limit ended the loop, false if exitLoop() did. Where
// exitLoop() is expected, generousLimitMs is only the fallback that keeps a failing test from
// hanging. The last test covers the shared instance and its tie to the application object.
TEST(QTestEventLoopMetaObject, HasOnePublicSlotExitLoopAndNothingElse)
{
    const QMetaObject &meta = QTestEventLoop::staticMetaObject;
    EXPECT_STREQ(meta.className(), "QTestEventLoop");
    EXPECT_EQ(meta.superClass(), &QObject::staticMetaObject);
    // Subtracting the offset leaves out what QObject declares, so only the class's own methods
    // count.
    ASSERT_EQ(meta.methodCount() - meta.methodOffset(), 1);
    const QMetaMethod exitLoop = meta.method(meta.methodOffset());
    EXPECT_EQ(exitLoop.methodSignature(), QByteArray("exitLoop()"));
    EXPECT_EQ(exitLoop.methodType(), QMetaMethod::Slot);
    EXPECT_EQ(exitLoop.access(), QMetaMethod::Public);
    EXPECT_EQ(exitLoop.returnType(), QMetaType::Void);
    EXPECT_EQ(meta.propertyCount(), meta.propertyOffset());
    EXPECT_EQ(meta.enumeratorCount(), meta.enumeratorOffset());
    EXPECT_EQ(meta.classInfoCount(), meta.classInfoOffset());
    EXPECT_EQ(meta.constructorCount(), 0);
}

TEST(QTestEventLoop, TimeLimitEndsTheLoopAndKillsItsTimer)
{
    QTestEventLoop loop;
    TimerEventCounter timerEvents(&loop);
    expectRunsItsWholeLimit(
        50,
        [&] {
            loop.enterLoopMSecs(50);
            return loop.timeout();
        },
        true);
    QTestEventLoop().enterLoopMSecs(30);
    EXPECT_EQ(timerEvents.count, 1);
}

TEST(QTestEventLoop, EnterLoopCountsInSeconds)
{
    QTestEventLoop loop;
    expectRunsItsWholeLimit(
        1000,
        [&] {
            loop.enterLoop(1);
            return loop.timeout();
        },
        true);
}

TEST(QTestEventLoop, ExitLoopFromASlotEndsTheLoopWithoutTimeout)
{
    QTestEventLoop loop;
    QTimer::singleShot(0, &loop, &QTestEventLoop::exitLoop);
    loop.enterLoopMSecs(generousLimitMs);
    EXPECT_FALSE(loop.timeout());
}

TEST(QTestEventLoop, ExitLoopFromAWorkerThreadIsHandedToTheOwningThread)
{
    QTestEventLoop loop;
    WorkerThread worker([&loop] { loop.exitLoop(); });
    // Start the worker from inside the loop, so that exitLoop() really meets a running loop.
    worker.startDuringNextLoop();
    loop.enterLoopMSecs(generousLimitMs);
    EXPECT_FALSE(loop.timeout());
    // The worker's lambda holds a reference to the loop, so it has to finish before the loop goes
    // out of scope.
    EXPECT_TRUE(worker.join());
}

// The object keeps the event loop of its first loop; moved to another thread, it must run its
// next loop there, on a loop of that thread.
TEST(QTestEventLoop, RunsAgainAfterMovingToAnotherThread)
{
    QTestEventLoop loop;
    QTimer::singleShot(0, &loop, &QTestEventLoop::exitLoop);
    loop.enterLoopMSecs(generousLimitMs);
    ASSERT_FALSE(loop.timeout());

    std::atomic<bool> endedByExitLoop {false};
    WorkerThread worker([&loop, &endedByExitLoop] {
        QTimer::singleShot(0, &loop, &QTestEventLoop::exitLoop);
        loop.enterLoopMSecs(generousLimitMs);
        endedByExitLoop = !loop.timeout();
    });
    // Only the thread an object lives in may move it away, so this happens here, before the worker
    // starts and while no loop runs.
    loop.moveToThread(worker.qThread());
    worker.start();
    ASSERT_TRUE(worker.join());
    EXPECT_TRUE(endedByExitLoop);
}

TEST(QTestEventLoop, IgnoresTimerEventsOfItsOtherTimers)
{
    QTestEventLoop loop;
    // This timer belongs to the loop object itself, so its events arrive at the same object as
    // those of the limit.
    const int otherTimer = loop.startTimer(1);
    TimerEventCounter otherEvents(&loop, otherTimer, [&loop](int count) {
        // Events 1 and 2 must leave the loop running; if either were taken for the limit, the
        // count would stop short of 3 and timeout() would be true.
        if (count == 3)
            loop.exitLoop();
    });
    loop.enterLoopMSecs(generousLimitMs);
    loop.killTimer(otherTimer);
    EXPECT_EQ(otherEvents.count, 3);
    EXPECT_FALSE(loop.timeout());
}

TEST(QTestEventLoop, ExitLoopOnAnIdleObjectDoesNothingVisible)
{
    QTestEventLoop loop;
    loop.exitLoop();
    EXPECT_FALSE(loop.timeout());
    // The earlier exitLoop() must not be remembered: this loop still runs to its own limit.
    loop.enterLoopMSecs(10);
    EXPECT_TRUE(loop.timeout());
}

TEST(QTestEventLoop, ChangeIntervalOnAnIdleObjectStartsATimeLimitThatFiresOnce)
{
    QTestEventLoop loop;
    TimerEventCounter timerEvents(&loop);
    loop.changeInterval(0);
    EXPECT_TRUE(QTestEventLoop::waitUntil([&loop] { return loop.timeout(); }));
    // A 0 ms timer left running would fire many times in these 30 ms, so a count of 1 shows that
    // it was stopped.
    QTestEventLoop().enterLoopMSecs(30);
    EXPECT_EQ(timerEvents.count, 1);
}

TEST(QTestEventLoop, ChangeIntervalReplacesTheRunningLimit)
{
    QTestEventLoop loop;
    TimerEventCounter timerEvents(&loop);
    // Runs inside the loop, so the 0 ms limit takes over from the long one and ends it by timeout.
    QTimer::singleShot(0, &loop, [&loop] { loop.changeInterval(0); });
    loop.enterLoopMSecs(generousLimitMs);
    EXPECT_TRUE(loop.timeout());
    EXPECT_EQ(timerEvents.count, 1);
}

// 536870912 s is 2^29 * 1000 ms, a multiple of 2^32: a 32-bit product would be a 0 ms limit.
TEST(QTestEventLoop, LimitsInSecondsDoNotOverflow)
{
    constexpr int wrapsToZero = 536870912;
    QTestEventLoop loop;
    // A limit wrapped to 0 ms would fire before these 20 ms are over and set timeout().
    QTimer::singleShot(20, &loop, &QTestEventLoop::exitLoop);
    loop.enterLoop(wrapsToZero);
    EXPECT_FALSE(loop.timeout());

    QTimer::singleShot(0, &loop, [&loop] { loop.changeInterval(wrapsToZero); });
    QTimer::singleShot(20, &loop, &QTestEventLoop::exitLoop);
    loop.enterLoopMSecs(generousLimitMs);
    EXPECT_FALSE(loop.timeout());

    QTimer::singleShot(20, &loop, &QTestEventLoop::exitLoop);
    // Cut to 32 bits, this value would be -1.
    loop.enterLoop(std::chrono::milliseconds(std::numeric_limits<qint64>::max()));
    EXPECT_FALSE(loop.timeout());
}

TEST(QTestEventLoop, ChronoLimitMeansMilliseconds)
{
    using namespace std::chrono_literals;
    QTestEventLoop loop;
    expectRunsItsWholeLimit(
        50,
        [&] {
            loop.enterLoop(50ms);
            return loop.timeout();
        },
        true);
}

TEST(QTestEventLoopInstance, IsSharedAndRecreatedUnderTheApplicationAfterDeletion)
{
    QTestEventLoop &first = QTestEventLoop::instance();
    EXPECT_EQ(&first, &QTestEventLoop::instance());
    EXPECT_EQ(first.parent(), QCoreApplication::instance());

    QPointer<QTestEventLoop> deleted(&first);
    delete &first;
    EXPECT_TRUE(deleted.isNull());

    // The first reference dangles from here on. The new object may reuse its address, so the two
    // are not compared.
    QTestEventLoop &second = QTestEventLoop::instance();
    EXPECT_EQ(second.parent(), QCoreApplication::instance());
    EXPECT_EQ(&second, &QTestEventLoop::instance());
    QTimer::singleShot(0, &second, &QTestEventLoop::exitLoop);
    second.enterLoopMSecs(generousLimitMs);
    EXPECT_FALSE(second.timeout());
}

// Moved to another thread while its loop runs: the loop goes on in its own thread and ends at
// its limit, with one warning; what the new thread does with the object (the exitLoop() queued
// there) leaves it alone. ThreadSanitizer watches the hand-over.
TEST(QTestEventLoop, MovedWhileItsLoopRunsEndsAtItsLimitInItsOwnThread)
{
    // A thread with an event loop that says, through an atomic that ThreadSanitizer sees, when
    // it runs: Qt makes its event dispatcher before, which the exitLoop() below wakes.
    std::atomic<bool> running {false};
    const std::unique_ptr<QThread> other(QThread::create([&running] {
        running.store(true, std::memory_order_release);
        QEventLoop().exec();
    }));
    other->start();
    while (!running.load(std::memory_order_acquire))
        QThread::yieldCurrentThread();
    auto *loop = new QTestEventLoop;
    LibraryWarnings warnings;
    QTimer::singleShot(0, loop, [loop, &other] {
        loop->moveToThread(other.get());
        loop->exitLoop();
    });
    expectRunsItsWholeLimit(
        100,
        [loop] {
            loop->enterLoopMSecs(100);
            return loop->timeout();
        },
        true);
    expectLastOutcome(KUVUtBaseTests::WaitOutcome::TimedOut);
    EXPECT_EQ(warnings.texts(),
              QStringList {QStringLiteral(
                  "QTestEventLoop: the object was moved to another thread while its loop ran; the "
                  "loop goes on in its own thread until its limit, and exitLoop() no longer ends "
                  "it")});
    loop->deleteLater(); // in its new thread
    other->quit();
    EXPECT_TRUE(other->wait(generousLimitMs));
}

// The coarse time-limit timer fires early now and then; the rest of the limit must follow,
// measured from the loop's start. Often enough to meet an early fire.
TEST(QTestEventLoop, NeverEndsBeforeItsLimit)
{
    QTestEventLoop loop;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        expectRunsItsWholeLimit(
            200,
            [&loop] {
                loop.enterLoopMSecs(200);
                return loop.timeout();
            },
            true);
    }
}

// Another timer of the object, firing after exitLoop() ended the loop, leaves timeout() false.
TEST(QTestEventLoop, AnotherTimerAfterTheLoopLeavesTimeoutFalse)
{
    QTestEventLoop loop;
    const int otherTimer = loop.startTimer(5);
    TimerEventCounter otherEvents(&loop, otherTimer);
    QTimer::singleShot(0, &loop, &QTestEventLoop::exitLoop);
    loop.enterLoopMSecs(generousLimitMs);
    EXPECT_FALSE(loop.timeout());
    EXPECT_TRUE(QTestEventLoop::waitUntil([&] { return otherEvents.count >= 3; }, generousLimitMs));
    loop.killTimer(otherTimer);
    EXPECT_FALSE(loop.timeout());
}

namespace {

// The one timer @p object has running, as its thread's event dispatcher knows it, or -1.
int onlyTimerOf(QObject *object)
{
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    const auto timers = dispatcher->timersForObject(object);
    return timers.size() == 1 ? int(qToUnderlying(timers.first().timerId)) : -1;
#else
    const auto timers = dispatcher->registeredTimers(object);
    return timers.size() == 1 ? timers.first().timerId : -1;
#endif
}

} // namespace

// changeInterval() right after the time-limit timer fired early, while the rest of the first
// limit is waited out: the new limit counts from now, and the rest of the old one no longer.
// The early fire is made by hand, with the id of the loop's one timer.
TEST(QTestEventLoop, ChangeIntervalAfterAnEarlyFireLengthensTheLoop)
{
    QTestEventLoop loop;
    int limitTimer = -1;
    QTimer::singleShot(0, &loop, [&loop, &limitTimer] {
        limitTimer = onlyTimerOf(&loop);
        QTimerEvent early(limitTimer);
        QCoreApplication::sendEvent(&loop, &early);
        loop.changeInterval(1);
    });
    expectRunsItsWholeLimit(
        1000,
        [&loop] {
            loop.enterLoopMSecs(200);
            return loop.timeout();
        },
        true);
    EXPECT_GT(limitTimer, 0);
}
