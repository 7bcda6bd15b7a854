// SPDX-License-Identifier: MIT
// Objects that go away, or loops that end, while the library still has work in flight. Each
// test makes its own QCoreApplication, so that one can be destroyed and created again.
#include "TestSenders.h"
#include "TestSupport.h"

#include <KUVSignalSpy.h>
#include <QTestEventLoop.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QPointer>
#include <QtCore/QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

constexpr int generousLimitMs = 20000;

int argc = 1;
char programName[] = "tst_Lifetime";
char *argv[] = {programName, nullptr};

// After QCoreApplication::exit() every new event loop returns at once until the application's
// own loop has run again; running it briefly resets that.
void resetApplicationExit()
{
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
}

} // namespace

TEST(Lifetime, SharedEventLoopFollowsTheApplicationObject)
{
    QPointer<QTestEventLoop> first;
    {
        QCoreApplication app(argc, argv);
        first = &QTestEventLoop::instance();
        EXPECT_EQ(first->parent(), &app);
    }
    EXPECT_TRUE(first.isNull()); // deleted with its parent

    QCoreApplication app(argc, argv);
    QTestEventLoop &second = QTestEventLoop::instance();
    EXPECT_EQ(second.parent(), &app);
    QTimer::singleShot(0, &second, &QTestEventLoop::exitLoop);
    second.enterLoopMSecs(generousLimitMs);
    EXPECT_FALSE(second.timeout());
}

TEST(Lifetime, ApplicationExitDuringAWaitEndsItAndLeavesTheSpyUsable)
{
    QCoreApplication app(argc, argv);
    Sender sender;
    KUVSignalSpy spy(&sender, &Sender::nothingHappened);
    QTimer::singleShot(0, &app, [] { QCoreApplication::exit(); });
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_FALSE(spy.wait(generousLimitMs));
    EXPECT_LT(elapsed.elapsed(), generousLimitMs / 2);
    // While the exit is in force every loop returns at once: so does the wait, without spinning.
    EXPECT_FALSE(spy.wait(generousLimitMs));
    EXPECT_LT(elapsed.elapsed(), generousLimitMs / 2);

    resetApplicationExit();
    QTimer::singleShot(0, &sender, &Sender::nothingHappened);
    EXPECT_TRUE(spy.wait(generousLimitMs));
    QElapsedTimer limit;
    limit.start();
    EXPECT_FALSE(spy.wait(50)); // no stale state: this one runs its whole limit
    EXPECT_GE(limit.elapsed(), 40);
}

TEST(Lifetime, SpyDestroyedWhileItsWakeUpIsStillQueued)
{
    QCoreApplication app(argc, argv);
    Sender sender;
    auto spy = std::make_unique<KUVSignalSpy>(&sender, &Sender::nothingHappened);
    QTimer::singleShot(0, &sender, [&sender] {
        // The worker's emission queues a wake-up; the exit then ends the wait before this
        // thread processes it.
        std::thread worker([&sender] { Q_EMIT sender.nothingHappened(); });
        worker.join();
        QCoreApplication::exit();
    });
    EXPECT_TRUE(spy->wait(generousLimitMs));
    spy.reset();
    resetApplicationExit(); // delivers whatever is still queued; nothing may reach the spy
    processEventsFor(10);
}

TEST(Lifetime, SenderDestroyedDuringAWait)
{
    QCoreApplication app(argc, argv);
    auto sender = std::make_unique<Sender>();
    KUVSignalSpy spy(sender.get(), &Sender::nothingHappened);
    QTimer::singleShot(0, [&sender] { sender.reset(); });
    EXPECT_FALSE(spy.wait(50));
    EXPECT_TRUE(spy.isValid());
    EXPECT_TRUE(spy.GetData().isEmpty());
}
