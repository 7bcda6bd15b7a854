// SPDX-License-Identifier: MIT
// What recording costs, beside its floors in the same process:
//   Record/<shape>/<variant>  time per batch of recordBatch emissions
//   Scale/<n>                 n emissions into the hand-written recorder and into a spy, in
//                             turn (counters: ns per emission of each, and spy / hand-written)
//   Memory/<shape>/<variant>  heap bytes per recorded emission (counter)
// The variants: no receiver, an empty lambda, the hand-written recorder of one signal and the
// spy, and for several signals in one record a hand-written one and KUVSignalRecorder.
// Under callgrind, runRecordingForCallgrind() emits inside kuv_measured_emissions() only.
#include "Benchmarks.h"

#include "BenchSender.h"

#include <KUVSignalRecorder.h>
#include <KUVSignalSpy.h>

#include <QtCore/QElapsedTimer>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>

namespace {

constexpr int recordBatch = 1000;

enum class Shape { NoParameters, IntString, FourParameters };
enum class Variant { NoReceiver, EmptyLambda, HandWritten, Spy, HandRecorder, Recorder };

const QString sampleText = QStringLiteral("sample text");

void emitOnce(BenchSender &sender, Shape shape, int i)
{
    switch (shape) {
    case Shape::NoParameters:
        Q_EMIT sender.noParameters();
        break;
    case Shape::IntString:
        Q_EMIT sender.intString(i, sampleText);
        break;
    case Shape::FourParameters:
        Q_EMIT sender.fourParameters(i, 0.5, sampleText, true);
        break;
    }
}

using Record = QList<QList<QVariant>>;

// What a test writes without this library: a direct lambda connection that appends the
// arguments as variants.
QMetaObject::Connection connectHandWritten(BenchSender &sender, Shape shape, Record &record)
{
    switch (shape) {
    case Shape::NoParameters:
        return QObject::connect(&sender, &BenchSender::noParameters,
                                [&record] { record.append(QList<QVariant> {}); });
    case Shape::IntString:
        return QObject::connect(&sender, &BenchSender::intString,
                                [&record](int number, const QString &text) {
                                    record.append(QList<QVariant> {QVariant::fromValue(number),
                                                                   QVariant::fromValue(text)});
                                });
    case Shape::FourParameters:
        return QObject::connect(
            &sender, &BenchSender::fourParameters,
            [&record](int number, double ratio, const QString &text, bool flag) {
                record.append(
                    QList<QVariant> {QVariant::fromValue(number), QVariant::fromValue(ratio),
                                     QVariant::fromValue(text), QVariant::fromValue(flag)});
            });
    }
    return {};
}

// What a test writes without the recorder: lambdas connected to each signal that append the
// signal's index and its arguments to one list under a lock.
struct HandRecord
{
    struct Entry
    {
        int signal;
        QList<QVariant> arguments;
    };
    void append(int signal, QList<QVariant> arguments)
    {
        const std::scoped_lock guard(lock);
        entries.append(Entry {signal, std::move(arguments)});
    }
    std::mutex lock;
    QList<Entry> entries;
};

QMetaObject::Connection connectHandRecorder(BenchSender &sender, Shape shape, HandRecord &record)
{
    switch (shape) {
    case Shape::NoParameters:
        return QObject::connect(&sender, &BenchSender::noParameters,
                                [&record] { record.append(0, {}); });
    case Shape::IntString:
        return QObject::connect(
            &sender, &BenchSender::intString, [&record](int number, const QString &text) {
                record.append(1, {QVariant::fromValue(number), QVariant::fromValue(text)});
            });
    case Shape::FourParameters:
        return QObject::connect(
            &sender, &BenchSender::fourParameters,
            [&record](int number, double ratio, const QString &text, bool flag) {
                record.append(2,
                              {QVariant::fromValue(number), QVariant::fromValue(ratio),
                               QVariant::fromValue(text), QVariant::fromValue(flag)});
            });
    }
    return {};
}

// The recorder, with the other two shapes recorded too, as a test of a protocol would.
std::unique_ptr<KUVSignalRecorder> makeRecorder(BenchSender &sender)
{
    auto recorder = std::make_unique<KUVSignalRecorder>();
    recorder->add(&sender, &BenchSender::noParameters);
    recorder->add(&sender, &BenchSender::intString);
    recorder->add(&sender, &BenchSender::fourParameters);
    return recorder;
}

QMetaObject::Connection connectEmptyLambda(BenchSender &sender, Shape shape)
{
    switch (shape) {
    case Shape::NoParameters:
        return QObject::connect(&sender, &BenchSender::noParameters, [] { /* nothing */ });
    case Shape::IntString:
        return QObject::connect(&sender, &BenchSender::intString,
                                [](int, const QString &) { /* nothing */ });
    case Shape::FourParameters:
        return QObject::connect(&sender, &BenchSender::fourParameters,
                                [](int, double, const QString &, bool) { /* nothing */ });
    }
    return {};
}

std::unique_ptr<KUVSignalSpy> makeSpy(BenchSender &sender, Shape shape)
{
    switch (shape) {
    case Shape::NoParameters:
        return std::make_unique<KUVSignalSpy>(&sender, &BenchSender::noParameters);
    case Shape::IntString:
        return std::make_unique<KUVSignalSpy>(&sender, &BenchSender::intString);
    case Shape::FourParameters:
        return std::make_unique<KUVSignalSpy>(&sender, &BenchSender::fourParameters);
    }
    return {};
}

// One receiver of the chosen variant, attached while it lives.
class Receiver
{
public:
    Receiver(BenchSender &sender, Shape shape, Variant variant)
    {
        switch (variant) {
        case Variant::NoReceiver:
            break;
        case Variant::EmptyLambda:
            connection = connectEmptyLambda(sender, shape);
            break;
        case Variant::HandWritten:
            connection = connectHandWritten(sender, shape, record);
            break;
        case Variant::Spy:
            spy = makeSpy(sender, shape);
            break;
        case Variant::HandRecorder:
            connection = connectHandRecorder(sender, shape, handRecord);
            break;
        case Variant::Recorder:
            recorder = makeRecorder(sender);
            break;
        }
    }
    ~Receiver() { QObject::disconnect(connection); }
    qsizetype recorded() const
    {
        if (spy)
            return spy->count();
        if (recorder)
            return recorder->count();
        return record.size() + handRecord.entries.size();
    }

private:
    Record record;
    HandRecord handRecord;
    std::unique_ptr<KUVSignalRecorder> recorder;
    QMetaObject::Connection connection;
    std::unique_ptr<KUVSignalSpy> spy;
};

void BM_Record(benchmark::State &state, Shape shape, Variant variant)
{
    BenchSender sender;
    for (auto _ : state) {
        state.PauseTiming();
        auto receiver = std::make_unique<Receiver>(sender, shape, variant);
        state.ResumeTiming();
        for (int i = 0; i < recordBatch; ++i)
            emitOnce(sender, shape, i);
        state.PauseTiming();
        receiver.reset();
        state.ResumeTiming();
    }
    state.counters["emissions_per_iteration"] = recordBatch;
}

// Nanoseconds for @p count emissions of intString into a fresh receiver of @p variant.
double timeRecording(BenchSender &sender, Variant variant, int count)
{
    Receiver receiver(sender, Shape::IntString, variant);
    QElapsedTimer elapsed;
    elapsed.start();
    for (int i = 0; i < count; ++i)
        Q_EMIT sender.intString(i, sampleText);
    return double(elapsed.nsecsElapsed());
}

// Both recorders in turn, in the order hand-written, spy, spy, hand-written, so that what the
// allocator and the kernel do with the large buffers of one run falls on both alike. Each
// recorder's fastest run counts: whatever else the machine does only ever adds time.
void BM_Scale(benchmark::State &state)
{
    const int count = int(state.range(0));
    BenchSender sender;
    double handNs = std::numeric_limits<double>::max();
    double spyNs = std::numeric_limits<double>::max();
    const auto run = [&](Variant variant, double &fastest) {
        fastest = std::min(fastest, timeRecording(sender, variant, count));
    };
    for (auto _ : state) {
        run(Variant::HandWritten, handNs);
        run(Variant::Spy, spyNs);
        run(Variant::Spy, spyNs);
        run(Variant::HandWritten, handNs);
    }
    state.counters["hand_ns_per_emission"] = handNs / count;
    state.counters["spy_ns_per_emission"] = spyNs / count;
    state.counters["spy_to_hand"] = spyNs / handNs;
}

// Bytes handed out by malloc, from the heap and as separate mappings (large blocks).
qint64 heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

void BM_Memory(benchmark::State &state, Shape shape, Variant variant)
{
    constexpr int count = 100000;
    BenchSender sender;
    double bytesPerEmission = 0;
    for (auto _ : state) {
        {
            Receiver receiver(sender, shape, variant);
            const qint64 attached = heapInUse();
            for (int i = 0; i < count; ++i)
                emitOnce(sender, shape, i);
            bytesPerEmission = double(heapInUse() - attached) / count;
        }
    }
    state.counters["bytes_per_emission"] = bytesPerEmission;
}

// Names in enum order, for benchmark names and the --callgrind arguments.
const char *shapeName(Shape shape)
{
    static const char *const names[] = {"NoParameters", "IntString", "FourParameters"};
    return names[int(shape)];
}

const char *variantName(Variant variant)
{
    static const char *const names[]
        = {"NoReceiver", "EmptyLambda", "HandWritten", "Spy", "HandRecorder", "Recorder"};
    return names[int(variant)];
}

constexpr Shape allShapes[] = {Shape::NoParameters, Shape::IntString, Shape::FourParameters};
constexpr Variant allVariants[] = {Variant::NoReceiver, Variant::EmptyLambda,  Variant::HandWritten,
                                   Variant::Spy,        Variant::HandRecorder, Variant::Recorder};

} // namespace

// Callgrind counts only inside this function (--toggle-collect=kuv_measured_emissions).
extern "C" __attribute__((noinline)) void kuv_measured_emissions(BenchSender *sender, int shape,
                                                                 int count)
{
    for (int i = 0; i < count; ++i)
        emitOnce(*sender, Shape(shape), i);
}

void registerRecordingBenchmarks()
{
    for (Shape shape : allShapes) {
        for (Variant variant : allVariants) {
            const std::string suffix = std::string(shapeName(shape)) + "/" + variantName(variant);
            benchmark::RegisterBenchmark(("Record/" + suffix).c_str(), BM_Record, shape, variant);
            if (variant != Variant::NoReceiver && variant != Variant::EmptyLambda)
                benchmark::RegisterBenchmark(("Memory/" + suffix).c_str(), BM_Memory, shape,
                                             variant)
                    ->Iterations(1);
        }
    }
    // At least a few runs of a million emissions, in the smoke run too.
    benchmark::RegisterBenchmark("Scale", BM_Scale)->Arg(1000)->Arg(1000000)->MinTime(2.0);
}

int runRecordingForCallgrind(const char *shapeText, const char *variantText, int count)
{
    Shape shape;
    Variant variant;
    if (!parseName(shapeText, allShapes, shapeName, shape)
        || !parseName(variantText, allVariants, variantName, variant))
        return 2;
    BenchSender sender;
    Receiver receiver(sender, shape, variant);
    kuv_measured_emissions(&sender, int(shape), count);
    const bool recorded = variant != Variant::NoReceiver && variant != Variant::EmptyLambda;
    return !recorded || receiver.recorded() == count ? 0 : 1;
}
