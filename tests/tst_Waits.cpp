// SPDX-License-Identifier: MIT
// Waiting for a count, a matching emission, silence, several spies and a condition.
#include "TestSenders.h"
#include "TestSupport.h"

#include <KUVMessageCapture.h>
#include <KUVSignalSpy.h>
#include <KUVUtBaseTests/GTestHelpers.h>
#include <QTestEventLoop.h>

#include <QtCore/QRegularExpression>
#include <QtCore/QTimer>

#include <gtest/gtest.h>

#include <chrono>

namespace {

// value(0) returns an invalid QVariant for an entry without arguments, and toInt() makes that 0,
// so an empty entry would match number 0 instead of asserting as at(0) does.
bool hasNumber(const QList<QVariant> &entry, int number)
{
    return entry.value(0).toInt() == number;
}

} // namespace

TEST(KUVSignalSpyWaitForMatch, ChecksEarlierEmissionsFirstInOrderAndEachOnce)
{
    Sender sender;
    KUVSignalSpy spy(&sender, &Sender::valuesChanged);
    for (int i = 0; i < 3; ++i)
        Q_EMIT sender.valuesChanged(i, QString());
    QList<int> seen;
    // The predicate logs each entry it is handed, so the test can check the order and number of
    // calls as well as the result.
    const auto isOne = [&seen](const QList<QVariant> &entry) {
        seen.append(entry.at(0).toInt());
        return hasNumber(entry, 1);
    };
    // With a limit of 0, only the entries already recorded can satisfy the call. 0 fails and 1
    // matches, which ends the search: 2 never reaches the predicate, so seen is {0, 1}.
    EXPECT_TRUE(spy.waitForMatch(isOne, 0));
    EXPECT_EQ(seen, (QList<int> {0, 1}));
}

TEST(KUVSignalSpyWaitForMatch, WaitsPastEmissionsThatDoNotMatch)
{
    Sender sender;
    KUVSignalSpy spy(&sender, &Sender::valuesChanged);
    Q_EMIT sender.valuesChanged(0, QString());
    // Entry 0 is recorded before the wait and the worker adds 1 to 5, so the predicate runs six
    // times: five refusals, then the match on 5. A wait that started again from the first entry at
    // each wake-up would count more.
    int calls = 0;
    WorkerThread worker([&sender] {
        for (int i = 1; i <= 5; ++i)
            Q_EMIT sender.valuesChanged(i, QStringLiteral("w"));
    });
    worker.startDuringNextLoop();
    EXPECT_TRUE(spy.waitForMatch(
        [&calls](const QList<QVariant> &entry) {
            ++calls;
            return hasNumber(entry, 5);
        },
        generousLimitMs));
    EXPECT_TRUE(worker.join());
    EXPECT_EQ(calls, 6); // once per entry, however the wake-ups fell
}

TEST(KUVSignalSpyWaitForMatch, ReturnsFalseAfterItsWholeLimitWhenNothingMatches)
{
    Sender sender;
    KUVSignalSpy spy(&sender, &Sender::valuesChanged);
    // The timer fires only once the wait runs an event loop, so this emission arrives in mid-wait.
    // Its 1 is not the wanted 2, so it must not end the wait; the count of 1 at the end shows that
    // it did arrive.
    QTimer::singleShot(0, &sender, [&sender] { Q_EMIT sender.valuesChanged(1, QString()); });
    expectRunsItsWholeLimit(100, [&] {
        return spy.waitForMatch([](const QList<QVariant> &e) { return hasNumber(e, 2); }, 100);
    });
    EXPECT_EQ(spy.count(), 1);
}

TEST(KUVSignalSpyNoEmissionWithin, WatchesTheWholeTimeWhenNothingIsEmitted)
{
    Sender sender;
    KUVSignalSpy spy(&sender, &Sender::nothingHappened);
    Q_EMIT sender.nothingHappened(); // before the call: does not count
    // The trailing true is the expected result: for this wait, using up the limit is the success,
    // where the other waits return false.
    expectRunsItsWholeLimit(
        100, [&] { return spy.noEmissionWithin(100); }, true);
}

TEST(KUVSignalSpyNoEmissionWithin, EndsAsSoonAsAnEmissionArrives)
{
    Sender sender;
    KUVSignalSpy spy(&sender, &Sender::nothingHappened);
    WorkerThread worker([&sender] { Q_EMIT sender.nothingHappened(); });
    worker.startDuringNextLoop();
    expectFailsWellBeforeItsLimit([&] { return spy.noEmissionWithin(generousLimitMs); });
    EXPECT_TRUE(worker.join());
}

TEST(KUVSignalSpyNoEmissionWithin, RefusesAnInertSpyThatCouldOnlyPass)
{
    LibraryWarnings capture;
    // The capture exists before the spy is built on a null sender, and is cleared afterwards, so
    // the single text expected below can only come from noEmissionWithin().
    KUVSignalSpy spy(nullptr, &Sender::nothingHappened);
    capture.clear();
    // An unattached spy records nothing, so simply watching it would use up the limit and return
    // true whatever happened. The refusal therefore has to be false.
    EXPECT_FALSE(spy.noEmissionWithin(generousLimitMs));
    // ASSERT ends the test here when the list is empty; first() below needs at least one entry.
    ASSERT_EQ(capture.texts().size(), 1);
    EXPECT_TRUE(capture.texts().first().startsWith(
        QLatin1String("KUVSignalSpy: noEmissionWithin() called on a spy that is not attached")));
}

namespace {

// Two senders, each watched by a spy.
class TwoSpies : public ::testing::Test
{
protected:
    // The order of the members matters: the spies take the addresses of the senders, and the list
    // those of the spies. Destruction runs in reverse, so each spy goes before the sender it
    // watches.
    Sender first;
    Sender second;
    KUVSignalSpy firstSpy {&first, &Sender::nothingHappened};
    KUVSignalSpy secondSpy {&second, &Sender::nothingHappened};
    const QList<KUVSignalSpy *> both {&firstSpy, &secondSpy};
};

} // namespace

TEST_F(TwoSpies, WaitForAllEndsWhenTheLastIsSatisfiedFromAnotherThread)
{
    // The two emissions come by different routes: the first from a timer in this thread, the
    // second from a worker started about 20 ms later. The wait has to go on while only one spy is
    // satisfied.
    QTimer::singleShot(0, &first, &Sender::nothingHappened);
    WorkerThread worker([this] { Q_EMIT second.nothingHappened(); });
    QTimer::singleShot(20, &first, [&worker] { worker.start(); });
    EXPECT_TRUE(KUVSignalSpy::waitForAll(both, generousLimitMs));
    EXPECT_TRUE(worker.join());
    // Satisfied already: true at once, and once more without waiting.
    EXPECT_TRUE(KUVSignalSpy::waitForAll(both, 0));
}

TEST_F(TwoSpies, WaitForAllReturnsFalseAfterItsWholeLimitWhenOneStaysSilent)
{
    Q_EMIT first.nothingHappened();
    // One spy is satisfied before the call and the other never is, so waitForAll() uses its whole
    // limit. The same recorded entry then satisfies waitForAny() without any waiting.
    expectRunsItsWholeLimit(100, [&] { return KUVSignalSpy::waitForAll(both, 100); });
    EXPECT_TRUE(KUVSignalSpy::waitForAny(both, 0));
}

// A round looks only at the spies not yet seen recording; one cleared by a slot after it was
// seen must still not count.
TEST_F(TwoSpies, WaitForAllDoesNotCountASpyClearedAfterItWasSeenRecording)
{
    // The inner timer needs another pass of the event loop, which gives the wait a chance to see
    // firstSpy recording before it is cleared. When second emits, firstSpy is back at 0 entries,
    // so the two never hold an entry at the same time.
    QTimer::singleShot(0, &first, [this] {
        Q_EMIT first.nothingHappened();
        QTimer::singleShot(0, &second, [this] {
            firstSpy.clear();
            Q_EMIT second.nothingHappened();
        });
    });
    expectRunsItsWholeLimit(100, [&] { return KUVSignalSpy::waitForAll(both, 100); });
    EXPECT_EQ(firstSpy.count(), 0);
}

TEST_F(TwoSpies, WaitForAnyEndsOnTheFirstSpyToRecord)
{
    WorkerThread worker([this] { Q_EMIT second.nothingHappened(); });
    worker.startDuringNextLoop();
    expectEndsWellBeforeItsLimit([&] { return KUVSignalSpy::waitForAny(both, generousLimitMs); });
    EXPECT_TRUE(worker.join());
    EXPECT_EQ(firstSpy.count(), 0);
    // The spies wait alone again afterwards.
    QTimer::singleShot(0, &first, &Sender::nothingHappened);
    EXPECT_TRUE(firstSpy.wait(generousLimitMs));
}

TEST(KUVSignalSpyWaitForAll, ASpyDestroyedDuringTheWaitEndsIt)
{
    Sender sender;
    KUVSignalSpy kept(&sender, &Sender::valuesChanged);
    // The spy is on the heap so that a slot can delete it in mid-wait. That slot is its only
    // owner, and the pointer must not be used once the wait has run.
    auto *destroyed = new KUVSignalSpy(&sender, &Sender::nothingHappened);
    QTimer::singleShot(0, &sender, [destroyed] { delete destroyed; });
    expectFailsWellBeforeItsLimit([&] {
        return KUVSignalSpy::waitForAll({&kept, destroyed}, generousLimitMs);
    });
    // A false result alone could also mean that the limit passed; the outcome tells the two apart.
    expectLastOutcome(KUVUtBaseTests::WaitOutcome::ObjectDestroyed);
}

// Any std::chrono duration comes in as milliseconds, clamped to the longest limit instead of
// wrapping to a negative one (an hour's maximum in milliseconds would).
TEST(EveryWait, TakesTheLongestDurationWithoutWrapping)
{
    using Hours = std::chrono::hours;
    Sender sender;
    KUVSignalSpy spy(&sender, &Sender::nothingHappened);
    QTimer::singleShot(0, &sender, &Sender::nothingHappened);
    EXPECT_TRUE(spy.wait(Hours::max()));
    // The wait above left one entry, so this emission brings the total to 2. The two calls after
    // it find those entries already recorded, yet still have to convert the huge duration.
    QTimer::singleShot(0, &sender, &Sender::nothingHappened);
    EXPECT_TRUE(spy.waitForCount(2, Hours::max()));
    EXPECT_TRUE(KUVSignalSpy::waitForAll({&spy}, Hours::max()));
    EXPECT_TRUE(spy.waitForMatch([](const QList<QVariant> &) { return true; }, Hours::max()));
    QTestEventLoop loop;
    QTimer::singleShot(0, &loop, &QTestEventLoop::exitLoop);
    loop.enterLoop(Hours::max());
    EXPECT_FALSE(loop.timeout());
    bool done = false;
    QTimer::singleShot(0, &sender, [&done] { done = true; });
    EXPECT_TRUE(QTestEventLoop::waitUntil([&done] { return done; }, Hours::max()));
    // A fraction of a millisecond counts as a whole one, not as none.
    expectRunsItsWholeLimit(2, [&] { return spy.wait(std::chrono::microseconds(1500)); });
}

// The forms with a typed predicate, a signal named at compile time or a list of the spies that
// recorded take a duration as the others do.
TEST(EveryWait, TakesADurationInEveryForm)
{
    using namespace std::chrono_literals;
    Sender sender;
    KUVSignalSpy spy(&sender, &Sender::valuesChanged);
    Q_EMIT sender.valuesChanged(3, QString());
    // The signal carries an int and a QString; this predicate takes only the leading int, while
    // the next one names the signal and takes both.
    EXPECT_TRUE(spy.waitForMatch([](int n) { return n == 3; }, 1s));
    EXPECT_TRUE(spy.waitForMatch<&Sender::valuesChanged>(
        [](int n, const QString &) { return n == 3; }, 1s));
    EXPECT_TRUE(KUVUtBaseTests::MatchesWithin(
        spy, [](int n) { return n == 3; }, 1s));
    QList<KUVSignalSpy *> recorded;
    EXPECT_TRUE(KUVSignalSpy::waitForAny({&spy}, 1s, &recorded));
    EXPECT_EQ(recorded, QList<KUVSignalSpy *> {&spy});
}

namespace {

// A row describes a list by flags: empty leaves out the good spy, and the other two append a bad
// entry after it. The %1 in warning stands for the name of the function called.
struct RefusedGroup
{
    const char *name;
    bool withNull;
    bool withInert;
    bool empty;
    const char *warning;
    // GoogleTest finds this friend by argument-dependent lookup and prints the row's name in its
    // messages instead of the bytes of the struct.
    friend void PrintTo(const RefusedGroup &g, std::ostream *os) { *os << g.name; }
};

class RefusedSpyList : public ::testing::TestWithParam<RefusedGroup>
{
};

} // namespace

TEST_P(RefusedSpyList, WarnsOnceAndReturnsFalseAtOnce)
{
    const RefusedGroup &c = GetParam();
    Sender sender;
    KUVSignalSpy spy(&sender, &Sender::nothingHappened);
    // The good spy already holds an emission, so waitForAny() would return true if it merely
    // skipped the bad entry. False therefore shows that the whole list was refused.
    Q_EMIT sender.nothingHappened();
    LibraryWarnings capture;
    KUVSignalSpy inert(nullptr, &Sender::nothingHappened);
    capture.clear();
    QList<KUVSignalSpy *> spies;
    if (!c.empty)
        spies.append(&spy);
    if (c.withNull)
        spies.append(nullptr);
    if (c.withInert)
        spies.append(&inert);
    EXPECT_FALSE(KUVSignalSpy::waitForAll(spies, generousLimitMs));
    EXPECT_FALSE(KUVSignalSpy::waitForAny(spies, generousLimitMs));
    // Each call adds one warning under its own name, so the captured texts must be the
    // waitForAll() one followed by the waitForAny() one.
    const QString all = QString::fromUtf8(c.warning).arg(QLatin1String("waitForAll()"));
    const QString any = QString::fromUtf8(c.warning).arg(QLatin1String("waitForAny()"));
    EXPECT_EQ(capture.texts(), (QStringList {all, any}));
}

// Each row sets exactly one flag, which ties each warning to one kind of bad list.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedSpyList,
    ::testing::Values(RefusedGroup {"Empty", false, false, true,
                                    "KUVSignalSpy: %1 called with no spies; refused"},
                      RefusedGroup {"NullEntry", true, false, false,
                                    "KUVSignalSpy: %1 called with a null spy; refused"},
                      RefusedGroup {
                          "InertSpy", false, true, false,
                          "KUVSignalSpy: %1 called with a spy that is not attached to any signal, "
                          "which can never be satisfied; refused"}),
    byName);

TEST(QTestEventLoopWaitUntil, SeesAConditionThatAQueuedCallMakesTrue)
{
    // A queued connection made here, so that the slot object is made and freed in this thread:
    // ThreadSanitizer cannot follow a functor handed over through Qt's event queue.
    Sender sender;
    // The receiver lives in this thread, so the queued slot runs only while the wait processes
    // events. The flag is written and read in the same thread and needs no lock.
    QObject receiver;
    bool done = false;
    QObject::connect(
        &sender, &Sender::nothingHappened, &receiver, [&done] { done = true; },
        Qt::QueuedConnection);
    WorkerThread worker([&sender] { Q_EMIT sender.nothingHappened(); });
    worker.startDuringNextLoop();
    expectEndsWellBeforeItsLimit(
        [&] { return QTestEventLoop::waitUntil([&done] { return done; }, generousLimitMs); });
    EXPECT_TRUE(worker.join());
}

TEST(QTestEventLoopWaitUntil, ChecksAtOnceAndAgainAtLeastEvery10Ms)
{
    int checks = 0;
    // The condition holds on its first check only, so success with a limit of 0 shows that it is
    // evaluated before any waiting.
    EXPECT_TRUE(QTestEventLoop::waitUntil([&checks] { return ++checks == 1; }, 0));
    checks = 0;
    // The counter only grows from 0, so this condition never holds and the wait must use its
    // limit. One check at the start and one every 10 ms for 100 ms make 11.
    expectRunsItsWholeLimit(
        100, [&] { return QTestEventLoop::waitUntil([&checks] { return ++checks < 0; }, 100); });
    EXPECT_GE(checks, 5); // 11 on an idle machine; a loaded one may skip some
}

TEST(KUVSignalSpyWaitForCount, CountsEmissionsRecordedBeforeTheCall)
{
    Sender sender;
    KUVSignalSpy spy(&sender, &Sender::nothingHappened);
    Q_EMIT sender.nothingHappened();
    Q_EMIT sender.nothingHappened();
    bool eventLoopRan = false;
    // A zero timer would fire in the first pass of an event loop, so a flag that stays false
    // proves that neither call started one.
    QTimer::singleShot(0, &sender, [&eventLoopRan] { eventLoopRan = true; });
    EXPECT_TRUE(spy.waitForCount(2, generousLimitMs));
    EXPECT_TRUE(spy.waitForCount(0, generousLimitMs));
    EXPECT_FALSE(eventLoopRan); // returned at once, without waiting
}

TEST(KUVSignalSpyWaitForCount, WaitsForTheRestFromAWorkerThread)
{
    Sender sender;
    KUVSignalSpy spy(&sender, &Sender::valuesChanged);
    Q_EMIT sender.valuesChanged(0, QString());
    WorkerThread worker([&sender] {
        for (int i = 1; i <= 3; ++i)
            Q_EMIT sender.valuesChanged(i, QString());
    });
    worker.startDuringNextLoop();
    // The count is the total held by the spy, not the number of new arrivals: one entry from
    // before the call and three from the worker make 4.
    EXPECT_TRUE(spy.waitForCount(4, generousLimitMs));
    worker.join();
    EXPECT_EQ(spy.count(), 4);
}

TEST(KUVSignalSpyWaitForCount, ReturnsFalseWhenTheLimitPassesFirst)
{
    Sender sender;
    KUVSignalSpy spy(&sender, &Sender::nothingHappened);
    QTimer::singleShot(0, &sender, &Sender::nothingHappened);
    // Only one of the two emissions comes. It stays recorded after the wait has failed, as the
    // count below shows.
    expectRunsItsWholeLimit(100, [&] { return spy.waitForCount(2, 100); });
    EXPECT_EQ(spy.count(), 1);
}

TEST(KUVSignalSpyWaitForAny, TellsWhichSpiesRecorded)
{
    Sender first;
    Sender second;
    KUVSignalSpy firstSpy(&first, &Sender::nothingHappened);
    KUVSignalSpy secondSpy(&second, &Sender::nothingHappened);
    QTimer::singleShot(0, &second, &Sender::nothingHappened);
    // Only second emits, so the list must name secondSpy alone, although both spies were passed
    // in.
    QList<KUVSignalSpy *> recorded;
    EXPECT_TRUE(KUVSignalSpy::waitForAny({&firstSpy, &secondSpy}, generousLimitMs, &recorded));
    EXPECT_EQ(recorded, QList<KUVSignalSpy *> {&secondSpy});
}

// A spy of a group that waits is busy: a slot's wait() on it is refused at once, and the group's
// wait goes on.
TEST_F(TwoSpies, AWaitOnASpyOfAGroupThatWaitsIsRefused)
{
    LibraryWarnings warnings;
    // Starts as true so that the check at the end also fails if the slot never ran.
    bool nested = true;
    QTimer::singleShot(0, &first, [&] {
        // The emissions that could satisfy this inner wait come after it in the same slot, so it
        // can only end early by being refused. They then satisfy the group's wait, which must have
        // survived the refusal.
        expectFailsWellBeforeItsLimit([&] { return nested = firstSpy.wait(generousLimitMs); });
        Q_EMIT first.nothingHappened();
        Q_EMIT second.nothingHappened();
    });
    expectEndsWellBeforeItsLimit([&] { return KUVSignalSpy::waitForAll(both, generousLimitMs); });
    EXPECT_FALSE(nested);
    EXPECT_EQ(warnings.texts(),
              QStringList {QStringLiteral(
                  "KUVSignalSpy: wait() called while this spy is already waiting; refused")});
}

TEST_F(TwoSpies, ARefusedWaitForAnyLeavesTheListOfThoseThatRecordedEmpty)
{
    Q_EMIT first.nothingHappened();
    // The list starts with a stale entry, so finding it empty afterwards shows that the refused
    // call cleared it.
    QList<KUVSignalSpy *> recorded {&secondSpy};
    const LibraryWarnings warnings;
    // firstSpy has already recorded, so a valid limit would give true at once; the negative limit
    // is what makes the call fail.
    EXPECT_FALSE(KUVSignalSpy::waitForAny(both, -1, &recorded));
    EXPECT_TRUE(recorded.isEmpty());
}

// Entries before and after a clear() that a slot makes during the wait: each is checked once,
// in the order of arrival.
TEST(KUVSignalSpyWaitForMatch, ChecksEachEntryOnceInOrderAcrossAClear)
{
    Sender sender;
    KUVSignalSpy spy(&sender, &Sender::valuesChanged);
    Q_EMIT sender.valuesChanged(0, QString());
    Q_EMIT sender.valuesChanged(1, QString());
    // The wait has checked 0 and 1 when this slot runs. After the clear(), 3 and 4 take positions
    // 0 and 1, so a wait that kept its old position of 2 would find nothing new and miss both.
    QTimer::singleShot(0, &sender, [&] {
        Q_EMIT sender.valuesChanged(2, QString());
        spy.clear();
        Q_EMIT sender.valuesChanged(3, QString());
        Q_EMIT sender.valuesChanged(4, QString());
    });
    QList<int> seen;
    expectEndsWellBeforeItsLimit([&] {
        return spy.waitForMatch(
            [&seen](const QList<QVariant> &entry) {
                seen.append(entry.at(0).toInt());
                return entry.at(0).toInt() == 4;
            },
            generousLimitMs);
    });
    // 2 was dropped by the clear() before the wait could see it.
    EXPECT_EQ(seen, (QList<int> {0, 1, 3, 4}));
}

// A limit timer left repeating, or armed anew for the whole limit, would end a wait at twice
// its limit: every wait ends within half again of it.
TEST(EveryWait, ReturnsByItsLimitNotLongAfter)
{
    // Half again of 400 ms is 600 ms, which stays well clear of the 800 ms that a doubled limit
    // would take.
    constexpr int limitMs = 400;
    Sender sender;
    // Nothing emits on this sender, so only the limit can end the waits on this spy.
    KUVSignalSpy spy(&sender, &Sender::nothingHappened);
    expectEndsByItsLimit(limitMs, [&] { return spy.wait(limitMs); });
    expectEndsByItsLimit(limitMs, [&] { return KUVSignalSpy::waitForAny({&spy}, limitMs); });
    expectEndsByItsLimit(limitMs,
                         [&] { return QTestEventLoop::waitUntil([] { return false; }, limitMs); });
    KUVMessageCapture capture;
    expectEndsByItsLimit(limitMs, [&] {
        return capture.waitForMessage(QRegularExpression(QStringLiteral("never")), limitMs);
    });
    QTestEventLoop loop;
    expectEndsByItsLimit(
        limitMs,
        [&] {
            // enterLoopMSecs() returns no result, so the lambda reports timeout(), which is true
            // when the limit ended the loop. That is why true is expected here.
            loop.enterLoopMSecs(limitMs);
            return loop.timeout();
        },
        true);
}
