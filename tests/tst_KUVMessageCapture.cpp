// SPDX-License-Identifier: MIT
#include "TestSupport.h"

#include <KUVMessageCapture.h>
#include <KUVUtBaseTests/GTestHelpers.h>
#include <QTestEventLoop.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>
#include <QtCore/QTimer>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

QRegularExpression pattern(const char *text)
{
    return QRegularExpression(QString::fromUtf8(text));
}

QStringList handledOutside;

void outsideHandler(QtMsgType, const QMessageLogContext &, const QString &text)
{
    handledOutside.append(text);
}

} // namespace

TEST(KUVMessageCapture, NestsAndGivesTheHandlerBackWhenDestroyed)
{
    handledOutside.clear();
    const QtMessageHandler before = qInstallMessageHandler(outsideHandler);
    {
        KUVMessageCapture outer;
        qWarning("one");
        {
            KUVMessageCapture inner;
            qWarning("two");
            qDebug("three");
            EXPECT_EQ(inner.texts(),
                      (QStringList {QStringLiteral("two"), QStringLiteral("three")}));
            EXPECT_EQ(inner.count(QtWarningMsg), 1);
            EXPECT_EQ(inner.count(QtDebugMsg), 1);
            EXPECT_EQ(inner.count(QtCriticalMsg), 0);
        }
        qCritical("four");
        EXPECT_EQ(outer.texts(), (QStringList {QStringLiteral("one"), QStringLiteral("four")}));
        EXPECT_TRUE(outer.contains(pattern("^fo")));
        EXPECT_FALSE(outer.contains(pattern("two")));
        outer.clear();
        EXPECT_TRUE(outer.messages().isEmpty());
    }
    qWarning("five");
    qInstallMessageHandler(before);
    EXPECT_EQ(handledOutside, QStringList {QStringLiteral("five")});
}

TEST(KUVMessageCapture, DestroyedOutOfOrderStillRestoresTheHandler)
{
    handledOutside.clear();
    const QtMessageHandler before = qInstallMessageHandler(outsideHandler);
    auto outer = std::make_unique<KUVMessageCapture>();
    auto inner = std::make_unique<KUVMessageCapture>();
    outer.reset();
    qWarning("to the inner one");
    EXPECT_EQ(inner->texts(), QStringList {QStringLiteral("to the inner one")});
    inner.reset();
    qWarning("outside");
    qInstallMessageHandler(before);
    EXPECT_EQ(handledOutside, QStringList {QStringLiteral("outside")});
}

TEST(KUVMessageCapture, WaitForMessageCountsEarlierOnesAndWaitsForWorkers)
{
    KUVMessageCapture capture;
    qWarning("early bird");
    EXPECT_TRUE(capture.waitForMessage(pattern("early"), 0));
    WorkerThread worker([] {
        qInfo("not this one");
        qWarning("worker done");
    });
    worker.startDuringNextLoop();
    // Woken by the worker's message, not found at the limit.
    expectEndsWellBeforeItsLimit(
        [&] { return capture.waitForMessage(pattern("^worker done$"), generousLimitMs); });
    EXPECT_TRUE(worker.join());
    expectRunsItsWholeLimit(100, [&] { return capture.waitForMessage(pattern("never"), 100); });
}

// A clear() during the wait starts the record anew: what comes after it is examined, also at
// positions the wait had examined before.
TEST(KUVMessageCapture, WaitForMessageFindsAMessageLoggedAfterAClearDuringTheWait)
{
    KUVMessageCapture capture;
    for (int i = 0; i < 5; ++i)
        qWarning("noise %d", i);
    QTimer::singleShot(10, [&capture] {
        capture.clear();
        qWarning("target");
    });
    expectEndsWellBeforeItsLimit([&] { return capture.waitForMessage(pattern("^target$"), 2000); },
                                 2000);
    EXPECT_EQ(capture.texts(), QStringList {QStringLiteral("target")});
}

// A handler installed after the capture, and still in force when it goes, is someone's own:
// it stays, and the capture says so.
TEST(KUVMessageCapture, LeavesAHandlerInstalledAfterItInPlace)
{
    handledOutside.clear();
    const QtMessageHandler strict = qInstallMessageHandler(nullptr);
    qInstallMessageHandler(strict);
    auto capture = std::make_unique<KUVMessageCapture>();
    qInstallMessageHandler(outsideHandler);
    capture.reset();
    EXPECT_EQ(qInstallMessageHandler(strict), &outsideHandler); // still in force
    ASSERT_EQ(handledOutside.size(), 1);
    EXPECT_TRUE(handledOutside.first().startsWith(QLatin1String(
        "KUVMessageCapture: the message handler was replaced while the capture was in force")))
        << handledOutside.first().toStdString();
}

// Qt ends the program right after a fatal message: it reaches standard error, captured or not.
TEST(KUVMessageCaptureDeathTest, AFatalMessageStillReachesStandardError)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            KUVMessageCapture capture;
            qFatal("the reason the program stops");
        },
        "the reason the program stops");
    EXPECT_DEATH(
        {
            qputenv("QT_FATAL_WARNINGS", "1");
            KUVMessageCapture capture;
            qWarning("a warning made fatal");
        },
        "a warning made fatal");
}

TEST(KUVMessageCapture, DestroyedFromASlotDuringItsOwnWait)
{
    auto *capture = new KUVMessageCapture;
    QTimer::singleShot(0, [capture] { delete capture; });
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_FALSE(capture->waitForMessage(pattern("never"), generousLimitMs));
    EXPECT_LT(elapsed.elapsed(), generousLimitMs / 2);
}

// This program runs with the strict mode registered, as every test program here does.
TEST(FailOnQtWarnings, FailsTheTestOnAWarningNobodyCaptured)
{
    EXPECT_NONFATAL_FAILURE(qWarning("stray %d", 1), "Qt warning: stray 1");
    EXPECT_NONFATAL_FAILURE(qCritical("bad"), "Qt critical: bad");
    // The failure is reported in the worker thread: count it for all threads.
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(std::thread([] { qWarning("from a worker"); }).join(),
                                           "Qt warning: from a worker");
    KUVMessageCapture capture;
    qWarning("held by the capture");
    EXPECT_EQ(capture.texts().size(), 1);
}
