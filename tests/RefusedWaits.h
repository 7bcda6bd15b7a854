// SPDX-License-Identifier: MIT
#ifndef REFUSEDWAITS_H
#define REFUSEDWAITS_H

#include "TestSenders.h"
#include "TestSupport.h"

#include <KUVMessageCapture.h>
#include <KUVSignalSpy.h>
#include <QTestEventLoop.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QRegularExpression>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>

// Every call that waits, for the tests that check it is refused at once where it could not
// end as asked (from a foreign thread, without an application object). Each call is given a
// limit far beyond what the test allows it to take.
struct WaitingCall
{
    static constexpr int limitMs = generousLimitMs;

    struct Objects
    {
        Sender sender;
        KUVSignalSpy spy {&sender, &Sender::nothingHappened};
        QTestEventLoop loop;
        KUVMessageCapture capture; // constructed before the test's own, which then holds messages
    };

    const char *name;
    const char *warningPrefix;
    // Makes the call and tells whether its outcome is the neutral one: false from a spy, and
    // timeout() true for a loop, so that a test asserting the opposite fails.
    std::function<bool(Objects &)> callIsNeutral;

    friend void PrintTo(const WaitingCall &call, std::ostream *os) { *os << call.name; }
};

inline const WaitingCall waitingCalls[] = {
    {"SpyWait", "KUVSignalSpy: ", [](auto &o) { return !o.spy.wait(WaitingCall::limitMs); }},
    {"SpyWaitChrono", "KUVSignalSpy: ",
     [](auto &o) { return !o.spy.wait(std::chrono::milliseconds(WaitingCall::limitMs)); }},
    {"SpyWaitForCount",
     "KUVSignalSpy: ", [](auto &o) { return !o.spy.waitForCount(1, WaitingCall::limitMs); }},
    {"SpyWaitForMatch", "KUVSignalSpy: ",
     [](auto &o) {
         return !o.spy.waitForMatch([](const QList<QVariant> &) { return true; },
                                    WaitingCall::limitMs);
     }},
    {"SpyNoEmissionWithin",
     "KUVSignalSpy: ", [](auto &o) { return !o.spy.noEmissionWithin(WaitingCall::limitMs); }},
    {"SpyWaitForAll", "KUVSignalSpy: ",
     [](auto &o) { return !KUVSignalSpy::waitForAll({&o.spy}, WaitingCall::limitMs); }},
    {"SpyWaitForAny", "KUVSignalSpy: ",
     [](auto &o) { return !KUVSignalSpy::waitForAny({&o.spy}, WaitingCall::limitMs); }},
    {"CaptureWaitForMessage", "KUVMessageCapture: ",
     [](auto &o) {
         return !o.capture.waitForMessage(QRegularExpression(QStringLiteral("never")),
                                          WaitingCall::limitMs);
     }},
    {"LoopWaitUntil", "QTestEventLoop: ",
     [](auto &) { return !QTestEventLoop::waitUntil([] { return false; }, WaitingCall::limitMs); }},
    {"LoopEnterLoopMSecs", "QTestEventLoop: ",
     [](auto &o) {
         o.loop.enterLoopMSecs(WaitingCall::limitMs);
         return o.loop.timeout();
     }},
    {"LoopEnterLoopSecs", "QTestEventLoop: ",
     [](auto &o) {
         o.loop.enterLoop(WaitingCall::limitMs / 1000);
         return o.loop.timeout();
     }},
    {"LoopEnterLoopChrono", "QTestEventLoop: ",
     [](auto &o) {
         o.loop.enterLoop(std::chrono::milliseconds(WaitingCall::limitMs));
         return o.loop.timeout();
     }},
};

// Makes @p call with a fresh set of objects, from the thread that @p runs chooses, and checks
// that it was refused at once: the neutral outcome, in far less than the call's limit, and one
// warning that begins with the call's prefix and contains @p reason.
inline void expectRefusedAtOnce(const WaitingCall &call, const QString &reason,
                                const std::function<void(const std::function<void()> &)> &runs)
{
    WaitingCall::Objects objects;
    LibraryWarnings capture;
    bool neutral = false;
    qint64 tookMs = -1;
    KUVUtBaseTests::WaitOutcome outcome(KUVUtBaseTests::WaitOutcome::Reached);
    runs([&] {
        QElapsedTimer elapsed;
        elapsed.start();
        neutral = call.callIsNeutral(objects);
        tookMs = elapsed.elapsed();
        outcome = KUVUtBaseTests::takeLastWaitOutcome(); // in the thread that waited
    });
    EXPECT_TRUE(neutral);
    EXPECT_LT(tookMs, WaitingCall::limitMs / 2);
    const QStringList texts = capture.texts();
    ASSERT_EQ(texts.size(), 1) << texts.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(texts.first().startsWith(QLatin1String(call.warningPrefix)));
    EXPECT_TRUE(texts.first().contains(reason)) << texts.first().toStdString();
    // The outcome says the same, in the words of the warning.
    EXPECT_STREQ(kindName(outcome.kind()), "Refused");
    EXPECT_EQ(outcome.refusal(), texts.first());
}

#endif // REFUSEDWAITS_H
