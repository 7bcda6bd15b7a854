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

constexpr int generousLimitMs = 20000;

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

TEST(KUVMessageCapture, FourThreadsLoggingAtOnceLoseNothing)
{
    constexpr int threadCount = 4;
    constexpr int perThread = 2000;
    KUVMessageCapture capture;
    std::vector<std::thread> loggers;
    for (int t = 0; t < threadCount; ++t) {
        loggers.emplace_back([t] {
            for (int i = 0; i < perThread; ++i)
                qWarning("thread %d message %d", t, i);
        });
    }
    for (std::thread &logger : loggers)
        logger.join();
    const QStringList texts = capture.texts();
    ASSERT_EQ(texts.size(), threadCount * perThread);
    std::vector<int> next(threadCount, 0);
    for (const QString &text : texts) {
        const QStringList words = text.split(QLatin1Char(' '));
        const int t = words.at(1).toInt();
        ASSERT_EQ(words.at(3).toInt(), next[t]++) << "thread " << t;
    }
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
    EXPECT_TRUE(capture.waitForMessage(pattern("^worker done$"), generousLimitMs));
    EXPECT_TRUE(worker.join());

    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_FALSE(capture.waitForMessage(pattern("never"), 100));
    EXPECT_GE(elapsed.elapsed(), 100);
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
