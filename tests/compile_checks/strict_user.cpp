// SPDX-License-Identifier: MIT
// A user's file that includes every public header, compiled with the strictest warnings and Qt
// defines a project may use (see scripts/check-compilers.sh): the headers must add no warning.
#include <KUVUtBaseTests/GTestHelpers.h>
#include <KUVUtBaseTests/GTestPrinters.h>
#include <KUVUtBaseTests/KUVMessageCapture.h>
#include <KUVUtBaseTests/KUVSignalRecorder.h>
#include <KUVUtBaseTests/KUVSignalSpy.h>
#include <KUVUtBaseTests/KUVThreadPoolGuard.h>
#include <KUVUtBaseTests/KUVUtBaseTestsExport.h>
#include <KUVUtBaseTests/KUVUtUtility.h>
#include <KUVUtBaseTests/KUVWorkerThread.h>
#include <KUVUtBaseTests/QTestEventLoop.h>
#include <KUVUtBaseTests/WaitOutcome.h>

#include <QtCore/QObject>

#include <chrono>

bool attachesToTheDestroyedSignal(QObject &object)
{
    KUVSignalSpy spy(&object, &QObject::destroyed);
    return spy.isValid() && KUVUtBaseTests::RecordsWithin(spy, 0, 0);
}

// The duration forms are templates: only an instance shows what they compile to.
bool waitsWithDurations(KUVSignalSpy &spy, QTestEventLoop &loop)
{
    using namespace std::chrono_literals;
    loop.enterLoop(std::chrono::duration<double>(0.001));
    const bool waited = spy.wait(std::chrono::hours::max()) || spy.noEmissionWithin(1500us)
        || KUVUtBaseTests::EmitsWithin(spy, 1s);
    return waited
        && KUVUtBaseTests::takeLastWaitOutcome().kind() == KUVUtBaseTests::WaitOutcome::Reached;
}

// So are the typed reads.
int readsTypedValues(const KUVSignalSpy &spy)
{
    const QList<int> values = spy.values<int>();
    const auto [first] = spy.argumentsAt<int>(0);
    return int(values.size()) + first;
}

// And the recorder's steps, with a typed predicate on a signal that ends in Qt's private tag.
bool waitsForASequence(KUVSignalRecorder &recorder, QObject &object)
{
    using namespace std::chrono_literals;
    const QString name = std::get<0>(recorder.argumentsAt<QString>(0));
    const QList<KUVSignalRecorder::Step> steps {
        {&object, &QObject::objectNameChanged,
         [&name](const QString &changed) { return changed == name; }},
        {&object, &QObject::destroyed},
        KUVSignalRecorder::Step::never(&object, &QObject::objectNameChanged)};
    return recorder.waitForSequence(steps, 1s) && recorder.waitForNone(steps, 10ms)
        && KUVUtBaseTests::SequenceWithin(recorder, steps, 1s)
        && KUVUtBaseTests::NoneWithin(recorder, steps, 1s)
        && KUVUtBaseTests::PropertyBecomesWithin(&object, "objectName", name, 1s)
        && KUVSignalRecorder::waitForProperty(&object, "objectName", name, 1s);
}
