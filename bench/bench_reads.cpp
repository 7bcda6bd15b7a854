// SPDX-License-Identifier: MIT
// What reading recorded values back costs, beside reading them by hand:
//   Reads/ArgumentsAt/<reader>/<entries>  time per read of one (int, QString) entry, at two
//                                         record sizes
//   Reads/Values/<reader>                 the int of each of a million entries (counter: ns per
//                                         entry)
// and, for massif, one such read of n entries: the peak of memory of the whole program.
#include "Benchmarks.h"

#include "BenchSender.h"

#include <KUVSignalSpy.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

enum class Reader { HandWritten, Spy };

const char *readerName(Reader reader)
{
    return reader == Reader::Spy ? "Spy" : "HandWritten";
}

std::unique_ptr<KUVSignalSpy> filledSpy(BenchSender &sender, int entries)
{
    auto spy = std::make_unique<KUVSignalSpy>(&sender, &BenchSender::intString);
    emitIntStrings(sender, entries);
    return spy;
}

void BM_ArgumentsAt(benchmark::State &state, Reader reader, int entries)
{
    BenchSender sender;
    const std::unique_ptr<KUVSignalSpy> spy = filledSpy(sender, entries);
    qsizetype i = 0;
    for (auto _ : state) {
        if (reader == Reader::Spy) {
            auto values = spy->argumentsAt<int, QString>(i);
            benchmark::DoNotOptimize(values);
        } else {
            // What a test writes without the typed read: the live record, converted by hand.
            const QList<QVariant> &entry = spy->GetData().at(i);
            auto values = std::make_tuple(entry.at(0).toInt(), entry.at(1).toString());
            benchmark::DoNotOptimize(values);
        }
        if (++i == entries)
            i = 0;
    }
}

QList<int> readValues(const KUVSignalSpy &spy, Reader reader)
{
    if (reader == Reader::Spy)
        return spy.values<int>();
    QList<int> values;
    values.reserve(spy.GetData().size());
    for (const QList<QVariant> &entry : spy.GetData())
        values.append(entry.at(0).toInt());
    return values;
}

void BM_Values(benchmark::State &state, Reader reader)
{
    constexpr int entries = 1000000;
    BenchSender sender;
    const std::unique_ptr<KUVSignalSpy> spy = filledSpy(sender, entries);
    for (auto _ : state) {
        QList<int> values = readValues(*spy, reader);
        benchmark::DoNotOptimize(values);
    }
    state.counters["ns_per_entry"]
        = benchmark::Counter(double(state.iterations()) * entries,
                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

int runValuesForMassif(const char *readerText, int entries)
{
    Reader reader = Reader::Spy;
    if (!parseName(readerText, {Reader::HandWritten, Reader::Spy}, readerName, reader))
        return 2;
    BenchSender sender;
    const std::unique_ptr<KUVSignalSpy> spy = filledSpy(sender, entries);
    const QList<int> values = readValues(*spy, reader);
    return values.size() == entries && values.last() == entries - 1 ? 0 : 1;
}

void registerReadBenchmarks()
{
    benchmark::RegisterBenchmark("Reads/Values/HandWritten", BM_Values, Reader::HandWritten);
    benchmark::RegisterBenchmark("Reads/Values/Spy", BM_Values, Reader::Spy);
    for (const Reader reader : {Reader::HandWritten, Reader::Spy}) {
        for (const int entries : {1000, 100000}) {
            const std::string name = std::string("Reads/ArgumentsAt/") + readerName(reader) + '/'
                + std::to_string(entries);
            benchmark::RegisterBenchmark(name.c_str(), BM_ArgumentsAt, reader, entries);
        }
    }
}
