// SPDX-License-Identifier: MIT
#include "TestSupport.h"

#include <KUVMessageCapture.h>
#include <KUVUtBaseTests/GTestHelpers.h>
#include <QTestEventLoop.h>

#include <QtCore/QLoggingCategory>
#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>
#include <QtCore/QThread>
#include <QtCore/QTimer>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>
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
        KUVMessageCapture outer(KUVMessageCapture::TakeAll);
        qWarning("one");
        {
            KUVMessageCapture inner(KUVMessageCapture::TakeAll);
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
    auto outer = std::make_unique<KUVMessageCapture>(KUVMessageCapture::TakeAll);
    auto inner = std::make_unique<KUVMessageCapture>(KUVMessageCapture::TakeAll);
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
    capture.expect(QtWarningMsg, pattern("^(early bird|worker done)$"));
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
    capture.expect(QtWarningMsg, pattern("^(noise \\d|target)$"));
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
    const Backstop backstop;
    QTimer::singleShot(0, [capture] { delete capture; });
    expectFailsWellBeforeItsLimit(
        [&] { return capture->waitForMessage(pattern("never"), generousLimitMs); });
    expectLastOutcome(KUVUtBaseTests::WaitOutcome::ObjectDestroyed);
}

// Matching with an invalid pattern makes Qt warn, and a capture records every warning: the wait
// would wake itself for ever. It is refused at once, with one warning of its own and nothing
// from Qt, whether the capture passes messages on or takes them all.
TEST(KUVMessageCapture, WaitForMessageRefusesAnInvalidPatternAtOnce)
{
    const QString refusal = QStringLiteral(
        "KUVMessageCapture: waitForMessage() called with an invalid pattern \"connect(ed\" "
        "(missing closing parenthesis); refused");
    for (const auto mode : {KUVMessageCapture::TakeExpected, KUVMessageCapture::TakeAll}) {
        KUVMessageCapture capture(mode);
        capture.expect(QtWarningMsg, libraryWarning());
        qInfo("connecting");
        expectFailsWellBeforeItsLimit(
            [&] { return capture.waitForMessage(pattern("connect(ed"), generousLimitMs); });
        expectLastOutcome(KUVUtBaseTests::WaitOutcome::Refused, refusal);
        EXPECT_EQ(capture.texts(), (QStringList {QStringLiteral("connecting"), refusal}));
    }
}

// Qt ends the program after a critical message under QT_FATAL_CRITICALS, not under
// QT_FATAL_WARNINGS: only then must the capture write a critical it takes to standard error.
TEST(KUVMessageCaptureDeathTest, WritesOnlyWhatQtEndsTheProgramAfter)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            qputenv("QT_FATAL_WARNINGS", "1");
            KUVMessageCapture capture;
            capture.expect(QtCriticalMsg, QStringLiteral("taken critical"));
            qCritical("taken critical");
            std::fprintf(stderr, "still running\n");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^still running\n$");
    EXPECT_DEATH(
        {
            qputenv("QT_FATAL_CRITICALS", "1");
            KUVMessageCapture capture;
            capture.expect(QtCriticalMsg, QStringLiteral("the reason it ended"));
            qCritical("the reason it ended");
        },
        "the reason it ended");
}

// This program runs with the strict mode registered, as every test program here does.
TEST(FailOnQtWarnings, FailsTheTestOnAWarningNobodyCaptured)
{
    EXPECT_NONFATAL_FAILURE(qWarning("stray %d", 1), "Qt warning: stray 1");
    EXPECT_NONFATAL_FAILURE(qCritical("bad"), "Qt critical: bad");
    // The failure is reported in the worker thread: count it for all threads.
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(std::thread([] { qWarning("from a worker"); }).join(),
                                           "Qt warning from another thread: from a worker");
    KUVMessageCapture capture;
    capture.expect(QtWarningMsg, QStringLiteral("held by the capture"));
    qWarning("held by the capture");
    EXPECT_NONFATAL_FAILURE(qWarning("not expected"), "Qt warning: not expected");
    EXPECT_EQ(capture.texts().size(), 2);
}

// Debug and info output that the strict mode lets through is written as Qt's own handler
// would write it, in the pattern of QT_MESSAGE_PATTERN or qSetMessagePattern().
TEST(FailOnQtWarnings, WritesDebugOutputInQtsMessagePattern)
{
    qSetMessagePattern(QStringLiteral("[%{type}] %{message}"));
    ::testing::internal::CaptureStderr();
    qDebug("formatted");
    qInfo("and this");
    const std::string written = ::testing::internal::GetCapturedStderr();
    // Qt's default pattern again.
    qSetMessagePattern(QStringLiteral("%{if-category}%{category}: %{endif}%{message}"));
    EXPECT_EQ(written, "[debug] formatted\n[info] and this\n");
}

namespace {

Q_LOGGING_CATEGORY(testCategory, "kuv.test")

// What a test expects, what is logged, and what the capture then reports as unmet.
struct ExpectationCase
{
    const char *name;
    void (*expect)(KUVMessageCapture &capture);
    void (*log)();
    QStringList unmet;
    void (*logBefore)() = nullptr; // before the expectations are made
    friend void PrintTo(const ExpectationCase &c, std::ostream *os) { *os << c.name; }
};

const ExpectationCase expectationCases[] = {
    {"ExactTextMet",
     [](KUVMessageCapture &c) { c.expect(QtWarningMsg, QStringLiteral("disk full")); },
     [] { qWarning("disk full"); },
     {}},
    {"PatternMet",
     [](KUVMessageCapture &c) { c.expect(QtWarningMsg, pattern("^connection .* refused$")); },
     [] { qWarning("connection to db refused"); },
     {}},
    {"MetTwiceAsAsked",
     [](KUVMessageCapture &c) { c.expect(QtCriticalMsg, QStringLiteral("retry"), 2); },
     [] {
         qCritical("retry");
         qCritical("retry");
     },
     {}},
    // What came instead is listed; a debug message needs no expectation.
    {"NeverLogged",
     [](KUVMessageCapture &c) { c.expect(QtWarningMsg, pattern("connection refused")); },
     [] {
         qDebug("connecting");
         qCDebug(testCategory, "timed out");
     },
     {QStringLiteral("expected warning matching \"connection refused\" was not logged; logged "
                     "instead: debug \"connecting\"; debug [kuv.test] \"timed out\"")}},
    {"NothingLoggedAtAll",
     [](KUVMessageCapture &c) { c.expect(QtWarningMsg, QStringLiteral("disk full")); },
     [] {},
     {QStringLiteral("expected warning \"disk full\" was not logged; logged instead: nothing")}},
    {"LoggedTooOften",
     [](KUVMessageCapture &c) { c.expect(QtWarningMsg, QStringLiteral("retry"), 1); },
     [] {
         qWarning("retry");
         qWarning("retry");
     },
     {QStringLiteral(
         "expected warning \"retry\" once, logged 2 times: warning \"retry\"; warning \"retry\"")}},
    {"LoggedTooSeldom",
     [](KUVMessageCapture &c) { c.expect(QtWarningMsg, QStringLiteral("retry"), 3); },
     [] { qWarning("retry"); },
     {QStringLiteral("expected warning \"retry\" 3 times, logged once: warning \"retry\"")}},
    // The type counts: a warning does not meet an expected critical message (nor is it taken).
    {"OtherType",
     [](KUVMessageCapture &c) {
         c.expect(QtCriticalMsg, QStringLiteral("disk full"));
         c.expect(QtWarningMsg, QStringLiteral("disk full"));
     },
     [] { qWarning("disk full"); },
     {QStringLiteral("expected critical \"disk full\" was not logged; logged instead: nothing")}},
    {"FromAnotherThread",
     [](KUVMessageCapture &c) { c.expect(QtWarningMsg, QStringLiteral("from a worker")); },
     [] { std::thread([] { qWarning("from a worker"); }).join(); },
     {}},
    // A message before its expectation is not what it expects, and is named as such.
    {"LoggedOnlyBeforeTheExpectation",
     [](KUVMessageCapture &c) { c.expect(QtInfoMsg, QStringLiteral("disk full")); },
     [] {},
     {QStringLiteral("expected info \"disk full\" was not logged after the expectation was "
                     "made; logged before it: info \"disk full\"")},
     [] { qInfo("disk full"); }},
    // A category named tells apart the same text in two categories; without one, any counts.
    {"CategoryMet",
     [](KUVMessageCapture &c) {
         c.expect(QtWarningMsg, "kuv.test", QStringLiteral("timed out"), 1);
         c.expect(QtWarningMsg, "kuv.test", pattern("^retry \\d$"));
         c.expect(QtWarningMsg, QStringLiteral("timed out"));
     },
     [] {
         qCWarning(testCategory, "timed out");
         qCWarning(testCategory, "retry 1");
         qWarning("timed out");
     },
     {}},
    // One message that two expectations match meets the first of them only.
    {"OneMessageMeetsOneExpectation",
     [](KUVMessageCapture &c) {
         c.expect(QtWarningMsg, QStringLiteral("disk full"), 1);
         c.expect(QtWarningMsg, pattern("disk"), 1);
     },
     [] { qWarning("disk full"); },
     {QStringLiteral("expected warning matching \"disk\" was not logged; logged instead: "
                     "nothing")}},
    // clear() forgets what was taken before it: a message after it is one logged instead.
    {"ClearForgetsWhatWasTaken",
     [](KUVMessageCapture &c) {
         c.expect(QtInfoMsg, QStringLiteral("a"));
         c.expect(QtInfoMsg, QStringLiteral("c"));
         qInfo("a");
         c.clear();
         qInfo("b");
     },
     [] {},
     {QStringLiteral("expected info \"c\" was not logged; logged instead: info \"b\"")}},
    {"OtherCategory",
     [](KUVMessageCapture &c) {
         c.expect(QtInfoMsg, "kuv.storage", QStringLiteral("timed out"));
         c.expect(QtInfoMsg, "default", pattern("timed"));
     },
     [] { qCInfo(testCategory, "timed out"); },
     {QStringLiteral("expected info [kuv.storage] \"timed out\" was not logged; logged instead: "
                     "info [kuv.test] \"timed out\""),
      QStringLiteral("expected info [default] matching \"timed\" was not logged; logged "
                     "instead: info [kuv.test] \"timed out\"")}},
};

class Expectations : public ::testing::TestWithParam<ExpectationCase>
{
};

} // namespace

// A capture takes what it expects and reports what it missed; this program's strict handler
// fails the test on any warning it lets through.
TEST_P(Expectations, AreTakenAndReportedWhenUnmet)
{
    KUVMessageCapture capture;
    if (GetParam().logBefore)
        GetParam().logBefore();
    GetParam().expect(capture);
    GetParam().log();
    EXPECT_EQ(capture.unmetExpectations(), GetParam().unmet);
}

INSTANTIATE_TEST_SUITE_P(Table, Expectations, ::testing::ValuesIn(expectationCases), byName);

// Matching with an invalid pattern would make Qt warn on every message, past the strict mode:
// expect() and contains() warn once instead, and the expectation is reported as ignored.
TEST(KUVMessageCapture, AnInvalidPatternIsRefusedOnceAndReportedAsIgnored)
{
    const LibraryWarnings warnings;
    KUVMessageCapture capture;
    capture.expect(QtWarningMsg, pattern("connection (refused"));
    qInfo("connection (refused");
    EXPECT_FALSE(capture.contains(pattern("connection (refused")));
    const QStringList refusals {
        QStringLiteral("KUVMessageCapture: expect() called with an invalid pattern \"connection "
                       "(refused\" (missing closing parenthesis); the expectation is ignored"),
        QStringLiteral("KUVMessageCapture: contains() called with an invalid pattern \"connection "
                       "(refused\" (missing closing parenthesis); refused")};
    EXPECT_EQ(capture.count(QtWarningMsg), 2);
    EXPECT_EQ(
        capture.texts(),
        (QStringList {refusals.at(0), QStringLiteral("connection (refused"), refusals.at(1)}));
    EXPECT_EQ(capture.unmetExpectations(),
              QStringList {QStringLiteral("expected warning matching \"connection (refused\" was "
                                          "ignored: the pattern is invalid (missing closing "
                                          "parenthesis)")});
}

// Debug output and unexpected messages go on to the handler in force before the capture; the
// capture still sees them.
TEST(KUVMessageCapture, PassesOnWhatItDoesNotExpect)
{
    handledOutside.clear();
    const QtMessageHandler before = qInstallMessageHandler(outsideHandler);
    {
        KUVMessageCapture capture;
        capture.expect(QtWarningMsg, QStringLiteral("expected"));
        qWarning("expected");
        qDebug("debug output");
        qWarning("unexpected");
        EXPECT_EQ(capture.texts(),
                  (QStringList {QStringLiteral("expected"), QStringLiteral("debug output"),
                                QStringLiteral("unexpected")}));
        EXPECT_TRUE(capture.contains(QStringLiteral("unexpected")));
        EXPECT_FALSE(capture.contains(QStringLiteral("unexpect")));
    }
    qInstallMessageHandler(before);
    EXPECT_EQ(handledOutside,
              (QStringList {QStringLiteral("debug output"), QStringLiteral("unexpected")}));
}

// The innermost capture whose expectation matches takes a message; what none takes goes out to
// the handler before them all.
TEST(KUVMessageCapture, NestedCapturesEachTakeWhatTheyExpect)
{
    handledOutside.clear();
    const QtMessageHandler before = qInstallMessageHandler(outsideHandler);
    {
        KUVMessageCapture outer;
        outer.expect(QtWarningMsg, QStringLiteral("for the outer one"));
        KUVMessageCapture inner;
        inner.expect(QtWarningMsg, QStringLiteral("for the inner one"));
        qWarning("for the outer one");
        qWarning("for the inner one");
        qWarning("for nobody");
        EXPECT_EQ(
            inner.texts(),
            (QStringList {QStringLiteral("for the outer one"), QStringLiteral("for the inner one"),
                          QStringLiteral("for nobody")}));
        EXPECT_EQ(
            outer.texts(),
            (QStringList {QStringLiteral("for the outer one"), QStringLiteral("for nobody")}));
        EXPECT_TRUE(inner.unmetExpectations().isEmpty());
        EXPECT_TRUE(outer.unmetExpectations().isEmpty());
    }
    qInstallMessageHandler(before);
    EXPECT_EQ(handledOutside, QStringList {QStringLiteral("for nobody")});
}

// TakeAll: every message stays with the capture, as before a strict handler sees it.
TEST(KUVMessageCapture, TakeAllTakesEveryMessage)
{
    KUVMessageCapture capture(KUVMessageCapture::TakeAll);
    qWarning("nobody expects this");
    qCCritical(testCategory, "nor this");
    ASSERT_EQ(capture.messages().size(), 2);
    const KUVMessageCapture::Message critical = capture.messages().at(1);
    EXPECT_EQ(critical.type, QtCriticalMsg);
    EXPECT_EQ(critical.category, QStringLiteral("kuv.test"));
    EXPECT_EQ(capture.messages().at(0).category, QStringLiteral("default"));
    EXPECT_EQ(critical.thread, QThread::currentThreadId());
}

// An unmet expectation fails the test at the end of the scope, at the line of the capture.
TEST(ExpectedMessages, FailsTheTestWhenAnExpectationIsUnmet)
{
    EXPECT_NONFATAL_FAILURE(
        {
            KUVUtBaseTests::ExpectedMessages messages;
            messages.expect(QtWarningMsg, QRegularExpression(QStringLiteral("connection refused")));
        },
        "expected warning matching \"connection refused\" was not logged; logged instead: "
        "nothing");
    KUVUtBaseTests::ExpectedMessages messages;
    messages.expect(QtWarningMsg, QStringLiteral("met"), 1);
    qWarning("met");
    EXPECT_TRUE(KUVUtBaseTests::MetExpectations(messages));
}

// Where Qt gives a message's place, the capture keeps it.
TEST(KUVMessageCapture, KeepsTheFileLineAndFunctionOfAMessage)
{
    KUVMessageCapture capture;
    QMessageLogger("widget.cpp", 42, "void Widget::f()").info("placed");
    ASSERT_EQ(capture.messages().size(), 1);
    const KUVMessageCapture::Message message = capture.messages().first();
    EXPECT_EQ(message.file, QStringLiteral("widget.cpp"));
    EXPECT_EQ(message.line, 42);
    EXPECT_EQ(message.function, QStringLiteral("void Widget::f()"));
}

// A message without a file fails the test at no line of this program's: none at all.
TEST(FailOnQtWarnings, AMessageWithoutAFileFailsAtNoLine)
{
    ::testing::TestPartResultArray results;
    {
        const ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        QMessageLogger(nullptr, 0, nullptr).warning("nowhere");
    }
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results.GetTestPartResult(0).file_name(), nullptr);
    EXPECT_EQ(results.GetTestPartResult(0).line_number(), -1);
}
