// SPDX-License-Identifier: MIT
#include "TestSenders.h"
#include "TestSupport.h"

#include <KUVSignalSpy.h>
#include <KUVUtBaseTests/GTestHelpers.h>
#include <QTestEventLoop.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int generousLimitMs = 20000;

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
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_TRUE(spy.wait(generousLimitMs));
    EXPECT_LT(elapsed.elapsed(), generousLimitMs / 2);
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

// A wait that no emission ends: it returns false, and not before its limit.
void expectWaitRunsItsWholeLimit(KUVSignalSpy &spy, int limitMs,
                                 bool (*call)(KUVSignalSpy &, int) = plainWait)
{
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_FALSE(call(spy, limitMs));
    EXPECT_GE(elapsed.elapsed(), limitMs);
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
        expectWaitRunsItsWholeLimit(spy, limitMs, GetParam().call);
    EXPECT_TRUE(spy.GetData().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(EveryWait, WithoutEmission, ::testing::ValuesIn(limitedWaits),
                         [](const auto &info) { return info.param.name; });

// A wait leaves its time-limit timer running for the next wait with the same limit, so that
// timer fires at any point of the next wait, or while no wait runs.
TEST(KUVSignalSpyWait, AWaitAfterAnotherWithTheSameLimitStillRunsItsWholeLimit)
{
    Sender sender;
    KUVSignalSpy spy(&sender, SIGNAL(nothingHappened()));
    const auto idleFor = [](int ms) { QTestEventLoop::waitUntil([] { return false; }, ms); };

    QTimer::singleShot(0, &sender, &Sender::nothingHappened);
    ASSERT_TRUE(spy.wait(100));
    idleFor(30);
    expectWaitRunsItsWholeLimit(spy, 100);
    expectWaitRunsItsWholeLimit(spy, 100);
    idleFor(150); // the timer fires with no wait to end
    expectWaitRunsItsWholeLimit(spy, 100);
    expectWaitRunsItsWholeLimit(spy, 50);
    EXPECT_EQ(spy.count(), 1);
}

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
    expectWaitRunsItsWholeLimit(spy, 100);
}

// A worker emitting twice during one wait used to queue two wake-ups; the second one ended the
// next wait at once.
TEST(KUVSignalSpyWait, AWakeUpLeftFromAnEarlierWaitDoesNotEndTheNextOne)
{
    Sender sender;
    KUVSignalSpy spy(&sender, SIGNAL(valuesChanged(int, QString)));
    WorkerDuringWait worker([&sender] {
        Q_EMIT sender.valuesChanged(1, QStringLiteral("a"));
        Q_EMIT sender.valuesChanged(2, QStringLiteral("b"));
    });
    EXPECT_TRUE(spy.wait(generousLimitMs));
    worker.join();
    expectWaitRunsItsWholeLimit(spy, 100);
    EXPECT_EQ(spy.count(), 2);
}

// Four threads emit at once while this thread waits again and again: every emission is
// recorded intact, and a wait never returns false before its limit has passed.
TEST(KUVSignalSpyStress, FourThreadsEmittingWhileTheTestWaits)
{
    constexpr int threadCount = 4;
    constexpr int emissionsPerThread = 25000;
    constexpr int total = threadCount * emissionsPerThread;
    constexpr int waitLimitMs = 2000;

    Sender sender;
    KUVSignalSpy spy(&sender, SIGNAL(valuesChanged(int, QString)));
    std::atomic<bool> go {false};
    std::vector<std::thread> emitters;
    for (int t = 0; t < threadCount; ++t) {
        emitters.emplace_back([&sender, &go, t] {
            while (!go.load())
                std::this_thread::yield();
            const QString name = QString::number(t);
            for (int i = 0; i < emissionsPerThread; ++i)
                Q_EMIT sender.valuesChanged(t * emissionsPerThread + i, name);
        });
    }
    go = true;
    int earlyFalse = 0;
    while (spy.count() < total) {
        QElapsedTimer elapsed;
        elapsed.start();
        if (!spy.wait(waitLimitMs) && elapsed.elapsed() < waitLimitMs)
            ++earlyFalse;
    }
    for (std::thread &emitter : emitters)
        emitter.join();

    EXPECT_EQ(earlyFalse, 0);
    const QList<QList<QVariant>> record = spy.snapshot();
    ASSERT_EQ(record.size(), total);
    std::vector<int> nextPerThread(threadCount, 0);
    for (const QList<QVariant> &entry : record) {
        ASSERT_EQ(entry.size(), 2);
        const int value = entry.at(0).toInt();
        const int t = value / emissionsPerThread;
        ASSERT_EQ(entry.at(1).toString(), QString::number(t));
        ASSERT_EQ(value % emissionsPerThread, nextPerThread[t]++) << "thread " << t;
    }
}

TEST(KUVSignalSpyWait, AcceptsAChronoLimit)
{
    using namespace std::chrono_literals;
    Sender sender;
    KUVSignalSpy spy(&sender, &Sender::nothingHappened);
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_FALSE(spy.wait(50ms));
    EXPECT_GE(elapsed.elapsed(), 50);
    QTimer::singleShot(0, &sender, &Sender::nothingHappened);
    EXPECT_TRUE(spy.wait(std::chrono::milliseconds(generousLimitMs)));
}

TEST(KUVSignalSpyWaitForCount, CountsEmissionsRecordedBeforeTheCall)
{
    Sender sender;
    KUVSignalSpy spy(&sender, &Sender::nothingHappened);
    Q_EMIT sender.nothingHappened();
    Q_EMIT sender.nothingHappened();
    bool eventLoopRan = false;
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
    WorkerDuringWait worker([&sender] {
        for (int i = 1; i <= 3; ++i)
            Q_EMIT sender.valuesChanged(i, QString());
    });
    EXPECT_TRUE(spy.waitForCount(4, generousLimitMs));
    worker.join();
    EXPECT_EQ(spy.count(), 4);
}

TEST(KUVSignalSpyWaitForCount, ReturnsFalseWhenTheLimitPassesFirst)
{
    Sender sender;
    KUVSignalSpy spy(&sender, &Sender::nothingHappened);
    QTimer::singleShot(0, &sender, &Sender::nothingHappened);
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_FALSE(spy.waitForCount(2, 100));
    EXPECT_GE(elapsed.elapsed(), 100);
    EXPECT_EQ(spy.count(), 1);
}

// count() and snapshot() may be polled while other threads append. The emitters pause half-way
// until a poll has seen their first halves, so that polls meet a record that is still growing
// however the threads are scheduled (valgrind runs them one at a time).
TEST(KUVSignalSpyStress, CountAndSnapshotPolledWhileFourThreadsEmit)
{
    constexpr int threadCount = 4;
    constexpr int half = 2500;
    constexpr int total = threadCount * 2 * half;
    Sender sender;
    KUVSignalSpy spy(&sender, &Sender::valuesChanged);
    std::atomic<int> halvesDone {0};
    std::atomic<bool> halfSeen {false};
    std::vector<std::thread> emitters;
    for (int t = 0; t < threadCount; ++t) {
        emitters.emplace_back([&, t] {
            for (int i = 0; i < 2 * half; ++i) {
                if (i == half) {
                    ++halvesDone;
                    while (!halfSeen.load())
                        std::this_thread::yield();
                }
                Q_EMIT sender.valuesChanged(i, QString::number(t));
            }
        });
    }
    qsizetype lastCount = 0;
    bool consistent = true;
    while (consistent && lastCount < total) {
        const bool allAtHalf = halvesDone.load() == threadCount;
        const qsizetype countNow = spy.count();
        const QList<QList<QVariant>> copy = spy.snapshot();
        consistent = countNow >= lastCount && copy.size() >= countNow;
        for (qsizetype i = lastCount; consistent && i < copy.size(); ++i)
            consistent = copy.at(i).size() == 2;
        lastCount = copy.size();
        if (allAtHalf && !halfSeen.load()) {
            EXPECT_EQ(countNow, total / 2); // the record mid-way, still to grow
            halfSeen = true;
        }
        // A poll copies the record under the spy's lock; leave the emitters room between two.
        std::this_thread::yield();
    }
    halfSeen = true; // lets the emitters finish should a check have failed early
    for (std::thread &emitter : emitters)
        emitter.join();
    EXPECT_TRUE(consistent);
    EXPECT_EQ(spy.count(), total);
}

// Spies attached while another thread already emits: an emission that meets a spy still being
// set up is left out, never recorded half-built (the types of its values not yet known). Each
// round has a sender of its own, which the emitter leaves for the next one once the round's spy
// has recorded; then that spy receives nothing more and is checked and destroyed, so that the
// records stay small however the threads are scheduled.
TEST(KUVSignalSpyStress, AttachingWhileAnotherThreadEmits)
{
    constexpr int rounds = 1000;
    std::vector<std::unique_ptr<Sender>> senders;
    for (int i = 0; i < rounds; ++i)
        senders.push_back(std::make_unique<Sender>());
    std::atomic<int> current {0}; // the round the emitter is asked to emit for
    std::atomic<int> attached {-1}; // the last round whose spy is constructed
    std::mutex mutex;
    std::condition_variable roundLeft;
    int emitting = 0; // the round the emitter emits for, or rounds once it is done; under mutex
    std::thread emitter([&] {
        // Emissions after the round's spy is constructed are capped, and the emitter yields
        // now and then, for schedulers (valgrind's) that let one thread run long while the
        // other waits.
        constexpr int capPerRound = 1000;
        const QString text = QStringLiteral("four");
        int emittedToTheSpy = 0;
        for (int round = 0, step = 1; round < rounds; ++step) {
            if (attached.load() != round || emittedToTheSpy++ < capPerRound)
                Q_EMIT senders[round]->fourValues(round, 0.5, text, true);
            if (step % 128 == 0)
                std::this_thread::yield();
            if (current.load() != round) {
                const std::lock_guard<std::mutex> lock(mutex);
                emitting = round = current.load();
                emittedToTheSpy = 0;
                roundLeft.notify_one();
            }
        }
    });
    // Returns once the emitter emits for round @p next (or has stopped, for next == rounds).
    const auto moveEmitterTo = [&](int next) {
        current.store(next);
        std::unique_lock<std::mutex> lock(mutex);
        roundLeft.wait(lock, [&] { return emitting >= next; });
    };
    std::string broken;
    for (int round = 0; round < rounds && broken.empty(); ++round) {
        KUVSignalSpy spy(senders[round].get(), &Sender::fourValues);
        attached.store(round);
        const bool recorded = spy.waitForCount(1, generousLimitMs);
        // Before the spy goes: it must not be destroyed while the emitter can reach it.
        moveEmitterTo(recorded ? round + 1 : rounds);
        if (!recorded)
            broken = "nothing recorded in round " + std::to_string(round);
        for (const QList<QVariant> &entry : spy.snapshot()) {
            if (entry.size() != 4 || entry.at(2) != QVariant(QStringLiteral("four"))) {
                broken = "round " + std::to_string(round) + ": " + ::testing::PrintToString(entry);
                break;
            }
        }
    }
    moveEmitterTo(rounds);
    emitter.join();
    EXPECT_EQ(broken, "");
}

// A wait ended by an emission from a worker, at the edge of a short limit, and the spy
// destroyed as soon as the wait has returned true: the emitting thread, which may still be
// handing its wake-up over, must not touch the destroyed spy (ASan and TSan watch this). When
// the wait returns false, the emission may still be to come, so the worker is joined first.
TEST(KUVSignalSpyStress, SpyDestroyedRightAfterAWaitThatAnEmissionEnded)
{
    constexpr int rounds = 300;
    Sender sender;
    int woken = 0;
    for (int round = 0; round < rounds; ++round) {
        auto spy = std::make_unique<KUVSignalSpy>(&sender, &Sender::nothingHappened);
        std::atomic<bool> go {false};
        std::thread worker([&] {
            while (!go.load())
                std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::microseconds(500 + 10 * (round % 100)));
            Q_EMIT sender.nothingHappened();
        });
        QTimer::singleShot(0, &sender, [&go] { go = true; });
        if (spy->wait(1)) {
            ++woken;
            spy.reset();
            worker.join();
        } else {
            worker.join();
            spy.reset();
        }
    }
    // How the rounds split depends on the machine's load; the sanitizers judge the test.
    RecordProperty("rounds_ended_by_the_emission", woken);
}
