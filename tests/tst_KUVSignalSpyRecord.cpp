// SPDX-License-Identifier: MIT
// Recording emissions and waiting for the next one.
#include "TestSenders.h"
#include "TestSupport.h"

#include <KUVSignalSpy.h>
#include <KUVUtBaseTests/GTestHelpers.h>
#include <QTestEventLoop.h>

#include <QtCore/QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

// Runs @p work in a new QThread once the current thread's event loop runs (that is, during
// the wait that follows), and joins it when destroyed.
class WorkerDuringWait : public WorkerThread
{
public:
    explicit WorkerDuringWait(std::function<void()> work)
        : WorkerThread(std::move(work))
    {
        startDuringNextLoop();
    }
};

} // namespace

TEST(KUVSignalSpyRecord, RecordsEachParameterAsAVariantOfItsType)
{
    Sender sender;
    KUVSignalSpy spy(&sender, SIGNAL(valuesChanged(int, QString)));
    Q_EMIT sender.valuesChanged(7, QStringLiteral("abc"));
    ASSERT_EQ(spy.GetData().size(), 1);
    const QList<QVariant> &entry = spy.GetData().at(0);
    ASSERT_EQ(entry.size(), 2);
    EXPECT_EQ(entry.at(0).metaType(), QMetaType::fromType<int>());
    EXPECT_EQ(entry.at(0).toInt(), 7);
    EXPECT_EQ(entry.at(1).metaType(), QMetaType::fromType<QString>());
    EXPECT_EQ(entry.at(1).toString(), QStringLiteral("abc"));
}

TEST(KUVSignalSpyRecord, AVariantParameterIsRecordedAsItselfNotWrapped)
{
    Sender sender;
    KUVSignalSpy spy(&sender, SIGNAL(variantChanged(QVariant)));
    Q_EMIT sender.variantChanged(QVariant(2.5));
    Q_EMIT sender.variantChanged(QVariant());
    ASSERT_EQ(spy.GetData().size(), 2);
    EXPECT_EQ(spy.GetData().at(0).at(0).metaType(), QMetaType::fromType<double>());
    EXPECT_EQ(spy.GetData().at(0).at(0).toDouble(), 2.5);
    EXPECT_FALSE(spy.GetData().at(1).at(0).isValid());
}

TEST(KUVSignalSpyRecord, EmissionsBeforeAWaitAreKeptInOrderButDoNotSatisfyIt)
{
    Sender sender;
    KUVSignalSpy spy(&sender, SIGNAL(nothingHappened()));
    KUVSignalSpy values(&sender, SIGNAL(valuesChanged(int, QString)));
    for (int i = 0; i < 3; ++i) {
        Q_EMIT sender.nothingHappened();
        Q_EMIT sender.valuesChanged(i, QString::number(i));
    }
    EXPECT_EQ(spy.GetData(), (QList<QList<QVariant>> {{}, {}, {}}));
    ASSERT_EQ(values.GetData().size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(values.GetData().at(i).at(0).toInt(), i);
    EXPECT_FALSE(spy.wait(20));
    EXPECT_EQ(spy.GetData().size(), 3);
}

// An exception while a value is copied leaves the emitter unchanged; the partly built entry
// is released and the record stays as it was.
TEST(KUVSignalSpyRecord, AFailedCopyPassesThroughAndRecordsNothing)
{
    Sender sender;
    KUVSignalSpy spy(&sender, &Sender::throwingChanged);
    ThrowingCopy failing;
    failing.armed = true;
    EXPECT_THROW(Q_EMIT sender.throwingChanged(1, failing), std::runtime_error);
    EXPECT_EQ(spy.count(), 0);
    Q_EMIT sender.throwingChanged(2, ThrowingCopy());
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.GetData().at(0).at(0).toInt(), 2);
    EXPECT_TRUE(spy.GetData().at(0).at(1).isValid());
}

TEST(KUVSignalSpyWait, EndsEarlyOnAnEmissionFromATimerSlot)
{
    Sender sender;
    KUVSignalSpy spy(&sender, SIGNAL(valuesChanged(int, QString)));
    QTimer::singleShot(0, &sender,
                       [&sender] { Q_EMIT sender.valuesChanged(1, QStringLiteral("x")); });
    expectEndsWellBeforeItsLimit([&] { return spy.wait(generousLimitMs); });
    EXPECT_EQ(spy.GetData().size(), 1);
}

TEST(KUVSignalSpyWait, EndsOnARealTimerTimeout)
{
    QTimer timer;
    timer.setSingleShot(true);
    KUVSignalSpy spy(&timer, SIGNAL(timeout()));
    ASSERT_TRUE(spy.isValid());
    timer.start(0);
    EXPECT_TRUE(spy.wait(generousLimitMs));
    EXPECT_EQ(spy.GetData(), QList<QList<QVariant>> {{}});
}

TEST(KUVSignalSpyWait, EndsOnAnEmissionFromAWorkerThread)
{
    Sender sender;
    KUVSignalSpy spy(&sender, SIGNAL(valuesChanged(int, QString)));
    WorkerDuringWait worker([&sender] { Q_EMIT sender.valuesChanged(5, QStringLiteral("w")); });
    EXPECT_TRUE(spy.wait(generousLimitMs));
    worker.join();
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.snapshot().at(0), (QList<QVariant> {5, QStringLiteral("w")}));
}

// A copy of the outer list, not the live one shared: a later emission could otherwise move
// entries out of a buffer the caller still reads.
TEST(KUVSignalSpyRecord, SnapshotSharesNothingWithTheLiveRecord)
{
    Sender sender;
    KUVSignalSpy spy(&sender, &Sender::valuesChanged);
    Q_EMIT sender.valuesChanged(1, QStringLiteral("a"));
    const QList<QList<QVariant>> snapshot = spy.snapshot();
    EXPECT_FALSE(snapshot.isSharedWith(spy.GetData()));
    Q_EMIT sender.valuesChanged(2, QStringLiteral("b"));
    EXPECT_EQ(snapshot.size(), 1);
    EXPECT_EQ(spy.count(), 2);
}

// Times are recorded on request only, from that moment on, also for emissions of other threads.
TEST(KUVSignalSpyRecord, RecordsWhenEachEmissionCameOnceAsked)
{
    using std::chrono::nanoseconds;
    Sender sender;
    KUVSignalSpy spy(&sender, &Sender::valuesChanged);
    Q_EMIT sender.valuesChanged(1, QString());
    spy.recordTimes();
    Q_EMIT sender.valuesChanged(2, QString());
    WorkerDuringWait worker([&sender] { Q_EMIT sender.valuesChanged(3, QString()); });
    ASSERT_TRUE(spy.waitForCount(3, generousLimitMs));
    EXPECT_TRUE(worker.join());
    const QList<nanoseconds> times = spy.times();
    ASSERT_EQ(times.size(), 3);
    EXPECT_EQ(times.at(0), nanoseconds(-1));
    EXPECT_GE(times.at(1), nanoseconds(0));
    EXPECT_GE(times.at(2), times.at(1));
    EXPECT_LT(times.at(2), std::chrono::seconds(generousLimitMs / 1000));
    spy.clear();
    EXPECT_TRUE(spy.times().isEmpty());
}

// A range of the record as failure messages list it, numbered by place; out-of-range bounds are
// clamped to the record.
TEST(KUVSignalSpyRecord, ListsARangeOfTheRecordAsFailureMessagesDo)
{
    Sender sender;
    KUVSignalSpy spy(&sender, &Sender::variantChanged);
    for (int i = 0; i < 20; ++i)
        Q_EMIT sender.variantChanged(i);
    const auto entry = [](int i) { return QStringLiteral("#%1 (QVariant(int, %1))").arg(i); };
    const struct
    {
        qsizetype first;
        qsizetype count;
        QString expected;
    } cases[] = {
        {15, 2, entry(15) + QLatin1String("; ") + entry(16)},
        {18, 10, entry(18) + QLatin1String("; ") + entry(19)},
        {-3, 1, entry(0)},
        {5, 0, QString()},
        {25, -1, QString()},
        {6, 4,
         QLatin1String("\n  ") + entry(6) + QLatin1String("\n  ") + entry(7) + QLatin1String("\n  ")
             + entry(8) + QLatin1String("\n  ") + entry(9)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(spy.listing(c.first, c.count), c.expected) << c.first << ", " << c.count;
    // Of more than thirteen: the first ten and the last three.
    const QString all = spy.listing();
    EXPECT_TRUE(all.startsWith(QLatin1String("\n  ") + entry(0))) << all.toStdString();
    EXPECT_TRUE(all.contains(entry(9) + QLatin1String("\n  ... 7 more ...\n  ") + entry(17)))
        << all.toStdString();
    EXPECT_TRUE(all.endsWith(entry(19))) << all.toStdString();
    EXPECT_EQ(spy.listing(1, 14).count(QLatin1Char('#')), 13);
    EXPECT_TRUE(spy.listing(1, 14).contains(QLatin1String("... 1 more ...\n  ") + entry(12)));
}

namespace {

struct LimitedWait
{
    const char *name;
    bool (*call)(KUVSignalSpy &spy, int ms);
    friend void PrintTo(const LimitedWait &w, std::ostream *os) { *os << w.name; }
};

bool plainWait(KUVSignalSpy &spy, int ms)
{
    return spy.wait(ms);
}

const LimitedWait limitedWaits[] = {
    {"Wait", plainWait},
    {"WaitChrono",
     [](KUVSignalSpy &spy, int ms) { return spy.wait(std::chrono::milliseconds(ms)); }},
    {"WaitForCount", [](KUVSignalSpy &spy, int ms) { return spy.waitForCount(1, ms); }},
};

class WithoutEmission : public ::testing::TestWithParam<LimitedWait>
{
};

} // namespace

// The time-limit timer is coarse and may fire up to 5% early; the wait then goes on for what
// remains. A few rounds, since one early firing is not certain in one.
TEST_P(WithoutEmission, AWaitRunsItsWholeLimitAndNeverLess)
{
    Sender sender;
    KUVSignalSpy spy(&sender, SIGNAL(nothingHappened()));
    for (const int limitMs : {100, 200, 300})
        expectRunsItsWholeLimit(limitMs, [&] { return GetParam().call(spy, limitMs); });
    EXPECT_TRUE(spy.GetData().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(EveryWait, WithoutEmission, ::testing::ValuesIn(limitedWaits), byName);

// Waits with the same limit one after another, and with idle spells longer than that limit in
// between: each runs its own whole limit, however the one before it ended.
TEST(KUVSignalSpyWait, WaitsWithTheSameLimitInARowEachRunTheirWholeLimit)
{
    Sender sender;
    KUVSignalSpy spy(&sender, SIGNAL(nothingHappened()));
    const auto idleFor = [](int ms) { QTestEventLoop::waitUntil([] { return false; }, ms); };
    const auto waitFor100 = [&spy] { return spy.wait(100); };

    QTimer::singleShot(0, &sender, &Sender::nothingHappened);
    ASSERT_TRUE(spy.wait(100));
    idleFor(30);
    expectRunsItsWholeLimit(100, waitFor100);
    expectRunsItsWholeLimit(100, waitFor100);
    idleFor(150); // the last limit passed while no wait ran
    expectRunsItsWholeLimit(100, waitFor100);
    expectRunsItsWholeLimit(50, [&spy] { return spy.wait(50); });
    EXPECT_EQ(spy.count(), 1);
}

namespace {

// Ways to end a wait with a wake-up still on its way, or spent on no running loop.
struct LeftoverWakeUp
{
    const char *name;
    void (*leave)(Sender &sender, KUVSignalSpy &spy);
    friend void PrintTo(const LeftoverWakeUp &l, std::ostream *os) { *os << l.name; }
};

const LeftoverWakeUp leftoverWakeUps[] = {
    // The second emission's wake-up is still queued when the first has ended the wait.
    {"TwoEmissionsFromAWorker",
     [](Sender &sender, KUVSignalSpy &spy) {
         WorkerDuringWait worker([&sender] {
             Q_EMIT sender.valuesChanged(1, QStringLiteral("a"));
             Q_EMIT sender.valuesChanged(2, QStringLiteral("b"));
         });
         expectEndsWellBeforeItsLimit([&spy] { return spy.wait(generousLimitMs); });
         worker.join();
     }},
    // The predicate's own emission wakes a loop that does not run.
    {"APredicateThatEmits",
     [](Sender &sender, KUVSignalSpy &spy) {
         Q_EMIT sender.valuesChanged(1, QStringLiteral("a"));
         const auto emitsOnTheFirst = [&sender](const QList<QVariant> &entry) {
             if (entry.at(0).toInt() == 1)
                 Q_EMIT sender.valuesChanged(2, QStringLiteral("b"));
             return entry.at(0).toInt() == 2;
         };
         expectEndsWellBeforeItsLimit(
             [&] { return spy.waitForMatch(emitsOnTheFirst, generousLimitMs); });
     }},
};

class AfterAWaitWithAWakeUpLeftOver : public ::testing::TestWithParam<LeftoverWakeUp>
{
};

} // namespace

// The leftover neither ends the next wait early nor keeps it from waking when its emission
// comes.
TEST_P(AfterAWaitWithAWakeUpLeftOver, TheNextWaitsEndAtTheirEmissionOrTheirLimit)
{
    Sender sender;
    KUVSignalSpy spy(&sender, &Sender::valuesChanged);
    GetParam().leave(sender, spy);
    QTimer::singleShot(50, &sender, [&sender] { Q_EMIT sender.valuesChanged(3, QString()); });
    expectEndsWellBeforeItsLimit([&spy] { return spy.wait(generousLimitMs); });
    expectRunsItsWholeLimit(100, [&spy] { return spy.wait(100); });
    EXPECT_EQ(spy.count(), 3);
}

INSTANTIATE_TEST_SUITE_P(Table, AfterAWaitWithAWakeUpLeftOver, ::testing::ValuesIn(leftoverWakeUps),
                         byName);

TEST(KUVSignalSpyWait, TwoEmissionsFromOneSlotAreBothRecordedAndLeaveNoWakeUpBehind)
{
    Sender sender;
    KUVSignalSpy spy(&sender, SIGNAL(nothingHappened()));
    QTimer::singleShot(0, &sender, [&sender] {
        Q_EMIT sender.nothingHappened();
        Q_EMIT sender.nothingHappened();
    });
    EXPECT_TRUE(spy.wait(generousLimitMs));
    EXPECT_EQ(spy.GetData().size(), 2);
    expectRunsItsWholeLimit(100, [&spy] { return spy.wait(100); });
}

TEST(KUVSignalSpyWait, AcceptsAChronoLimit)
{
    using namespace std::chrono_literals;
    Sender sender;
    KUVSignalSpy spy(&sender, &Sender::nothingHappened);
    expectRunsItsWholeLimit(50, [&] { return spy.wait(50ms); });
    QTimer::singleShot(0, &sender, &Sender::nothingHappened);
    EXPECT_TRUE(spy.wait(std::chrono::milliseconds(generousLimitMs)));
}
