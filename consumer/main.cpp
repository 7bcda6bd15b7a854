// SPDX-License-Identifier: MIT
// Both include styles must work for users of the installed package.
#include <KUVSignalSpy.h>
#include <KUVUtBaseTests/KUVUtUtility.h>
#include <KUVUtBaseTests/QTestEventLoop.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>

#include <cstdio>

// Checks a signal spy, the shared nested event loop and the line-break helper in turn; failures
// are counted rather than ending the run, and any failure makes the exit status 1.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int failures = 0;
    auto check = [&failures](bool ok, const char *what) {
        std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
        failures += ok ? 0 : 1;
    };

    QObject sender;
    KUVSignalSpy spy(&sender, SIGNAL(objectNameChanged(QString)));
    // The timer needs a running event loop, so the rename happens inside wait(), once the spy is
    // listening.
    QTimer::singleShot(0, &sender, [&sender] { sender.setObjectName(QStringLiteral("done")); });
    check(spy.isValid() && spy.wait(10000), "spy attaches and wakes up");
    // value() gives a default for a missing index, so an empty record fails the check instead of
    // reading out of range.
    check(spy.GetData().value(0).value(0).toString() == QStringLiteral("done"), "spy records");

    QTestEventLoop &loop = QTestEventLoop::instance();
    QTimer::singleShot(0, &loop, &QTestEventLoop::exitLoop);
    loop.enterLoopMSecs(10000);
    // A false timeout() means exitLoop() ended the loop before the 10 s limit.
    check(!loop.timeout() && loop.parent() == &app, "shared event loop");

    check(KUVUtUtility::ReplaceWhiteSpaceFromCarriageReturn(QStringLiteral("a\r\nb"))
              == QStringLiteral("a\nb"),
          "line-break helper");
    return failures == 0 ? 0 : 1;
}
