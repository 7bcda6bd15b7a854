// SPDX-License-Identifier: MIT
// The library's event dispatcher in real time: posted events, timers, socket notifiers,
// wake-ups and interrupts from other threads, nested loops.
#include "TestSupport.h"

#include <KUVSignalSpy.h>
#include <KUVVirtualTime.h>

#include <QtCore/QAbstractEventDispatcher>
#include <QtCore/QEventLoop>
#include <QtCore/QSocketNotifier>
#include <QtCore/QTimer>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

// A test program opts in from any of its files, before main() runs: GTestMain then keeps this
// dispatcher (started with --kuv-virtual-time or KUV_VIRTUAL_TIME=1, it installs it itself).
static const bool installed = KUVVirtualTime::installDispatcher();

TEST(EventDispatcher, RunsTheMainThreadAndRefusesASecondInstallation)
{
    EXPECT_TRUE(installed);
    ASSERT_TRUE(KUVVirtualTime::hasDispatcher());
    EXPECT_STREQ(QAbstractEventDispatcher::instance()->metaObject()->className(),
                 "KUVUtBaseTests::Detail::EventDispatcher");
    LibraryWarnings warnings;
    EXPECT_FALSE(KUVVirtualTime::installDispatcher());
    EXPECT_EQ(warnings.texts(),
              QStringList {QStringLiteral("KUVVirtualTime: installDispatcher() called after the "
                                          "QCoreApplication object was created; call it before; "
                                          "refused")});
}

TEST(EventDispatcher, FiresTimersInTheOrderTheyAreDue)
{
    QStringList fired;
    QEventLoop loop;
    QTimer::singleShot(30, &loop, [&] {
        fired << QStringLiteral("30");
        loop.quit();
    });
    QTimer::singleShot(10, &loop, [&] { fired << QStringLiteral("10"); });
    // A timer object of 0 ms, where QTimer::singleShot(0) would post an event instead.
    QTimer zero;
    zero.setSingleShot(true);
    QObject::connect(&zero, &QTimer::timeout, &loop, [&] { fired << QStringLiteral("0"); });
    zero.start(0);
    // Posted after the timers started, and still first: work ready now comes before timers.
    QMetaObject::invokeMethod(
        &loop, [&] { fired << QStringLiteral("posted"); }, Qt::QueuedConnection);
    loop.exec();
    EXPECT_EQ(fired,
              (QStringList {QStringLiteral("posted"), QStringLiteral("0"), QStringLiteral("10"),
                            QStringLiteral("30")}));
}

TEST(EventDispatcher, ReportsTheRemainingTimeAndTheTimersOfAnObject)
{
    QTimer timer;
    timer.start(1000);
    EXPECT_GT(timer.remainingTime(), 900);
    EXPECT_LE(timer.remainingTime(), 1000);
    QObject object;
    const int id = object.startTimer(250);
    const auto listed = QAbstractEventDispatcher::instance()->registeredTimers(&object);
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed.at(0).timerId, id);
    EXPECT_EQ(listed.at(0).interval, 250);
    object.killTimer(id);
    EXPECT_TRUE(QAbstractEventDispatcher::instance()->registeredTimers(&object).isEmpty());
}

// A zero-interval timer that runs for ever leaves room for posted events and wake-ups from
// other threads, and a nested loop in a timer's own slot does not fire that timer again.
TEST(EventDispatcher, AZeroTimerStarvesNothingAndANestedLoopSkipsTheTimerItRunsIn)
{
    int spins = 0;
    QTimer spinner;
    QObject::connect(&spinner, &QTimer::timeout, [&spins] {
        ++spins;
        std::this_thread::yield(); // valgrind runs one thread at a time, and a spin holds it
    });
    spinner.start(0);
    QObject sender;
    KUVSignalSpy spy(&sender, &QObject::objectNameChanged);
    WorkerThread worker([&sender] { sender.setObjectName(QStringLiteral("from a worker")); });
    worker.startDuringNextLoop();
    EXPECT_TRUE(spy.wait(generousLimitMs));
    EXPECT_TRUE(worker.join());
    EXPECT_GT(spins, 0);
    spinner.stop();

    int ticks = 0;
    int ticksInNested = 0;
    QTimer ticking;
    QObject::connect(&ticking, &QTimer::timeout, [&] {
        if (++ticks > 1)
            return;
        QEventLoop nested;
        QTimer::singleShot(30, &nested, &QEventLoop::quit);
        nested.exec();
        ticksInNested = ticks;
    });
    ticking.start(1);
    QTestEventLoop wait;
    wait.enterLoopMSecs(60);
    EXPECT_EQ(ticksInNested, 1);
    EXPECT_GT(ticks, 1);
}

TEST(EventDispatcher, ActivatesASocketNotifierWhenItsSocketIsReady)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    QSocketNotifier notifier(fds[0], QSocketNotifier::Read);
    KUVSignalSpy activated(&notifier, &QSocketNotifier::activated);
    WorkerThread writer([&fds] {
        const char byte = 'x';
        EXPECT_EQ(write(fds[1], &byte, 1), 1);
    });
    writer.startDuringNextLoop();
    EXPECT_TRUE(activated.wait(generousLimitMs));
    EXPECT_TRUE(writer.join());
    char byte = 0;
    EXPECT_EQ(read(fds[0], &byte, 1), 1);
    notifier.setEnabled(false);
    close(fds[0]);
    close(fds[1]);
}

TEST(EventDispatcher, AnInterruptFromAnotherThreadEndsAWaitingPass)
{
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    std::atomic<bool> done {false};
    WorkerThread interrupter([&] {
        while (!done.load()) {
            dispatcher->interrupt();
            std::this_thread::yield(); // valgrind runs one thread at a time
        }
    });
    interrupter.start();
    // Nothing else would end this pass: no timer, no event.
    dispatcher->processEvents(QEventLoop::WaitForMoreEvents);
    done.store(true);
    EXPECT_TRUE(interrupter.join());
}
