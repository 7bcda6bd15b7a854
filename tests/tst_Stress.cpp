// SPDX-License-Identifier: MIT
// Many threads at once, and many rounds: what a scheduler may interleave in any order. Every
// successful wait here is bounded in time too, since a lost cross-thread wake-up still ends a
// wait at its limit, with the awaited emission recorded long before.
#include "TestSenders.h"
#include "TestSupport.h"

#include <KUVMessageCapture.h>
#include <KUVSignalSpy.h>
#include <QTestEventLoop.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QRegularExpression>
#include <QtCore/QThread>
#include <QtCore/QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// How many QThreads one test may start one after another. Qt 6.11 joins its threads with
// pthread_clockjoin_np(), which ThreadSanitizer does not intercept: a new thread that gets a
// joined one's address (glibc re-uses them at once) then stops the program with an internal
// check of ThreadSanitizer's. Under it, one thread a test; LeakSanitizer and valgrind still run
// every round.
#if defined(__SANITIZE_THREAD__)
#define KUV_TESTS_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KUV_TESTS_UNDER_TSAN 1
#endif
#endif
#if defined(KUV_TESTS_UNDER_TSAN) && QT_VERSION >= QT_VERSION_CHECK(6, 11, 0)
constexpr int qThreadsInARow = 1;
#else
constexpr int qThreadsInARow = 300;
#endif

} // namespace

// Four threads emit at once while this thread waits again and again: every emission is
// recorded intact, and a wait never returns false before its limit has passed.
TEST(KUVSignalSpyStress, FourThreadsEmittingWhileTheTestWaits)
{
    constexpr int threadCount = 4;
    constexpr int emissionsPerThread = 25000;
    constexpr int total = threadCount * emissionsPerThread;
    constexpr int waitLimitMs = generousLimitMs;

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
    qint64 longestTrueMs = 0;
    // For the next emission, counted: a wait() begun just after the last one would run its
    // whole limit.
    while (spy.count() < total) {
        QElapsedTimer elapsed;
        elapsed.start();
        const bool woken = spy.waitForCount(int(spy.count()) + 1, waitLimitMs);
        if (!woken && elapsed.elapsed() < waitLimitMs)
            ++earlyFalse;
        if (woken)
            longestTrueMs = std::max(longestTrueMs, elapsed.elapsed());
    }
    for (std::thread &emitter : emitters)
        emitter.join();

    EXPECT_EQ(earlyFalse, 0);
    // Woken by the emitters, not found at the limit.
    EXPECT_LT(longestTrueMs, waitLimitMs / 2);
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
    qint64 longestMs = 0;
    for (int round = 0; round < rounds && broken.empty(); ++round) {
        KUVSignalSpy spy(senders[round].get(), &Sender::fourValues);
        attached.store(round);
        QElapsedTimer elapsed;
        elapsed.start();
        const bool recorded = spy.waitForCount(1, generousLimitMs);
        longestMs = std::max(longestMs, elapsed.elapsed());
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
    EXPECT_LT(longestMs, generousLimitMs / 2); // woken by the emitter, not at the limit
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
        // Shared with the single-shot call, which may run in a later round's wait.
        const auto go = std::make_shared<std::atomic<bool>>(false);
        std::thread worker([&sender, go, round] {
            while (!go->load())
                std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::microseconds(500 + 10 * (round % 100)));
            Q_EMIT sender.nothingHappened();
        });
        QTimer::singleShot(0, &sender, [go] { *go = true; });
        if (spy->wait(1)) {
            ++woken;
            spy.reset();
            worker.join();
        } else {
            // On a slow machine (valgrind) the limit may pass before the wait's loop runs the
            // call that lets the worker go: the worker must not wait for it.
            *go = true;
            worker.join();
            spy.reset();
        }
    }
    // How the rounds split depends on the machine's load; the sanitizers judge the test.
    RecordProperty("rounds_ended_by_the_emission", woken);
}

TEST(KUVMessageCaptureStress, FourThreadsLoggingAtOnceLoseNothing)
{
    constexpr int threadCount = 4;
    constexpr int perThread = 2000;
    KUVMessageCapture capture(KUVMessageCapture::TakeAll);
    std::vector<std::thread> loggers;
    for (int t = 0; t < threadCount; ++t) {
        loggers.emplace_back([t] {
            for (int i = 0; i < perThread; ++i)
                qWarning("thread %d message %d", t, i);
        });
    }
    for (std::thread &logger : loggers)
        logger.join();
    const QStringList texts = capture.texts();
    ASSERT_EQ(texts.size(), threadCount * perThread);
    std::vector<int> next(threadCount, 0);
    for (const QString &text : texts) {
        const QStringList words = text.split(QLatin1Char(' '));
        const int t = words.at(1).toInt();
        ASSERT_EQ(words.at(3).toInt(), next[t]++) << "thread " << t;
    }
}

// Every reading call of the capture while another thread logs: each hands out a copy of its
// own, which the caller may iterate and change (ThreadSanitizer watches this).
TEST(KUVMessageCaptureStress, ReadingCallsWhileAnotherThreadLogs)
{
    constexpr int messageCount = 20000;
    KUVMessageCapture capture(KUVMessageCapture::TakeAll);
    std::atomic<bool> done {false};
    std::thread logger([&done] {
        for (int i = 0; i < messageCount; ++i)
            qWarning("message %d", i);
        done = true;
    });
    const QRegularExpression last(QStringLiteral("^message %1$").arg(messageCount - 1));
    bool found = false;
    while (!done.load() || !found) {
        std::this_thread::yield(); // under valgrind, whose threads take turns, the logger too
        QList<KUVMessageCapture::Message> messages = capture.messages();
        for (KUVMessageCapture::Message &message : messages) // non-const: may detach
            message.text.append(QLatin1Char('.'));
        const QStringList texts = capture.texts();
        const qsizetype counted = capture.count(QtWarningMsg);
        found = capture.contains(last);
        ASSERT_LE(messages.size(), texts.size());
        ASSERT_LE(texts.size(), counted);
    }
    logger.join();
    EXPECT_EQ(capture.count(QtWarningMsg), messageCount);
}

// What is met is counted as the messages come: unmetExpectations() reads it while another
// thread logs (the expectation's count changes under the capture's lock).
TEST(KUVMessageCaptureStress, UnmetExpectationsWhileAnotherThreadLogs)
{
    constexpr int messageCount = 500;
    KUVMessageCapture capture;
    capture.expect(QtWarningMsg, QStringLiteral("tick"), messageCount);
    std::atomic<bool> done {false};
    std::thread logger([&done] {
        for (int i = 0; i < messageCount; ++i)
            qWarning("tick");
        done = true;
    });
    while (!done.load()) {
        ASSERT_LE(capture.unmetExpectations().size(), 1);
        std::this_thread::yield(); // under valgrind, whose threads take turns, the logger too
    }
    logger.join();
    EXPECT_TRUE(capture.unmetExpectations().isEmpty());
}

// A spy made and waited in a thread of its own, and destroyed from a slot on that thread's
// finished(): nothing the wait used may be left behind (LeakSanitizer watches this).
TEST(KUVSignalSpyStress, SpyDestroyedWhenItsThreadFinishes)
{
    constexpr int rounds = qThreadsInARow;
    Sender sender;
    int woken = 0;
    for (int round = 0; round < rounds; ++round) {
        KUVSignalSpy *spy = nullptr;
        // Atomic: ThreadSanitizer cannot see the hand-over in QThread::wait().
        std::atomic<bool> recorded {false};
        std::unique_ptr<QThread> thread(QThread::create([&] {
            spy = new KUVSignalSpy(&sender, &Sender::nothingHappened);
            QTimer::singleShot(0, spy, [&sender] { Q_EMIT sender.nothingHappened(); });
            recorded = spy->wait(generousLimitMs);
        }));
        // The slot's store and the load after wait() show ThreadSanitizer that the slot has
        // run before this thread frees it with the connection.
        std::atomic<bool> deleted {false};
        QObject::connect(
            thread.get(), &QThread::finished, thread.get(),
            [&spy, &deleted] {
                delete spy;
                deleted.store(true, std::memory_order_release);
            },
            Qt::DirectConnection);
        thread->start();
        ASSERT_TRUE(thread->wait(generousLimitMs));
        EXPECT_TRUE(deleted.load(std::memory_order_acquire));
        woken += recorded.load() ? 1 : 0;
    }
    EXPECT_EQ(woken, rounds);
}

// clear() while four threads emit: each emission is kept whole or dropped whole with the rest,
// and the record stays consistent (ThreadSanitizer watches this).
TEST(KUVSignalSpyStress, ClearWhileFourThreadsEmit)
{
    constexpr int threadCount = 4;
    constexpr int perThread = 5000;
    Sender sender;
    KUVSignalSpy spy(&sender, &Sender::valuesChanged);
    std::atomic<int> running {threadCount};
    std::vector<std::thread> emitters;
    for (int t = 0; t < threadCount; ++t) {
        emitters.emplace_back([&sender, &running, t] {
            for (int i = 0; i < perThread; ++i)
                Q_EMIT sender.valuesChanged(i, QString::number(t));
            --running;
        });
    }
    int clears = 0;
    while (running.load() > 0) {
        spy.clear();
        ++clears;
        for (const QList<QVariant> &entry : spy.snapshot())
            ASSERT_EQ(entry.size(), 2);
        std::this_thread::yield();
    }
    for (std::thread &emitter : emitters)
        emitter.join();
    EXPECT_LE(spy.count(), threadCount * perThread);
    spy.clear();
    EXPECT_EQ(spy.count(), 0);
    RecordProperty("clears", clears);
}
