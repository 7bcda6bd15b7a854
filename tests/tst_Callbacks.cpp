// SPDX-License-Identifier: MIT
// The test's own code run by a wait (a predicate, a condition, a slot) that destroys what waits,
// emits, runs events of its own or throws: the wait ends or goes on as it should, and the
// object waits normally afterwards.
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

#include <functional>
#include <ostream>
#include <stdexcept>

namespace {

bool hasNumber(const QList<QVariant> &entry, int number)
{
    return entry.at(0).toInt() == number;
}

} // namespace

// As for a slot: the wait ends, and returns false without touching the destroyed spy, whatever
// the predicate answers; nor is the predicate called again, for the entries after the one it
// destroyed its spy on.
TEST(CallbacksDuringAWait, APredicateThatDestroysItsSpyEndsTheWait)
{
    for (const bool answer : {false, true}) {
        Sender sender;
        auto *spy = new KUVSignalSpy(&sender, &Sender::valuesChanged);
        Q_EMIT sender.valuesChanged(0, QString());
        Q_EMIT sender.valuesChanged(5, QString());
        QTimer::singleShot(20, &sender, [&sender] { Q_EMIT sender.valuesChanged(1, QString()); });
        int calls = 0;
        const auto destroysItsSpy = [&](const QList<QVariant> &entry) {
            ++calls;
            if (hasNumber(entry, 0)) {
                delete spy;
                spy = nullptr;
                return answer;
            }
            return false;
        };
        expectFailsWellBeforeItsLimit(
            [&] { return spy->waitForMatch(destroysItsSpy, generousLimitMs); });
        EXPECT_EQ(spy, nullptr);
        EXPECT_EQ(calls, 1);
    }
}

namespace {

// What a predicate does the first time it runs, besides answering.
struct SideEffect
{
    const char *name;
    void (*run)(Sender &sender, Sender &other, KUVSignalSpy &otherSpy);
    friend void PrintTo(const SideEffect &e, std::ostream *os) { *os << e.name; }
};

const SideEffect sideEffects[] = {
    {"EmitsTheWatchedSignal",
     [](Sender &sender, Sender &, KUVSignalSpy &) { Q_EMIT sender.valuesChanged(1, QString()); }},
    // The worker's wake-up is delivered by the predicate's own processEvents().
    {"RunsEventsWhileAWorkerEmits",
     [](Sender &sender, Sender &, KUVSignalSpy &) {
         WorkerThread worker([&sender] { Q_EMIT sender.valuesChanged(2, QString()); });
         worker.start();
         worker.join();
         QCoreApplication::processEvents();
     }},
    // The same, by the nested wait's event loop.
    {"WaitsOnAnotherSpy",
     [](Sender &sender, Sender &other, KUVSignalSpy &otherSpy) {
         WorkerThread worker([&sender] { Q_EMIT sender.valuesChanged(3, QString()); });
         worker.start();
         worker.join();
         QTimer::singleShot(0, &other, &Sender::nothingHappened);
         EXPECT_TRUE(otherSpy.wait(generousLimitMs));
     }},
};

class PredicateWithASideEffect : public ::testing::TestWithParam<SideEffect>
{
};

} // namespace

// Whatever ran in between, the emission that matches, 50 ms later, still wakes the wait.
TEST_P(PredicateWithASideEffect, LosesNoWakeUp)
{
    Sender sender;
    Sender other;
    KUVSignalSpy spy(&sender, &Sender::valuesChanged);
    KUVSignalSpy otherSpy(&other, &Sender::nothingHappened);
    Q_EMIT sender.valuesChanged(0, QString());
    QTimer::singleShot(50, &sender, [&sender] { Q_EMIT sender.valuesChanged(7, QString()); });
    bool ranOnce = false;
    const auto matches = [&](const QList<QVariant> &entry) {
        if (!ranOnce) {
            ranOnce = true;
            GetParam().run(sender, other, otherSpy);
        }
        return hasNumber(entry, 7);
    };
    expectEndsWellBeforeItsLimit([&] { return spy.waitForMatch(matches, generousLimitMs); });
    // Nor is a wake-up left over for the next wait.
    QTimer::singleShot(50, &sender, [&sender] { Q_EMIT sender.valuesChanged(8, QString()); });
    expectEndsWellBeforeItsLimit([&] { return spy.wait(generousLimitMs); });
}

INSTANTIATE_TEST_SUITE_P(Table, PredicateWithASideEffect, ::testing::ValuesIn(sideEffects), byName);

TEST(CallbacksDuringAWait, AnExceptionFromAPredicatePassesThroughAndTheSpyWaitsAgain)
{
    Sender sender;
    KUVSignalSpy spy(&sender, &Sender::valuesChanged);
    Q_EMIT sender.valuesChanged(0, QString());
    const auto throws = [](const QList<QVariant> &) -> bool { throw std::runtime_error("no"); };
    EXPECT_THROW(spy.waitForMatch(throws, generousLimitMs), std::runtime_error);
    EXPECT_THROW(QTestEventLoop::waitUntil([]() -> bool { throw std::runtime_error("no"); }),
                 std::runtime_error);
    QTimer::singleShot(0, &sender, [&sender] { Q_EMIT sender.valuesChanged(1, QString()); });
    expectEndsWellBeforeItsLimit([&] { return spy.wait(generousLimitMs); });
    EXPECT_TRUE(spy.waitForMatch([](const QList<QVariant> &e) { return hasNumber(e, 1); }, 0));
}

namespace {

// A wait that an exception from a slot leaves: the object must wait again normally.
struct WaitLeftByAnException
{
    const char *name;
    // Waits with the given limit; true when the wait was ended as asked.
    bool (*wait)(KUVSignalSpy &spy, QTestEventLoop &loop, int ms);
    friend void PrintTo(const WaitLeftByAnException &w, std::ostream *os) { *os << w.name; }
};

const WaitLeftByAnException waitsLeftByAnException[] = {
    {"SpyWait", [](KUVSignalSpy &spy, QTestEventLoop &, int ms) { return spy.wait(ms); }},
    {"EnterLoopMSecs",
     [](KUVSignalSpy &, QTestEventLoop &loop, int ms) {
         loop.enterLoopMSecs(ms);
         return !loop.timeout();
     }},
};

class SlotThatThrows : public ::testing::TestWithParam<WaitLeftByAnException>
{
};

} // namespace

TEST_P(SlotThatThrows, TheExceptionPassesThroughAndTheObjectWaitsAgain)
{
    Sender sender;
    KUVSignalSpy spy(&sender, &Sender::nothingHappened);
    QTestEventLoop loop;
    {
        // Qt says that it saw the exception leave an event handler.
        KUVMessageCapture capture;
        capture.expect(QtWarningMsg,
                       QRegularExpression(QStringLiteral("^Qt has caught an exception")), 1);
        QTimer::singleShot(0, &sender, [] { throw std::runtime_error("from a slot"); });
        EXPECT_THROW(GetParam().wait(spy, loop, generousLimitMs), std::runtime_error);
    }
    QTimer::singleShot(0, &sender, [&] {
        Q_EMIT sender.nothingHappened();
        loop.exitLoop();
    });
    KUVMessageCapture capture; // no refusal
    expectEndsWellBeforeItsLimit([&] { return GetParam().wait(spy, loop, generousLimitMs); });
    EXPECT_TRUE(capture.texts().isEmpty()) << capture.texts().join(QLatin1Char('\n')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Table, SlotThatThrows, ::testing::ValuesIn(waitsLeftByAnException),
                         byName);

namespace {

// A wait whose own callback keeps it busy, for as long as the test lets it (three seconds, far
// past the limit): it wakes the wait again on every call, or runs events for longer than the
// wait's ticks. Each returns what the wait returned.
struct BusyCallback
{
    const char *name;
    bool (*wait)(Sender &sender, KUVSignalSpy &spy, KUVSignalSpy &otherSpy, int ms,
                 const std::function<bool()> &stillBusy);
    friend void PrintTo(const BusyCallback &b, std::ostream *os) { *os << b.name; }
};

const BusyCallback busyCallbacks[] = {
    {"PredicateThatEmitsOnEveryCall",
     [](Sender &sender, KUVSignalSpy &spy, KUVSignalSpy &, int ms, const auto &stillBusy) {
         Q_EMIT sender.valuesChanged(0, QString());
         return spy.waitForMatch(
             [&](const QList<QVariant> &) {
                 if (stillBusy())
                     Q_EMIT sender.valuesChanged(0, QString());
                 return false;
             },
             ms);
     }},
    {"ConditionThatRunsANestedWait",
     [](Sender &, KUVSignalSpy &, KUVSignalSpy &otherSpy, int ms, const auto &stillBusy) {
         return QTestEventLoop::waitUntil(
             [&] {
                 if (stillBusy())
                     otherSpy.wait(20);
                 return false;
             },
             ms);
     }},
    {"ConditionThatPollsForLong",
     [](Sender &, KUVSignalSpy &, KUVSignalSpy &, int ms, const auto &stillBusy) {
         return QTestEventLoop::waitUntil(
             [&] {
                 QElapsedTimer poll;
                 poll.start();
                 while (stillBusy() && poll.elapsed() < 15)
                     QCoreApplication::processEvents();
                 return false;
             },
             ms);
     }},
};

class CallbackThatKeepsItsWaitBusy : public ::testing::TestWithParam<BusyCallback>
{
};

} // namespace

TEST_P(CallbackThatKeepsItsWaitBusy, TheWaitStillEndsByItsLimit)
{
    constexpr int limitMs = 200;
    Sender sender;
    Sender other;
    KUVSignalSpy spy(&sender, &Sender::valuesChanged);
    KUVSignalSpy otherSpy(&other, &Sender::nothingHappened);
    QElapsedTimer busyFor;
    busyFor.start();
    const std::function<bool()> stillBusy = [&busyFor] { return busyFor.elapsed() < 3000; };
    expectEndsByItsLimit(
        limitMs, [&] { return GetParam().wait(sender, spy, otherSpy, limitMs, stillBusy); });
    expectLastOutcome(KUVUtBaseTests::WaitOutcome::TimedOut);
}

INSTANTIATE_TEST_SUITE_P(Table, CallbackThatKeepsItsWaitBusy, ::testing::ValuesIn(busyCallbacks),
                         byName);

// "Wait until it is gone": waitUntil() runs a real nested loop, in which Qt carries out
// deferred deletions.
TEST(CallbacksDuringAWait, WaitUntilSeesAnObjectThatDeleteLaterRemoves)
{
    QPointer<QObject> object = new QObject;
    object->deleteLater();
    expectEndsWellBeforeItsLimit(
        [&] { return QTestEventLoop::waitUntil([&] { return object.isNull(); }, 2000); }, 2000);
}
