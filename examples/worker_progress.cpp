// SPDX-License-Identifier: MIT
// A small test-like program: a worker in its own thread reports progress, and the "test"
// waits for it with time limits instead of sleeping, then checks what was recorded.
#include <KUVSignalSpy.h>
#include <KUVUtUtility.h>
#include <QTestEventLoop.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>

#include <cstdio>
#include <memory>

class Worker : public QObject
{
    Q_OBJECT
public Q_SLOTS:
    void run(int steps)
    {
        for (int step = 1; step <= steps; ++step)
            Q_EMIT progress(step * 100 / steps,
                            QStringLiteral("step %1 of %2").arg(step).arg(steps));
        Q_EMIT finished();
    }
Q_SIGNALS:
    void progress(int percent, const QString &what);
    void finished();
};

namespace {

int failures = 0;

void report(bool ok, const QString &what)
{
    std::printf("[%s] %s\n", ok ? " ok " : "FAIL", qPrintable(what));
    failures += ok ? 0 : 1;
}

void waitForWorkerProgress()
{
    QThread thread;
    Worker worker;
    worker.moveToThread(&thread);
    thread.start();

    KUVSignalSpy progress(&worker, &Worker::progress);
    KUVSignalSpy finished(&worker, &Worker::finished);
    QMetaObject::invokeMethod(&worker, "run", Qt::QueuedConnection, Q_ARG(int, 4));

    // The worker may well be done before this line runs: waitForCount() counts what was
    // recorded already, where wait() would sit out its limit.
    report(finished.waitForCount(1, 5000), QStringLiteral("worker finished within 5 s"));
    thread.quit();
    thread.wait();

    report(progress.count() == 4, QStringLiteral("%1 progress reports").arg(progress.count()));
    for (const QList<QVariant> &entry : progress.GetData())
        std::printf("       progress(%d%%, \"%s\")\n", entry.at(0).toInt(),
                    qPrintable(entry.at(1).toString()));
    // Reports recorded before the call are checked first, so this is true at once.
    report(progress.waitForMatch([](const QList<QVariant> &entry) { return entry.at(0) == 100; }),
           QStringLiteral("a progress report of 100%"));
    // The thread has stopped: nothing more may come.
    report(progress.noEmissionWithin(50), QStringLiteral("no progress report after the end"));
}

void leaveALoopFromAWorker()
{
    QTestEventLoop &loop = QTestEventLoop::instance();
    std::unique_ptr<QThread> helper(QThread::create([&loop] { loop.exitLoop(); }));
    helper->start();
    loop.enterLoopMSecs(5000); // exitLoop() from the helper is queued to this thread
    helper->wait();
    report(!loop.timeout(),
           QStringLiteral("nested loop left from a worker thread, not by its limit"));

    loop.enterLoopMSecs(50);
    report(loop.timeout(), QStringLiteral("nested loop ended by its 50 ms limit"));
}

void useTheHelpers()
{
    QTemporaryDir dir;
    QFile variant(dir.filePath(QStringLiteral("open_Win.svg")));
    report(variant.open(QIODevice::WriteOnly),
           QStringLiteral("created %1").arg(variant.fileName()));
    const QString picked
        = KUVUtUtility::GetFileNameWithPlatform(dir.filePath(QStringLiteral("open.svg")));
    report(picked.endsWith(QDir::separator() + QStringLiteral("open_Win.svg")),
           QStringLiteral("platform variant: %1").arg(picked));
    const QString text
        = KUVUtUtility::ReplaceWhiteSpaceFromCarriageReturn(QStringLiteral("a\r\nb\r\n"));
    report(text == QStringLiteral("a\nb\n"),
           QStringLiteral("CRLF to LF: \"a\\r\\nb\\r\\n\" -> \"a\\nb\\n\""));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    waitForWorkerProgress();
    leaveALoopFromAWorker();
    useTheHelpers();
    std::printf("%s\n", failures == 0 ? "All checks passed." : "Some checks failed.");
    return failures == 0 ? 0 : 1;
}

#include "worker_progress.moc"
