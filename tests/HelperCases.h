// SPDX-License-Identifier: MIT
// The helper cases that the adapter of every test framework runs (GoogleTest, Catch2,
// doctest), with the texts each must give: the same for all. Include it after the adapter's
// header: the cases call KUVUtBaseTests::EmitsWithin() and the others as that adapter gives
// them. Qt Core only, so that each framework's test program can use it as it is.
#ifndef HELPERCASES_H
#define HELPERCASES_H

#include <KUVMessageCapture.h>
#include <KUVSignalSpy.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QLoggingCategory>
#include <QtCore/QObject>
#include <QtCore/QRegularExpression>
#include <QtCore/QThread>
#include <QtCore/QTimer>

#include <string>
#include <vector>

// What a helper gave, whatever its framework's type.
struct Observed
{
    bool passed;
    std::string text;
};

template <typename Result> Observed observe(const Result &result)
{
    return Observed {bool(result), std::string(result.message())};
}

struct HelperCase
{
    const char *name;
    Observed (*run)();
    bool passes;
    const char *text;
    bool whole; // the whole text, or a part of it
};

// A spy on an object's objectNameChanged(QString), both owned here.
struct NamedSpy
{
    QObject object;
    KUVSignalSpy spy {&object, &QObject::objectNameChanged};
};

inline const std::vector<HelperCase> &helperCases()
{
    static const std::vector<HelperCase> cases = {
        {"Passes",
         [] {
             NamedSpy named;
             QTimer::singleShot(0, &named.object,
                                [&named] { named.object.setObjectName(QStringLiteral("ready")); });
             return observe(KUVUtBaseTests::EmitsWithin(named.spy, 10000));
         },
         true, "an emission of objectNameChanged(QString) within 10000 ms", true},
        {"TimesOut",
         [] {
             NamedSpy named;
             return observe(KUVUtBaseTests::EmitsWithin(named.spy, 10));
         },
         false,
         "no emission of objectNameChanged(QString) within 10 ms; none recorded before the wait",
         true},
        {"IsRefused",
         [] {
             NamedSpy named;
             KUVMessageCapture warning;
             warning.expect(QtWarningMsg, QRegularExpression(QStringLiteral("^KUVSignalSpy: ")));
             return observe(KUVUtBaseTests::EmitsWithin(named.spy, -5));
         },
         false,
         "waiting for an emission of objectNameChanged(QString) within -5 ms was refused: "
         "KUVSignalSpy: wait() refuses a negative time limit (-5 ms)",
         true},
        {"SpyDestroyedDuringTheWait",
         [] {
             QObject object;
             auto *spy = new KUVSignalSpy(&object, &QObject::objectNameChanged);
             QTimer::singleShot(0, &object, [spy] { delete spy; });
             return observe(KUVUtBaseTests::EmitsWithin(*spy, 10000));
         },
         false,
         "waiting for an emission of objectNameChanged(QString) within 10000 ms ended: the spy "
         "was destroyed during the wait",
         true},
        {"ListsALongRecordShort",
         [] {
             NamedSpy named;
             for (int i = 0; i < 1000; ++i)
                 named.object.setObjectName(QString::number(i));
             return observe(KUVUtBaseTests::RecordsWithin(named.spy, 1001, 0));
         },
         false,
         "\n  #9 (QVariant(QString, \"9\"))\n  ... 987 more ...\n  #997 (QVariant(QString, "
         "\"997\"))",
         false},
        {"UnmetExpectation",
         [] {
             KUVMessageCapture capture;
             capture.expect(QtWarningMsg, QStringLiteral("disk full"));
             return observe(KUVUtBaseTests::MetExpectations(capture));
         },
         false, "expected warning \"disk full\" was not logged; logged instead: nothing", true},
    };
    return cases;
}

// Catch2 and doctest share their assertion macros' names: the table's check, written once for
// both (GoogleTest runs the table as a TEST_P).
#define KUV_CHECK_HELPER_CASES()                                                                   \
    for (const HelperCase &helperCase : helperCases()) {                                           \
        INFO(helperCase.name);                                                                     \
        const Observed observed = helperCase.run();                                                \
        CHECK(observed.passed == helperCase.passes);                                               \
        if (helperCase.whole)                                                                      \
            CHECK(observed.text == helperCase.text);                                               \
        else                                                                                       \
            CHECK(observed.text.find(helperCase.text) != std::string::npos);                       \
    }

// The failure the strict mode must report from the test below, in every framework: a warning
// of a category of its own, logged in a thread named "worker" while the test waits for it.
inline const char *strictFailureText()
{
    return "Qt warning [kuv.test] from another thread (\"worker\"): disk full";
}

// Logs that warning from a worker thread and waits until the thread has ended: a test that
// runs this fails in strict mode, with strictFailureText().
inline bool warnFromAWorker()
{
    QThread *worker = QThread::create([] {
        const QLoggingCategory category("kuv.test");
        qCWarning(category, "disk full");
    });
    worker->setObjectName(QStringLiteral("worker"));
    KUVSignalSpy finished(worker, &QThread::finished);
    worker->start();
    const bool ended = finished.waitForCount(1, 10000);
    worker->wait();
    delete worker;
    // The strict mode's report, handed over to this thread, runs with its events.
    QCoreApplication::processEvents();
    return ended;
}

#endif // HELPERCASES_H
