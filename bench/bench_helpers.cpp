// SPDX-License-Identifier: MIT
// A passing GoogleTest helper beside the spy's own call, at two sizes of the record:
//   Helpers/<call>/<entries>  one passing round: an emission queued, then the call that waits
//                             for it (2000 rounds, so that the record keeps about its size)
#include "Benchmarks.h"

#include "BenchSender.h"

#include <KUVSignalSpy.h>
#include <KUVUtBaseTests/GTestHelpers.h>

#include <QtCore/QTimer>

#include <benchmark/benchmark.h>

#include <string>

namespace {

enum class Call { SpyWait, EmitsWithin, RecordsWithin };

const char *callName(Call call)
{
    static const char *const names[] = {"SpyWait", "EmitsWithin", "RecordsWithin"};
    return names[int(call)];
}

void BM_PassingRound(benchmark::State &state, Call call, int entries)
{
    constexpr int limitMs = 5000;
    BenchSender sender;
    KUVSignalSpy spy(&sender, &BenchSender::intString);
    const QString text = QStringLiteral("sample text");
    for (int i = 0; i < entries; ++i)
        Q_EMIT sender.intString(i, text);
    for (auto _ : state) {
        QTimer::singleShot(0, &sender, [&] { Q_EMIT sender.intString(0, text); });
        bool passed = false;
        switch (call) {
        case Call::SpyWait:
            passed = spy.wait(limitMs);
            break;
        case Call::EmitsWithin:
            passed = bool(KUVUtBaseTests::EmitsWithin(spy, limitMs));
            break;
        case Call::RecordsWithin:
            passed = bool(KUVUtBaseTests::RecordsWithin(spy, spy.count() + 1, limitMs));
            break;
        }
        if (!passed) {
            state.SkipWithError("the wait did not pass");
            break;
        }
    }
}

} // namespace

void registerHelperBenchmarks()
{
    for (const Call call : {Call::SpyWait, Call::EmitsWithin, Call::RecordsWithin}) {
        for (const int entries : {1000, 100000}) {
            const std::string name
                = std::string("Helpers/") + callName(call) + '/' + std::to_string(entries);
            benchmark::RegisterBenchmark(name.c_str(), BM_PassingRound, call, entries)
                ->Iterations(2000);
        }
    }
}
