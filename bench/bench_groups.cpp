// SPDX-License-Identifier: MIT
// Waiting for every one of N senders to emit once, one emission per pass of the event loop, the
// spies' waitForAll() beside what a test writes without it:
//   Groups/WaitForAll/<waiter>/<N>  the whole wait (manual time), from the first emission's
//                                   trigger to the return
//   Groups/LastStep/<waiter>/<N>    from the last needed emission to the return (manual time)
#include "Benchmarks.h"

#include "BenchSender.h"

#include <KUVSignalSpy.h>

#include <QtCore/QEventLoop>
#include <QtCore/QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

enum class Waiter { HandWritten, Spy };

// Emits the senders in turn, one a pass of the loop, and stamps the last emission.
class Emitter
{
public:
    explicit Emitter(std::vector<std::unique_ptr<BenchSender>> &senders)
        : senders(senders)
    { }
    void start()
    {
        next = 0;
        QTimer::singleShot(0, senders.front().get(), [this] { emitNext(); });
    }
    Clock::time_point lastEmission;

private:
    void emitNext()
    {
        const std::size_t i = next++;
        if (next < senders.size())
            QTimer::singleShot(0, senders.front().get(), [this] { emitNext(); });
        else
            lastEmission = Clock::now();
        Q_EMIT senders[i]->noParameters();
    }

    std::vector<std::unique_ptr<BenchSender>> &senders;
    std::size_t next = 0;
};

// The best a test writes by hand: a flag per sender, a count of those seen, and a loop that
// quits when the count is complete, all connected once.
class HandWrittenGroup
{
public:
    explicit HandWrittenGroup(std::vector<std::unique_ptr<BenchSender>> &senders)
        : seen(senders.size(), false)
    {
        for (std::size_t i = 0; i < senders.size(); ++i) {
            QObject::connect(senders[i].get(), &BenchSender::noParameters, &loop, [this, i] {
                if (!seen[i]) {
                    seen[i] = true;
                    if (++count == seen.size())
                        loop.quit();
                }
            });
        }
    }
    bool wait()
    {
        std::fill(seen.begin(), seen.end(), false);
        count = 0;
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        limit.start(5000);
        loop.exec();
        return count == seen.size();
    }

private:
    QEventLoop loop;
    std::vector<bool> seen;
    std::size_t count = 0;
};

void BM_Group(benchmark::State &state, Waiter waiter, int size, bool lastStep)
{
    std::vector<std::unique_ptr<BenchSender>> senders;
    for (int i = 0; i < size; ++i)
        senders.push_back(std::make_unique<BenchSender>());
    std::vector<std::unique_ptr<KUVSignalSpy>> spies;
    QList<KUVSignalSpy *> group;
    std::unique_ptr<HandWrittenGroup> hand;
    if (waiter == Waiter::Spy) {
        for (const auto &sender : senders) {
            spies.push_back(
                std::make_unique<KUVSignalSpy>(sender.get(), &BenchSender::noParameters));
            group.append(spies.back().get());
        }
    } else {
        hand = std::make_unique<HandWrittenGroup>(senders);
    }
    Emitter emitter(senders);
    for (auto _ : state) {
        for (const auto &spy : spies)
            spy->clear();
        emitter.start();
        const Clock::time_point started = Clock::now();
        const bool all
            = waiter == Waiter::Spy ? KUVSignalSpy::waitForAll(group, 5000) : hand->wait();
        const Clock::time_point ended = Clock::now();
        if (!all) {
            state.SkipWithError("not every sender was seen");
            break;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(ended - (lastStep ? emitter.lastEmission : started))
                .count());
    }
}

} // namespace

void registerGroupBenchmarks()
{
    for (const bool lastStep : {false, true}) {
        for (const Waiter waiter : {Waiter::HandWritten, Waiter::Spy}) {
            for (const int size : {10, 1000}) {
                const std::string name = std::string("Groups/")
                    + (lastStep ? "LastStep/" : "WaitForAll/")
                    + (waiter == Waiter::Spy ? "Spy/" : "HandWritten/") + std::to_string(size);
                benchmark::RegisterBenchmark(name.c_str(), BM_Group, waiter, size, lastStep)
                    ->UseManualTime()
                    ->Iterations(size == 10 ? 2000 : 50);
            }
        }
    }
}
