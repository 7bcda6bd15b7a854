// SPDX-License-Identifier: MIT
// A passing GoogleTest helper beside the spy's own call, at two sizes of the record:
//   Helpers/<call>/<entries>  one passing round: an emission queued, then the call that waits
//                             for it (2000 rounds, so that the record keeps about its size)
//   Helpers/FailingText/<call>/1000000  a helper that fails at once, its text included
#include "Benchmarks.h"

#include "BenchSender.h"

#include <KUVSignalSpy.h>
#include <KUVUtBaseTests/GTestHelpers.h>

#include <QtCore/QTimer>

#include <benchmark/benchmark.h>

#include <cstring>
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
    emitIntStrings(sender, entries);
    const QString text = QStringLiteral("sample text");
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

// A failing helper at once (a limit of 0 ms) on a record of @p entries: what it costs to say so,
// the listing of the first ten and the last three entries included.
void BM_FailingText(benchmark::State &state, Call call, int entries)
{
    BenchSender sender;
    KUVSignalSpy spy(&sender, &BenchSender::intString);
    emitIntStrings(sender, entries);
    for (auto _ : state) {
        const ::testing::AssertionResult result = call == Call::EmitsWithin
            ? KUVUtBaseTests::EmitsWithin(spy, 0)
            : KUVUtBaseTests::RecordsWithin(spy, entries + 1, 0);
        if (result || std::strlen(result.message()) > 4000) {
            state.SkipWithError("the helper did not fail with a short text");
            break;
        }
        benchmark::DoNotOptimize(result.message());
    }
}

} // namespace

void registerHelperBenchmarks()
{
    for (const Call call : {Call::EmitsWithin, Call::RecordsWithin}) {
        const std::string name = std::string("Helpers/FailingText/") + callName(call) + "/1000000";
        benchmark::RegisterBenchmark(name.c_str(), BM_FailingText, call, 1000000);
    }
    for (const Call call : {Call::SpyWait, Call::EmitsWithin, Call::RecordsWithin}) {
        for (const int entries : {1000, 100000}) {
            const std::string name
                = std::string("Helpers/") + callName(call) + '/' + std::to_string(entries);
            benchmark::RegisterBenchmark(name.c_str(), BM_PassingRound, call, entries)
                ->Iterations(2000);
        }
    }
}
