// SPDX-License-Identifier: MIT
// A wait for a sequence of ten steps, by what the record held before it and what arrives:
//   Sequence/<before>/<arriving>  <before> entries recorded before `from`, then <arriving>
//                                 emissions during the wait (from one slot), of which the last
//                                 ten are the steps; the whole wait (manual time)
#include "Benchmarks.h"

#include "BenchSender.h"

#include <KUVSignalRecorder.h>

#include <QtCore/QTimer>

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace {

void BM_Sequence(benchmark::State &state, int before, int arriving)
{
    constexpr int steps = 10;
    BenchSender sender;
    KUVSignalRecorder recorder;
    recorder.add(&sender, &BenchSender::intString);
    recorder.add(&sender, &BenchSender::noParameters);
    QList<KUVSignalRecorder::Step> sequence;
    for (int i = 1; i <= steps; ++i)
        sequence.append({&sender, &BenchSender::intString,
                         [i](int number, const QString &) { return number == i; }});
    const QString text = QStringLiteral("sample text");
    for (auto _ : state) {
        state.PauseTiming();
        recorder.clear();
        emitIntStrings(sender, before);
        state.ResumeTiming();
        QTimer::singleShot(0, &sender, [&] {
            for (int i = 0; i < arriving - steps; ++i)
                Q_EMIT sender.noParameters();
            for (int i = 1; i <= steps; ++i)
                Q_EMIT sender.intString(i, text);
        });
        const auto started = std::chrono::steady_clock::now();
        const bool complete = recorder.waitForSequence(sequence, 5000, KUVSignalRecorder::InOrder,
                                                       recorder.count());
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        if (!complete) {
            state.SkipWithError("the sequence did not complete");
            break;
        }
    }
}

} // namespace

void registerRecorderBenchmarks()
{
    for (const int before : {1000, 100000}) {
        for (const int arriving : {100, 10000}) {
            const std::string name
                = "Sequence/" + std::to_string(before) + '/' + std::to_string(arriving);
            benchmark::RegisterBenchmark(name.c_str(), BM_Sequence, before, arriving)
                ->UseManualTime()
                ->Iterations(20);
        }
    }
}
