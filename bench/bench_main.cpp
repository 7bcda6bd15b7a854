// SPDX-License-Identifier: MIT
// kuv_bench                                    Google Benchmark over all benchmarks
// kuv_bench --callgrind <shape> <variant> <n>  n emissions, counted by callgrind
// kuv_bench --callgrind WakeUpSameThread|WakeUpCrossThread <waiter> <n>  n wake-up rounds
// kuv_bench --massif Values HandWritten|Spy <n>  values<int>() of n entries, for massif
// KUV_BENCH_DISPATCHER=library kuv_bench ...      on the library's event dispatcher
#include "Benchmarks.h"

#include <KUVVirtualTime.h>

#include <QtCore/QCoreApplication>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int runForCallgrind(const char *first, const char *second, int count)
{
    const int result = std::strncmp(first, "WakeUp", 6) == 0
        ? runWakeUpsForCallgrind(first, second, count)
        : runRecordingForCallgrind(first, second, count);
    if (result == 2)
        std::fprintf(stderr, "kuv_bench: unknown arguments '%s %s'\n", first, second);
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    // The library's event dispatcher instead of Qt's, for the dispatcher's figures.
    if (const char *dispatcher = std::getenv("KUV_BENCH_DISPATCHER"); dispatcher
        && std::strcmp(dispatcher, "library") == 0 && !KUVVirtualTime::installDispatcher())
        return 2;
    QCoreApplication app(argc, argv);
    if (argc == 5 && std::strcmp(argv[1], "--callgrind") == 0)
        return runForCallgrind(argv[2], argv[3], std::atoi(argv[4]));
    if (argc == 5 && std::strcmp(argv[1], "--massif") == 0 && std::strcmp(argv[2], "Values") == 0) {
        const int result = runValuesForMassif(argv[3], std::atoi(argv[4]));
        if (result == 2)
            std::fprintf(stderr, "kuv_bench: unknown reader '%s'\n", argv[3]);
        return result;
    }
    registerRecordingBenchmarks();
    registerWaitBenchmarks();
    registerLineBreakBenchmarks();
    registerMessageBenchmarks();
    registerReadBenchmarks();
    registerGroupBenchmarks();
    registerRecorderBenchmarks();
    registerDispatcherBenchmarks();
#if defined(KUV_BENCH_HELPERS)
    registerHelperBenchmarks();
#endif
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
