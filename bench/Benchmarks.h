// SPDX-License-Identifier: MIT
#ifndef BENCHMARKS_H
#define BENCHMARKS_H

// Each file registers its benchmarks with Google Benchmark and has one entry point that
// callgrind runs with a fixed count (see run-benchmarks.sh); such an entry point returns 0 when
// every round did what it should, 1 when one did not, 2 for unknown arguments.
void registerRecordingBenchmarks();
void registerWaitBenchmarks();
void registerLineBreakBenchmarks();

int runRecordingForCallgrind(const char *shape, const char *variant, int count);
int runWakeUpsForCallgrind(const char *where, const char *waiter, int count);

#endif // BENCHMARKS_H
