// SPDX-License-Identifier: MIT
// The event dispatcher's own costs, run once per dispatcher (see run-benchmarks.sh: Qt's with
// GLib, Qt's without, and the library's, chosen by KUV_BENCH_DISPATCHER=library):
//   Dispatcher/PostedEvents  time per posted event, 1000 posted then delivered by one loop
//   Dispatcher/TimerTicks    time per tick of a zero-interval timer, 1000 ticks in one loop
// and, on the library's dispatcher only:
//   Advance/<n>              advance() over n pending single-shot timers, one a millisecond
//                            (counter: ns per timer event)
#include "Benchmarks.h"

#include <KUVVirtualTime.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int batch = 1000;

// Counts the posted events it receives and ends the loop at the last.
class Receiver : public QObject
{
public:
    explicit Receiver(QEventLoop &loop)
        : loop(loop)
    { }
    int left = 0;

protected:
    bool event(QEvent *e) override
    {
        if (e->type() != QEvent::User)
            return QObject::event(e);
        if (--left == 0)
            loop.quit();
        return true;
    }

private:
    QEventLoop &loop;
};

void BM_PostedEvents(benchmark::State &state)
{
    QEventLoop loop;
    Receiver receiver(loop);
    for (auto _ : state) {
        receiver.left = batch;
        for (int i = 0; i < batch; ++i)
            QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
        loop.exec();
    }
    state.counters["events_per_iteration"] = batch;
}

void BM_TimerTicks(benchmark::State &state)
{
    QEventLoop loop;
    QTimer timer;
    int left = 0;
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        if (--left == 0) {
            timer.stop();
            loop.quit();
        }
    });
    for (auto _ : state) {
        left = batch;
        timer.start(0);
        loop.exec();
    }
    state.counters["events_per_iteration"] = batch;
}

void BM_Advance(benchmark::State &state)
{
    const int pending = int(state.range(0));
    KUVVirtualTime clock;
    if (!clock.isActive()) {
        state.SkipWithError("no library dispatcher");
        return;
    }
    QObject receiver;
    int fired = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::unique_ptr<QTimer>> timers;
        for (int i = 0; i < pending; ++i) {
            auto timer = std::make_unique<QTimer>();
            timer->setSingleShot(true);
            QObject::connect(timer.get(), &QTimer::timeout, &receiver, [&fired] { ++fired; });
            timer->start(std::chrono::milliseconds(i + 1));
            timers.push_back(std::move(timer));
        }
        state.ResumeTiming();
        clock.advance(std::chrono::milliseconds(pending));
        state.PauseTiming();
        timers.clear();
        state.ResumeTiming();
    }
    if (fired != pending * int(state.iterations()))
        state.SkipWithError("not every timer fired");
    state.counters["ns_per_timer_event"]
        = benchmark::Counter(double(state.iterations()) * pending,
                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

void registerDispatcherBenchmarks()
{
    benchmark::RegisterBenchmark("Dispatcher/PostedEvents", BM_PostedEvents);
    benchmark::RegisterBenchmark("Dispatcher/TimerTicks", BM_TimerTicks);
    if (KUVVirtualTime::hasDispatcher()) {
        for (const int pending : {10, 10000})
            benchmark::RegisterBenchmark("Advance", BM_Advance)->Arg(pending);
    }
}
