// SPDX-License-Identifier: MIT
// Objects that go away, or loops that end, while the library still has work in flight. Each
// test makes its own QCoreApplication, so that one can be destroyed and created again.
#include "TestSenders.h"
#include "TestSupport.h"

#include <KUVMessageCapture.h>
#include <KUVSignalSpy.h>
#include <QTestEventLoop.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>
#include <QtCore/QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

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
    expectFailsWellBeforeItsLimit([&] { return spy.wait(generousLimitMs); });
    expectLastOutcome(KUVUtBaseTests::WaitOutcome::EndedFromOutside);
    {
        // While the exit is in force every loop returns at once: the wait is refused, and says
        // why, instead of spinning or passing for a timeout.
        KUVMessageCapture capture;
        capture.expect(QtWarningMsg, libraryWarning(), 1);
        expectFailsWellBeforeItsLimit([&] { return spy.wait(generousLimitMs); });
        EXPECT_EQ(capture.texts(),
                  QStringList {QStringLiteral(
                      "KUVSignalSpy: wait() called after the application was told to exit "
                      "(QCoreApplication::exit()), so no event loop can run until the "
                      "application's own loop runs again; refused")});
        expectLastOutcome(KUVUtBaseTests::WaitOutcome::Refused, capture.texts().value(0));
    }

    resetApplicationExit();
    QTimer::singleShot(0, &sender, &Sender::nothingHappened);
    EXPECT_TRUE(spy.wait(generousLimitMs));
    // No stale state: this one runs its whole limit.
    expectRunsItsWholeLimit(50, [&] { return spy.wait(50); });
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
    QTestEventLoop().enterLoopMSecs(10);
}

// The main thread's event dispatcher goes with the application object. A spy made under one
// application object waits under the next one on time, and is destroyed without a warning.
TEST(Lifetime, SpyThatOutlivesTheApplicationWaitsOnTimeUnderTheNext)
{
    Sender sender;
    std::unique_ptr<KUVSignalSpy> spy;
    {
        QCoreApplication first(argc, argv);
        spy = std::make_unique<KUVSignalSpy>(&sender, &Sender::nothingHappened);
        QTimer::singleShot(0, &sender, &Sender::nothingHappened);
        ASSERT_TRUE(spy->wait(200));
    }
    QCoreApplication second(argc, argv);
    // Ends a wait that would otherwise never end, so that the test fails instead of hanging.
    QTimer::singleShot(5000, &second, [] { QCoreApplication::exit(); });
    expectEndsByItsLimit(200, [&] { return spy->wait(200); });
    spy.reset();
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

namespace {

// Ways of destroying an object from a slot that runs during that object's own wait.
struct Destruction
{
    const char *name;
    void (*destroy)(QObject *object);
    friend void PrintTo(const Destruction &d, std::ostream *os) { *os << d.name; }
};

const Destruction destructions[] = {
    {"Delete", [](QObject *object) { delete object; }},
    {"DeleteLater", [](QObject *object) { object->deleteLater(); }},
};

class DestroyedDuringItsOwnWait : public ::testing::TestWithParam<Destruction>
{
};

} // namespace

// The wait ends with its object and returns without touching it again (ASan and memcheck
// would see a use after free); the limit is far beyond what the test allows.
TEST_P(DestroyedDuringItsOwnWait, SpyWaitEndsAndReturnsFalse)
{
    QCoreApplication app(argc, argv);
    Sender sender;
    QPointer<KUVSignalSpy> spy = new KUVSignalSpy(&sender, &Sender::nothingHappened);
    const Backstop backstop;
    QTimer::singleShot(0, &sender, [&] { GetParam().destroy(spy.data()); });
    expectFailsWellBeforeItsLimit([&] { return spy->wait(generousLimitMs); });
    EXPECT_TRUE(spy.isNull());
    expectLastOutcome(KUVUtBaseTests::WaitOutcome::ObjectDestroyed);
}

TEST_P(DestroyedDuringItsOwnWait, QTestEventLoopEndsItsLoop)
{
    QCoreApplication app(argc, argv);
    QPointer<QTestEventLoop> loop = new QTestEventLoop;
    const Backstop backstop;
    QTimer::singleShot(0, &app, [&] { GetParam().destroy(loop.data()); });
    expectFailsWellBeforeItsLimit([&] {
        loop->enterLoopMSecs(generousLimitMs);
        return !loop.isNull();
    });
    expectLastOutcome(KUVUtBaseTests::WaitOutcome::ObjectDestroyed);
}

INSTANTIATE_TEST_SUITE_P(Table, DestroyedDuringItsOwnWait, ::testing::ValuesIn(destructions),
                         byName);

// A loop ended by QCoreApplication::exit(), alone or after a loop of the same object ended by
// exitLoop(): it leaves no timer behind, and timeout() stays as the loop left it. While the exit
// is in force, the next loop is refused at once instead of spinning.
TEST(Lifetime, LoopEndedByTheApplicationLeavesNoTimerBehind)
{
    for (const bool exitLoopFirst : {false, true}) {
        SCOPED_TRACE(exitLoopFirst ? "after a loop ended by exitLoop()" : "alone");
        QCoreApplication app(argc, argv);
        QTestEventLoop loop;
        TimerEventCounter timerEvents(&loop);
        if (exitLoopFirst) {
            QTimer::singleShot(0, &loop, &QTestEventLoop::exitLoop);
            loop.enterLoopMSecs(50);
            EXPECT_FALSE(loop.timeout());
        }
        QTimer::singleShot(0, &app, [] { QCoreApplication::exit(); });
        loop.enterLoopMSecs(50);
        EXPECT_FALSE(loop.timeout());
        expectLastOutcome(KUVUtBaseTests::WaitOutcome::EndedFromOutside);
        {
            // Refused while the exit is in force, with timeout() true as for every refusal.
            KUVMessageCapture capture;
            capture.expect(QtWarningMsg,
                           QRegularExpression(QStringLiteral(
                               "^QTestEventLoop: enterLoopMSecs\\(\\) called after the "
                               "application was told to exit")),
                           1);
            expectFailsWellBeforeItsLimit([&] {
                loop.enterLoopMSecs(generousLimitMs);
                return !loop.timeout();
            });
            EXPECT_TRUE(capture.unmetExpectations().isEmpty());
        }
        resetApplicationExit();
        QTestEventLoop().enterLoopMSecs(150); // three times the limits that no longer run
        EXPECT_EQ(timerEvents.count, 0);
    }
}

// The time was not watched to its end: false, at once.
TEST(Lifetime, NoEmissionWithinEndedByTheApplicationReturnsFalse)
{
    QCoreApplication app(argc, argv);
    Sender sender;
    KUVSignalSpy spy(&sender, &Sender::nothingHappened);
    QTimer::singleShot(0, &app, [] { QCoreApplication::exit(); });
    expectFailsWellBeforeItsLimit([&] { return spy.noEmissionWithin(generousLimitMs); });
    expectLastOutcome(KUVUtBaseTests::WaitOutcome::EndedFromOutside);
    resetApplicationExit();
}

TEST(Lifetime, SharedEventLoopFirstRequestedFromAnotherThreadBelongsToTheApplication)
{
    QCoreApplication app(argc, argv);
    QTestEventLoop *shared = nullptr;
    std::thread([&shared] { shared = &QTestEventLoop::instance(); }).join();
    ASSERT_EQ(shared->thread(), app.thread()); // else it would get no timer and no exitLoop()
    EXPECT_EQ(&QTestEventLoop::instance(), shared);
    // Adopted by the application once its thread processes events.
    EXPECT_TRUE(QTestEventLoop::waitUntil([&] { return shared->parent() == &app; }));

    expectRunsItsWholeLimit(
        50,
        [&] {
            shared->enterLoopMSecs(50);
            return shared->timeout();
        },
        true);
    std::thread([shared] { shared->exitLoop(); }).join();
    shared->enterLoopMSecs(generousLimitMs); // ended by the exitLoop() queued while idle
    EXPECT_FALSE(shared->timeout());
}
