// SPDX-License-Identifier: MIT
#ifndef BENCHMARKS_H
#define BENCHMARKS_H

#include <cstddef>
#include <cstring>

// Each file registers its benchmarks with Google Benchmark and has one entry point that
// callgrind runs with a fixed count (see run-benchmarks.sh); such an entry point returns 0 when
// every round did what it should, 1 when one did not, 2 for unknown arguments. The reads have
// one for massif, which measures the peak of memory.
void registerRecordingBenchmarks();
void registerWaitBenchmarks();
void registerLineBreakBenchmarks();
void registerMessageBenchmarks();
void registerReadBenchmarks();
void registerHelperBenchmarks();
void registerGroupBenchmarks();
void registerRecorderBenchmarks();
void registerDispatcherBenchmarks();

int runRecordingForCallgrind(const char *shape, const char *variant, int count);
int runWakeUpsForCallgrind(const char *where, const char *waiter, int count);
int runValuesForMassif(const char *reader, int entries);

// The value of @p values whose name() is @p text, for the callgrind arguments.
template <typename Enum, std::size_t N>
bool parseName(const char *text, const Enum (&values)[N], const char *(*name)(Enum), Enum &out)
{
    for (Enum value : values) {
        if (std::strcmp(text, name(value)) == 0) {
            out = value;
            return true;
        }
    }
    return false;
}

#endif // BENCHMARKS_H
