// SPDX-License-Identifier: MIT
// Waiting for a signal without parameters, the spy beside what a test writes without it:
//   WakeUp/SameThread/<waiter>   from a 0 ms single-shot trigger to the waiting thread running
//                                again; each waiter runs in a thread of its own, so that the
//                                timers one of them leaves behind do not burden the others
//   WakeUp/CrossThread/<waiter>  latency (manual time) from the emission in a worker thread to
//                                the waiting thread running again
//   TimeLimit/Spy                wait(100) without emission (counters: measured / requested)
#include "Benchmarks.h"

#include "BenchSender.h"

#include <KUVSignalSpy.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QThread>
#include <QtCore/QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

// Callgrind counts inside these only (--toggle-collect=...): the waiting thread's rounds, and
// what the emitting thread does to end one wait.
extern "C" int kuv_measured_wakeups(void *side, int count);
extern "C" void kuv_measured_emitter(BenchSender *sender, QEventLoop *loop);

namespace {

constexpr int waitLimitMs = 5000;

enum class Waiter { PlainLoop, CommonForm, HandWritten, QueuedQuit, Spy };

const char *waiterName(Waiter waiter)
{
    static const char *const names[]
        = {"PlainLoop", "CommonForm", "HandWritten", "QueuedQuit", "Spy"};
    return names[int(waiter)];
}

constexpr Waiter sameThreadWaiters[]
    = {Waiter::PlainLoop, Waiter::CommonForm, Waiter::HandWritten, Waiter::Spy};
constexpr Waiter crossThreadWaiters[] = {Waiter::QueuedQuit, Waiter::HandWritten, Waiter::Spy};

// The best wait a test can write by hand: one loop and one single-shot timer, connected once
// and re-used for every wait. Across threads the signal reaches the loop as a queued quit.
class HandWrittenWait
{
public:
    explicit HandWrittenWait(BenchSender &sender)
    {
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        QObject::connect(&sender, &BenchSender::noParameters, &loop, &QEventLoop::quit);
    }
    bool wait(int ms)
    {
        timer.start(ms);
        loop.exec();
        const bool woken = timer.isActive();
        timer.stop();
        return woken;
    }
    QEventLoop &eventLoop() { return loop; }

private:
    QEventLoop loop;
    QTimer timer;
};

// The form most tests write: a fresh loop, a single-shot time limit and a connection per wait.
// The time limit outlives the wait: its timer stays registered until it fires.
bool commonFormWait(BenchSender &sender, const std::function<void()> &trigger)
{
    QEventLoop loop;
    QTimer::singleShot(waitLimitMs, &loop, &QEventLoop::quit);
    QObject::connect(&sender, &BenchSender::noParameters, &loop, &QEventLoop::quit);
    trigger();
    loop.exec();
    return true;
}

std::atomic<qint64> emittedAtNs {0};

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// When the worker emitted, for the cross-thread latency.
void stampEmission()
{
    emittedAtNs.store(nowNs());
}

// One waiting thread's state: the sender and the waiter under test, made in that thread.
class WaitingSide
{
public:
    // Only the waiter under test is connected: the others must not add to its emissions.
    explicit WaitingSide(Waiter waiter)
        : waiter(waiter)
    {
        if (waiter == Waiter::HandWritten || waiter == Waiter::QueuedQuit)
            handWritten = std::make_unique<HandWrittenWait>(sender);
        if (waiter == Waiter::Spy)
            spy = std::make_unique<KUVSignalSpy>(&sender, &BenchSender::noParameters);
    }

    // One same-thread round: a 0 ms single-shot emits (or, for the plain loop, quits).
    bool sameThreadRound()
    {
        const auto emitLater
            = [this] { QTimer::singleShot(0, &sender, &BenchSender::noParameters); };
        switch (waiter) {
        case Waiter::PlainLoop: {
            QEventLoop loop;
            QTimer::singleShot(0, &loop, &QEventLoop::quit);
            loop.exec();
            return true;
        }
        case Waiter::CommonForm:
            return commonFormWait(sender, emitLater);
        case Waiter::HandWritten:
            emitLater();
            return handWritten->wait(waitLimitMs);
        case Waiter::QueuedQuit:
            break;
        case Waiter::Spy:
            emitLater();
            return spy->wait(waitLimitMs);
        }
        return false;
    }

    // One cross-thread round: @p post hands the worker its job, which ends the wait.
    bool crossThreadRound(const std::function<void(std::function<void()>)> &post)
    {
        switch (waiter) {
        case Waiter::QueuedQuit: {
            QEventLoop &loop = handWritten->eventLoop();
            post([&loop] {
                stampEmission();
                kuv_measured_emitter(nullptr, &loop);
            });
            loop.exec();
            return true;
        }
        case Waiter::HandWritten:
            post([this] {
                stampEmission();
                kuv_measured_emitter(&sender, nullptr);
            });
            return handWritten->wait(waitLimitMs);
        case Waiter::Spy: {
            // The worker may emit before the wait begins: wait for a count, not for "the next".
            const int expected = int(spy->count()) + 1;
            post([this] {
                stampEmission();
                kuv_measured_emitter(&sender, nullptr);
            });
            return spy->waitForCount(expected, waitLimitMs);
        }
        case Waiter::PlainLoop:
        case Waiter::CommonForm:
            break;
        }
        return false;
    }

private:
    Waiter waiter;
    BenchSender sender;
    std::unique_ptr<HandWrittenWait> handWritten;
    std::unique_ptr<KUVSignalSpy> spy;
};

// A worker thread with its own event loop; each round the waiting thread posts it one job.
class Worker
{
public:
    Worker()
    {
        context.moveToThread(&thread);
        thread.start();
    }
    ~Worker()
    {
        thread.quit();
        thread.wait();
    }
    void post(std::function<void()> job)
    {
        QMetaObject::invokeMethod(&context, std::move(job), Qt::QueuedConnection);
    }

private:
    QThread thread;
    QObject context;
};

// Runs @p job in a new thread (with an event dispatcher of its own) and waits for it to end.
void runInOwnThread(std::function<void()> job)
{
    const std::unique_ptr<QThread> thread(QThread::create(std::move(job)));
    thread->start();
    thread->wait();
}

void BM_WakeUpSameThread(benchmark::State &state, Waiter waiter)
{
    runInOwnThread([&state, waiter] {
        WaitingSide side(waiter);
        for (auto _ : state) {
            if (!side.sameThreadRound()) {
                state.SkipWithError("the wait timed out");
                break;
            }
        }
    });
}

// The latency's median is reported beside the mean (the manual time): a round in which the
// scheduler runs something else first costs many times a usual one, and such rounds come
// unevenly.
void BM_WakeUpCrossThread(benchmark::State &state, Waiter waiter)
{
    std::vector<double> latenciesNs;
    runInOwnThread([&state, &latenciesNs, waiter] {
        WaitingSide side(waiter);
        Worker worker;
        const auto post = [&worker](std::function<void()> job) { worker.post(std::move(job)); };
        for (auto _ : state) {
            if (!side.crossThreadRound(post)) {
                state.SkipWithError("the wait timed out");
                break;
            }
            const double latencyNs = double(nowNs() - emittedAtNs.load());
            latenciesNs.push_back(latencyNs);
            state.SetIterationTime(latencyNs / 1e9);
        }
    });
    if (latenciesNs.empty())
        return;
    const auto middle = latenciesNs.begin() + qsizetype(latenciesNs.size() / 2);
    std::nth_element(latenciesNs.begin(), middle, latenciesNs.end());
    state.counters["median_latency_ns"] = *middle;
}

void BM_TimeLimit(benchmark::State &state)
{
    constexpr int limitMs = 100;
    BenchSender sender;
    KUVSignalSpy spy(&sender, &BenchSender::noParameters);
    qint64 totalNs = 0;
    qint64 shortestNs = std::numeric_limits<qint64>::max();
    for (auto _ : state) {
        QElapsedTimer elapsed;
        elapsed.start();
        benchmark::DoNotOptimize(spy.wait(limitMs));
        const qint64 ns = elapsed.nsecsElapsed();
        totalNs += ns;
        shortestNs = std::min(shortestNs, ns);
    }
    state.counters["ratio_to_limit"]
        = double(totalNs) / double(state.iterations()) / (limitMs * 1e6);
    state.counters["shortest_ratio_to_limit"] = double(shortestNs) / (limitMs * 1e6);
}

} // namespace

extern "C" __attribute__((noinline)) int kuv_measured_wakeups(void *side, int count)
{
    int woken = 0;
    for (int i = 0; i < count; ++i)
        woken += static_cast<WaitingSide *>(side)->sameThreadRound() ? 1 : 0;
    return woken;
}

extern "C" __attribute__((noinline)) void kuv_measured_emitter(BenchSender *sender,
                                                               QEventLoop *loop)
{
    if (sender)
        Q_EMIT sender->noParameters();
    else
        QMetaObject::invokeMethod(loop, &QEventLoop::quit, Qt::QueuedConnection);
}

void registerWaitBenchmarks()
{
    for (Waiter waiter : sameThreadWaiters)
        benchmark::RegisterBenchmark(
            (std::string("WakeUp/SameThread/") + waiterName(waiter)).c_str(), BM_WakeUpSameThread,
            waiter);
    for (Waiter waiter : crossThreadWaiters)
        benchmark::RegisterBenchmark(
            (std::string("WakeUp/CrossThread/") + waiterName(waiter)).c_str(), BM_WakeUpCrossThread,
            waiter)
            ->UseManualTime();
    benchmark::RegisterBenchmark("TimeLimit/Spy", BM_TimeLimit)->Iterations(10);
}

int runWakeUpsForCallgrind(const char *where, const char *waiterText, int count)
{
    const bool sameThread = std::strcmp(where, "WakeUpSameThread") == 0;
    Waiter waiter;
    const bool known = sameThread ? parseName(waiterText, sameThreadWaiters, waiterName, waiter)
                                  : parseName(waiterText, crossThreadWaiters, waiterName, waiter);
    if (!known)
        return 2;
    int woken = 0;
    runInOwnThread([&] {
        WaitingSide side(waiter);
        if (sameThread) {
            woken = kuv_measured_wakeups(&side, count);
            return;
        }
        Worker worker;
        const auto post = [&worker](std::function<void()> job) { worker.post(std::move(job)); };
        for (int i = 0; i < count; ++i)
            woken += side.crossThreadRound(post) ? 1 : 0;
    });
    return woken == count ? 0 : 1;
}
