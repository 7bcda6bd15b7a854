// SPDX-License-Identifier: MIT
// A message nobody expects, passed on to the handler in force before, by a KUVMessageCapture
// beside the handler a test would write by hand (append to a list under a lock, then forward):
//   Messages/PassedOn/<recorder>   one qWarning() (wall time per message)
// The handler both forward to does nothing, so that what is measured is the recording and the
// hand-over, with Qt's own formatting of the message in both.
#include "Benchmarks.h"

#include <KUVMessageCapture.h>

#include <QtCore/QList>
#include <QtCore/QString>

#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>
#include <string>

namespace {

void ignoreMessage(QtMsgType, const QMessageLogContext &, const QString &)
{ }

// What a test writes without the library.
struct HandWrittenRecorder
{
    struct Entry
    {
        QtMsgType type;
        QString text;
    };

    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        {
            const std::lock_guard<std::mutex> lock(instance->mutex);
            instance->entries.append({type, text});
        }
        instance->previous(type, context, text);
    }

    static HandWrittenRecorder *instance;
    std::mutex mutex;
    QList<Entry> entries;
    QtMessageHandler previous = nullptr;
};

HandWrittenRecorder *HandWrittenRecorder::instance = nullptr;

// Both records are emptied now and then, alike, so that they stay small.
constexpr int clearEvery = 4096;

void BM_PassedOn(benchmark::State &state, bool capture)
{
    const QtMessageHandler outside = qInstallMessageHandler(ignoreMessage);
    HandWrittenRecorder recorder;
    std::unique_ptr<KUVMessageCapture> messages;
    if (capture) {
        messages = std::make_unique<KUVMessageCapture>();
    } else {
        HandWrittenRecorder::instance = &recorder;
        recorder.previous = qInstallMessageHandler(HandWrittenRecorder::handle);
    }
    int n = 0;
    for (auto _ : state) {
        qWarning("a message nobody expects");
        if (++n % clearEvery == 0) {
            if (capture)
                messages->clear();
            else
                recorder.entries.clear();
        }
    }
    messages.reset();
    qInstallMessageHandler(outside);
}

} // namespace

void registerMessageBenchmarks()
{
    for (const bool capture : {false, true}) {
        const std::string name
            = std::string("Messages/PassedOn/") + (capture ? "Capture" : "HandWritten");
        benchmark::RegisterBenchmark(name.c_str(), BM_PassedOn, capture);
    }
}
