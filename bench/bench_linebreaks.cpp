// SPDX-License-Identifier: MIT
// ReplaceWhiteSpaceFromCarriageReturn() against the one-pass loop a test would write by hand:
//   LineBreaks/<implementation>/<characters>  text of three-character lines ("a\r\n")
//                                             (counter: ns per input character)
#include "Benchmarks.h"

#include <KUVUtUtility.h>

#include <QtCore/QString>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <climits>
#include <string>

namespace {

QString handWrittenReplace(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') {
            result.append(u'\n');
            ++i;
        } else {
            result.append(text.at(i));
        }
    }
    return result;
}

QString threeCharacterLines(qsizetype characters)
{
    const QString line = QStringLiteral("a\r\n");
    QString text;
    text.reserve(characters);
    while (text.size() + line.size() <= characters)
        text.append(line);
    return text;
}

// While it lives, freed memory stays with the process: glibc would otherwise map each large
// result afresh and give it back when freed, and the kernel's zeroing of those pages on first
// touch would be most of what a run at 64 M characters measures.
class KeepFreedMemory
{
public:
    KeepFreedMemory()
    {
        mallopt(M_MMAP_MAX, 0);
        mallopt(M_TRIM_THRESHOLD, INT_MAX);
    }
    ~KeepFreedMemory()
    {
        mallopt(M_TRIM_THRESHOLD, 128 * 1024);
        mallopt(M_MMAP_MAX, 65536);
        malloc_trim(0);
    }
    KeepFreedMemory(const KeepFreedMemory &) = delete;
    KeepFreedMemory &operator=(const KeepFreedMemory &) = delete;
};

void BM_LineBreaks(benchmark::State &state, bool library)
{
    const KeepFreedMemory keep;
    const QString text = threeCharacterLines(state.range(0));
    // Once untimed, so that the heap holds the pages of a result before the first timed run.
    benchmark::DoNotOptimize(KUVUtUtility::ReplaceWhiteSpaceFromCarriageReturn(text).constData());
    for (auto _ : state) {
        QString result = library ? KUVUtUtility::ReplaceWhiteSpaceFromCarriageReturn(text)
                                 : handWrittenReplace(text);
        benchmark::DoNotOptimize(result.constData());
    }
    state.counters["ns_per_character"] = benchmark::Counter(
        double(text.size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

} // namespace

void registerLineBreakBenchmarks()
{
    for (const bool library : {true, false}) {
        const std::string name = std::string("LineBreaks/") + (library ? "Library" : "HandWritten");
        benchmark::RegisterBenchmark(name.c_str(), BM_LineBreaks, library)
            ->Arg(qsizetype(1) << 20)
            ->Arg(qsizetype(64) << 20)
            ->Unit(benchmark::kMillisecond);
    }
}
