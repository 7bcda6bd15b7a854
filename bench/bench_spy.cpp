// SPDX-License-Identifier: MIT
// What recording and waiting cost, each beside its floor in the same process:
//   Record/<shape>/<variant>  time per batch of recordBatch emissions
//   WakeUp/<thread>/<variant> time from trigger to the waiting thread running again
//   Scale/Spy/<n>             time for n emissions into one spy
//   Memory/<shape>/<variant>  heap bytes per recorded emission (counter)
//   TimeLimit/Spy             wait(100) without emission (counter: measured / requested)
// With --callgrind <shape> <variant> <count> the program instead emits <count> times inside
// kuv_measured_emissions() only, for valgrind --tool=callgrind --toggle-collect=... .
#include "BenchSender.h"

#include <KUVSignalSpy.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QThread>
#include <QtCore/QTimer>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace {

// Measures what recording emissions and waking a waiting thread cost with a KUVSignalSpy, beside
// plain Qt connections and a plain QEventLoop. The recording runs attach one Receiver of a chosen
// variant to a BenchSender and emit in a loop; the wake-up runs let a timer or a Worker thread end
// one wait per round. main() either registers the runs with Google Benchmark or, for --callgrind,
// goes through runFixedCount() to an extern "C" function that repeats the same emissions or rounds
// a fixed number of times.
constexpr int recordBatch = 1000;

enum class Shape { NoParameters, IntString, FourParameters };
// The first two variants store nothing and give the floor: a bare emission, then one with a call
// to an empty receiver. The values also index the table in variantName(), so the order matters.
enum class Variant { NoReceiver, EmptyLambda, HandWritten, Spy };

// QStringLiteral keeps the characters in static data, so passing or storing copies of this string
// allocates no text buffer and the memory figures show the record alone.
const QString sampleText = QStringLiteral("sample text");

void emitOnce(BenchSender &sender, Shape shape, int i)
{
    // The loop index travels as the int argument; the other arguments are the same in each
    // emission.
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
        // An empty list is appended even without arguments, so that the size of the record equals
        // the number of emissions.
        return QObject::connect(&sender, &BenchSender::noParameters,
                                [&record] { record.append(QList<QVariant> {}); });
    case Shape::IntString:
        // The lambda holds the record by reference, so the record must outlive the connection;
        // Receiver sees to that in its destructor.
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

// Takes the same arguments as the recording lambdas but drops them, so the difference to
// HandWritten is the price of building and storing the variants.
QMetaObject::Connection connectEmptyLambda(BenchSender &sender, Shape shape)
{
    switch (shape) {
    case Shape::NoParameters:
        return QObject::connect(&sender, &BenchSender::noParameters, [] {});
    case Shape::IntString:
        return QObject::connect(&sender, &BenchSender::intString, [](int, const QString &) {});
    case Shape::FourParameters:
        return QObject::connect(&sender, &BenchSender::fourParameters,
                                [](int, double, const QString &, bool) {});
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
    // Reached only for a value outside the enum; the null pointer makes Receiver::recorded() fall
    // back to its own record.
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
        }
    }
    // Runs before the members are destroyed, so the hand-written lambda is detached while the
    // record it refers to still exists. For NoReceiver and Spy the connection is a default one,
    // and disconnecting it does nothing.
    ~Receiver() { QObject::disconnect(connection); }
    // Stays 0 for NoReceiver and EmptyLambda, which is why runFixedCount() checks the number only
    // for the two variants that record.
    qsizetype recorded() const { return spy ? spy->count() : record.size(); }

private:
    Record record;
    QMetaObject::Connection connection;
    // Null unless the variant is Spy; recorded() uses this to tell which of the two records to
    // count.
    std::unique_ptr<KUVSignalSpy> spy;
};

void BM_Record(benchmark::State &state, Shape shape, Variant variant)
{
    BenchSender sender;
    for (auto _ : state) {
        // Attaching and destroying the receiver stay outside the timing. Each iteration gets a
        // fresh one, so a record starts empty and never holds more than recordBatch entries.
        state.PauseTiming();
        auto receiver = std::make_unique<Receiver>(sender, shape, variant);
        state.ResumeTiming();
        for (int i = 0; i < recordBatch; ++i)
            emitOnce(sender, shape, i);
        state.PauseTiming();
        receiver.reset();
        state.ResumeTiming();
    }
    // The reported time is for a whole batch: 50 microseconds with 1000 emissions means 50 ns for
    // each.
    state.counters["emissions_per_iteration"] = recordBatch;
}

void BM_Scale(benchmark::State &state, Variant variant)
{
    const int count = int(state.range(0));
    BenchSender sender;
    for (auto _ : state) {
        state.PauseTiming();
        auto receiver = std::make_unique<Receiver>(sender, Shape::IntString, variant);
        state.ResumeTiming();
        // Unlike BM_Record, one iteration fills a single record with all count emissions, so the
        // cost of growing a large list is part of the time.
        for (int i = 0; i < count; ++i)
            Q_EMIT sender.intString(i, sampleText);
        state.PauseTiming();
        receiver.reset();
        state.ResumeTiming();
    }
    state.counters["emissions_per_iteration"] = count;
}

// Bytes handed out by malloc, from the heap and as separate mappings (large blocks).
qint64 heapInUse()
{
    // The fields of mallinfo2 are size_t; the int fields of the older mallinfo would wrap on large
    // heaps.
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
            // Read after the receiver is attached, so that the cost of connecting is left out of
            // the difference.
            const qint64 attached = heapInUse();
            for (int i = 0; i < count; ++i)
                emitOnce(sender, shape, i);
            // Read while the receiver still holds its record. Spare capacity of the lists counts
            // too: growth of 8,000,000 bytes over 100000 emissions gives 80 bytes each.
            bytesPerEmission = double(heapInUse() - attached) / count;
        }
    }
    state.counters["bytes_per_emission"] = bytesPerEmission;
}

// One round: a 0 ms single-shot timer ends the wait (or the plain loop).
bool wakeUpSameThread(BenchSender &sender, KUVSignalSpy &spy, bool useSpy)
{
    if (useSpy) {
        // The timer can fire only once events are processed, so the emission cannot come before
        // wait() has begun.
        QTimer::singleShot(0, &sender, &BenchSender::noParameters);
        return spy.wait(5000);
    }
    QEventLoop loop;
    QTimer::singleShot(0, &loop, &QEventLoop::quit);
    loop.exec();
    // The plain loop has no time limit: it returns only after quit(), so this path has no failure
    // to report.
    return true;
}

void BM_WakeUpSameThread(benchmark::State &state, bool useSpy)
{
    BenchSender sender;
    KUVSignalSpy spy(&sender, &BenchSender::noParameters);
    for (auto _ : state) {
        if (!wakeUpSameThread(sender, spy, useSpy)) {
            // SkipWithError() does not leave the loop by itself, hence the break after it.
            state.SkipWithError("wait() timed out");
            break;
        }
    }
}

// A worker thread with its own event loop; each round the waiting thread posts it one job.
class Worker
{
public:
    Worker()
    {
        // Calls queued to the context run in the thread it belongs to, so it has to be moved
        // before the first job is posted.
        context.moveToThread(&thread);
        thread.start();
    }
    ~Worker()
    {
        // Ends the worker's event loop and then blocks until the thread has finished; a QThread
        // must not be destroyed while it still runs.
        thread.quit();
        thread.wait();
    }
    void post(std::function<void()> job)
    {
        // Returns without waiting for the job, so whatever the job captures by reference must live
        // until it has run.
        QMetaObject::invokeMethod(&context, std::move(job), Qt::QueuedConnection);
    }

private:
    QThread thread;
    QObject context;
};

// One round: the worker, asked by a queued call, emits (or posts the plain loop's quit).
bool wakeUpCrossThread(Worker &worker, BenchSender &sender, KUVSignalSpy &spy, bool useSpy)
{
    if (useSpy) {
        // The worker may emit before the wait begins: count, do not wait for "the next".
        const int expected = int(spy.count()) + 1;
        worker.post([&sender] { Q_EMIT sender.noParameters(); });
        return spy.waitForCount(expected, 5000);
    }
    QEventLoop loop;
    // The quit is queued to the loop's own thread rather than called from the worker. A direct
    // quit() arriving before exec() would be lost and the loop would never end; a queued one is
    // delivered once exec() runs.
    worker.post(
        [&loop] { QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection); });
    loop.exec();
    return true;
}

void BM_WakeUpCrossThread(benchmark::State &state, bool useSpy)
{
    BenchSender sender;
    KUVSignalSpy spy(&sender, &BenchSender::noParameters);
    // Declared last and so destroyed first: the thread has ended before the spy and the sender go,
    // even if a job is still pending after a timeout.
    Worker worker;
    for (auto _ : state) {
        if (!wakeUpCrossThread(worker, sender, spy, useSpy)) {
            state.SkipWithError("waitForCount() timed out");
            break;
        }
    }
}

void BM_TimeLimit(benchmark::State &state)
{
    constexpr int limitMs = 100;
    BenchSender sender;
    KUVSignalSpy spy(&sender, &BenchSender::noParameters);
    qint64 totalNs = 0;
    for (auto _ : state) {
        QElapsedTimer elapsed;
        elapsed.start();
        // Nothing emits during this wait, so it runs to its limit, and the time beyond 100 ms is
        // the overshoot.
        benchmark::DoNotOptimize(spy.wait(limitMs));
        totalNs += elapsed.nsecsElapsed();
    }
    // Mean wait divided by the limit in nanoseconds: 10 waits taking 1.01e9 ns in total give
    // 1.01e8 / 1e8 = 1.01.
    state.counters["ratio_to_limit"]
        = double(totalNs) / double(state.iterations()) / (limitMs * 1e6);
}

// Names in enum order, for benchmark names and the --callgrind arguments.
const char *shapeName(Shape shape)
{
    static const char *const names[] = {"NoParameters", "IntString", "FourParameters"};
    // The enum value is the index, so a new shape needs its name at the same position here and an
    // entry in allShapes.
    return names[int(shape)];
}

const char *variantName(Variant variant)
{
    static const char *const names[] = {"NoReceiver", "EmptyLambda", "HandWritten", "Spy"};
    return names[int(variant)];
}

constexpr Shape allShapes[] = {Shape::NoParameters, Shape::IntString, Shape::FourParameters};
constexpr Variant allVariants[]
    = {Variant::NoReceiver, Variant::EmptyLambda, Variant::HandWritten, Variant::Spy};

void registerBenchmarks()
{
    for (Shape shape : allShapes) {
        for (Variant variant : allVariants) {
            const std::string suffix = std::string(shapeName(shape)) + "/" + variantName(variant);
            benchmark::RegisterBenchmark(("Record/" + suffix).c_str(), BM_Record, shape, variant);
            // Only these two variants keep a record whose size is worth measuring. One iteration
            // suffices, since it already averages over 100000 emissions.
            if (variant == Variant::HandWritten || variant == Variant::Spy)
                benchmark::RegisterBenchmark(("Memory/" + suffix).c_str(), BM_Memory, shape,
                                             variant)
                    ->Iterations(1);
        }
    }
    for (Variant variant : {Variant::HandWritten, Variant::Spy})
        benchmark::RegisterBenchmark((std::string("Scale/") + variantName(variant)).c_str(),
                                     BM_Scale, variant)
            ->Arg(1000)
            ->Arg(100000)
            ->Arg(1000000);
    benchmark::RegisterBenchmark("WakeUp/SameThread/QEventLoop", BM_WakeUpSameThread, false);
    benchmark::RegisterBenchmark("WakeUp/SameThread/Spy", BM_WakeUpSameThread, true);
    benchmark::RegisterBenchmark("WakeUp/CrossThread/QEventLoop", BM_WakeUpCrossThread, false);
    benchmark::RegisterBenchmark("WakeUp/CrossThread/Spy", BM_WakeUpCrossThread, true);
    // A fixed count bounds the run: ten waits of 100 ms take about a second.
    benchmark::RegisterBenchmark("TimeLimit/Spy", BM_TimeLimit)->Iterations(10);
}

// Compares whole names, case included, and leaves out untouched when none matches, so callers must
// check the result before they use it.
template <typename Enum, size_t N>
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

} // namespace

// Callgrind counts only inside this function (--toggle-collect=kuv_measured_emissions).
extern "C" __attribute__((noinline)) void kuv_measured_emissions(BenchSender *sender, int shape,
                                                                 int count)
{
    // The shape arrives as an int because Shape is local to this file while the function has
    // external C linkage, which keeps its name unmangled for callgrind's option.
    for (int i = 0; i < count; ++i)
        emitOnce(*sender, Shape(shape), i);
}

// Wake-ups, for callgrind: count rounds. The cost of a round is the difference between runs
// with two counts (all threads, start-up cancelled out; see run-benchmarks.sh).
extern "C" __attribute__((noinline)) int
kuv_measured_wakeups(Worker *worker, BenchSender *sender, KUVSignalSpy *spy, bool useSpy, int count)
{
    int woken = 0;
    for (int i = 0; i < count; ++i) {
        // A null worker selects the same-thread round.
        const bool ok = worker ? wakeUpCrossThread(*worker, *sender, *spy, useSpy)
                               : wakeUpSameThread(*sender, *spy, useSpy);
        woken += ok ? 1 : 0;
    }
    return woken;
}

namespace {

// Returns the exit code: 0 when all rounds woke in time or all emissions were recorded, 1 when
// some were not, 2 for an unknown shape or variant.
int runFixedCount(const char *shapeText, const char *variantText, const char *countText)
{
    const bool sameThread = std::strcmp(shapeText, "WakeUpSameThread") == 0;
    if (sameThread || std::strcmp(shapeText, "WakeUpCrossThread") == 0) {
        BenchSender sender;
        KUVSignalSpy spy(&sender, &BenchSender::noParameters);
        // Created after the sender and the spy, so its thread is joined before either of them is
        // destroyed.
        std::unique_ptr<Worker> worker(sameThread ? nullptr : new Worker);
        const int count = std::atoi(countText);
        const bool useSpy = std::strcmp(variantText, "Spy") == 0;
        return kuv_measured_wakeups(worker.get(), &sender, &spy, useSpy, count) == count ? 0 : 1;
    }
    Shape shape;
    Variant variant;
    if (!parseName(shapeText, allShapes, shapeName, shape)
        || !parseName(variantText, allVariants, variantName, variant)) {
        std::fprintf(stderr, "unknown shape or variant\n");
        return 2;
    }
    const int count = std::atoi(countText);
    BenchSender sender;
    // Attached before the measured function is entered, so callgrind does not count the
    // connecting.
    Receiver receiver(sender, shape, variant);
    kuv_measured_emissions(&sender, int(shape), count);
    const bool recorded = variant == Variant::HandWritten || variant == Variant::Spy;
    // The condition groups as (!recorded || counts equal) ? 0 : 1. A spy that holds 999 of 1000
    // emissions gives 1; EmptyLambda gives 0 whatever happened.
    return !recorded || receiver.recorded() == count ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    // Must exist before the timers, event loops and waits below run; it lives until main()
    // returns.
    QCoreApplication app(argc, argv);
    // Five arguments are the program name, the option, and the shape, variant and count. Anything
    // else goes to Google Benchmark.
    if (argc == 5 && std::strcmp(argv[1], "--callgrind") == 0)
        return runFixedCount(argv[2], argv[3], argv[4]);
    registerBenchmarks();
    benchmark::Initialize(&argc, argv);
    // Initialize() has removed the flags it knows, so whatever is left is unknown and ends the
    // program before anything is measured.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
