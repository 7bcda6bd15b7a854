// SPDX-License-Identifier: MIT
#include "KUVMessageCapture.h"

#include "KUVUtBaseTestsDetail.h"
#include "WaitEngine_p.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QRegularExpression>
#include <QtCore/QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

using KUVUtBaseTests::Detail::clampedMSecs;
using KUVUtBaseTests::Detail::SpinLock;
using KUVUtBaseTests::Detail::WaitEnd;
using KUVUtBaseTests::Detail::WaitEngine;

namespace {

const KUVUtBaseTests::Detail::WaitOwner captureOwner {"KUVMessageCapture: ", "capture",
                                                      "capture is already waiting"};

// The chain of live captures, innermost first through their `outer` links. Its lock is held
// while a message is handed to the innermost capture, so that no capture goes away meanwhile.
std::mutex &chainMutex()
{
    static std::mutex mutex;
    return mutex;
}

// A message logged while a message is being captured (by Qt, say, while it queues a wake-up)
// must not wait for the chain's lock that this thread already holds.
thread_local bool capturing = false;

void toStandardError(const QString &text)
{
    std::fprintf(stderr, "%s\n", qPrintable(text));
    std::fflush(stderr);
}

// Whether Qt ends the program after this message: a fatal one always, a warning when
// QT_FATAL_WARNINGS is set, a critical one when QT_FATAL_CRITICALS is (Qt 6.4 to 6.8 and later:
// QT_FATAL_WARNINGS leaves critical messages alone). Read once, as Qt reads them.
bool endsTheProgram(QtMsgType type)
{
    const auto isSet = [](const char *name) {
        const char *value = std::getenv(name);
        return value && *value && std::strcmp(value, "0") != 0;
    };
    static const bool fatalWarnings = isSet("QT_FATAL_WARNINGS");
    static const bool fatalCriticals = isSet("QT_FATAL_CRITICALS");
    switch (type) {
    case QtFatalMsg:
        return true;
    case QtCriticalMsg:
        return fatalCriticals;
    case QtWarningMsg:
        return fatalWarnings;
    default:
        return false;
    }
}

// Made once for the category nearly every message has: a QString per message would cost a
// third of what passing a message on costs.
QString categoryName(const char *category)
{
    static const QString defaultCategory = QStringLiteral("default");
    if (!category || std::strcmp(category, "default") == 0)
        return defaultCategory;
    return QString::fromUtf8(category);
}

} // namespace

namespace KUVUtBaseTests::Detail {

const char *messageTypeName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "debug";
    case QtInfoMsg:
        return "info";
    case QtWarningMsg:
        return "warning";
    case QtCriticalMsg:
        return "critical";
    case QtFatalMsg:
        return "fatal";
    }
    return "message";
}

QString listMessages(const QList<KUVMessageCapture::Message> &messages)
{
    if (messages.isEmpty())
        return QStringLiteral("nothing");
    const bool oneALine = messages.size() > 3;
    QString text;
    forEachListed(
        messages.size(),
        [&](qsizetype i) {
            const KUVMessageCapture::Message &message = messages.at(i);
            text += oneALine ? QStringLiteral("\n  ") : i == 0 ? QString() : QStringLiteral("; ");
            text += QLatin1String(messageTypeName(message.type));
            if (message.category != QLatin1String("default"))
                text += QLatin1String(" [") + message.category + QLatin1Char(']');
            text += QLatin1String(" \"") + shortenedForListing(message.text, message.text.size())
                + QLatin1Char('"');
        },
        [&](qsizetype left) { text += QStringLiteral("\n  ... %1 more ...").arg(left); });
    return text;
}

} // namespace KUVUtBaseTests::Detail

class KUVMessageCapturePrivate
{
public:
    using Message = KUVMessageCapture::Message;

    struct Expectation
    {
        bool matches(QtMsgType messageType, const QString &messageCategory,
                     const QString &messageText) const
        {
            return messageType == type && (category.isEmpty() || messageCategory == category)
                && (isPattern ? pattern.match(messageText).hasMatch() : messageText == text);
        }
        bool matches(const Message &message) const
        {
            return matches(message.type, message.category, message.text);
        }
        QString describe() const;

        QtMsgType type;
        QString category; // empty: any
        bool isPattern;
        QString text;
        QRegularExpression pattern;
        int times; // -1: at least once
        int seen = 0;
        // The number of messages seen (those that clear() dropped included) when it was made:
        // a matching message before it was not what it expects.
        qsizetype madeAt = 0;
    };

    explicit KUVMessageCapturePrivate(KUVMessageCapture::Mode mode)
        : mode(mode)
    { }

    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text);
    bool waitForMessage(const QRegularExpression &pattern, qint64 ms);
    // Records the message; true when this capture takes it (it goes no further).
    bool take(QtMsgType type, const QMessageLogContext &context, const QString &text);
    void addExpectation(Expectation expectation);

    QList<Message> copy() const
    {
        const std::scoped_lock lock(engine.lock());
        // A new list, not one that shares the capture's buffer: a message appended meanwhile
        // would reallocate that buffer under the caller's reads.
        return QList<Message>(captured.cbegin(), captured.cend());
    }

    const KUVMessageCapture::Mode mode;
    // The handler that was in force before this capture, restored by the destructor.
    QtMessageHandler previousHandler = nullptr;
    // The capture that was in force before this one.
    KUVMessageCapturePrivate *outer = nullptr;
    // Guarded by the engine's lock. `cleared` counts the messages clear() has dropped, so that
    // a wait can tell where it stands after a clear(); `expectedAt` holds the positions in
    // `captured` of the messages an expectation took (most messages are not expected).
    QList<Message> captured;
    QList<qsizetype> expectedAt;
    qsizetype cleared = 0;
    QList<Expectation> expectations;
    // What unmetExpectations() says of the expectations ignored for an invalid pattern.
    QStringList ignored;
    QThread *thread = QThread::currentThread();
    WaitEngine engine {captureOwner};
};

namespace {

KUVMessageCapturePrivate *innermost = nullptr;

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

QString times(int n)
{
    return n == 1 ? QStringLiteral("once") : QStringLiteral("%1 times").arg(n);
}

// Matching with an invalid pattern would make Qt warn on every message: each call that takes a
// pattern refuses one, in these words.
QByteArray invalidPattern(const QRegularExpression &pattern)
{
    return "with an invalid pattern " + quoted(pattern.pattern()).toUtf8() + " ("
        + pattern.errorString().toUtf8() + ')';
}

} // namespace

QString KUVMessageCapturePrivate::Expectation::describe() const
{
    QString text = QLatin1String(KUVUtBaseTests::Detail::messageTypeName(type));
    if (!category.isEmpty())
        text += QLatin1String(" [") + category + QLatin1Char(']');
    return text + QLatin1Char(' ')
        + (isPattern ? QLatin1String("matching ") + quoted(pattern.pattern()) : quoted(this->text));
}

void KUVMessageCapturePrivate::addExpectation(Expectation expectation)
{
    if (expectation.isPattern && !expectation.pattern.isValid()) {
        WaitEngine::warnRefused(captureOwner, "expect()", invalidPattern(expectation.pattern),
                                "the expectation is ignored");
        const std::scoped_lock lock(engine.lock());
        ignored.append(QStringLiteral("expected %1 was ignored: the pattern is invalid (%2)")
                           .arg(expectation.describe(), expectation.pattern.errorString()));
        return;
    }
    const std::scoped_lock lock(engine.lock());
    expectation.madeAt = cleared + captured.size();
    expectations.append(std::move(expectation));
}

KUVMessageCapture::KUVMessageCapture(Mode mode)
    : d(std::make_unique<KUVMessageCapturePrivate>(mode))
{
    const std::scoped_lock lock(chainMutex());
    d->outer = innermost;
    innermost = d.get();
    d->previousHandler = qInstallMessageHandler(&KUVMessageCapturePrivate::handle);
}

KUVMessageCapture::~KUVMessageCapture()
{
    bool replaced = false;
    {
        const std::scoped_lock lock(chainMutex());
        if (innermost == d.get()) {
            innermost = d->outer;
            const QtMessageHandler current = qInstallMessageHandler(d->previousHandler);
            if (current != &KUVMessageCapturePrivate::handle) {
                // Installed by someone after this capture: theirs stays.
                qInstallMessageHandler(current);
                replaced = true;
            }
        } else {
            // Destroyed out of order: the capture inside this one takes over what it restores.
            for (KUVMessageCapturePrivate *inner = innermost; inner; inner = inner->outer) {
                if (inner->outer == d.get()) {
                    inner->outer = d->outer;
                    inner->previousHandler = d->previousHandler;
                    break;
                }
            }
        }
    }
    if (replaced)
        QMessageLogger(nullptr, 0, nullptr)
            .warning("KUVMessageCapture: the message handler was replaced while the capture was "
                     "in force; the newer handler is left in place");
}

bool KUVMessageCapturePrivate::take(QtMsgType type, const QMessageLogContext &context,
                                    const QString &text)
{
    bool taken = mode == KUVMessageCapture::TakeAll;
    const QString category = categoryName(context.category);
    engine.produce([&] {
        bool byExpectation = false;
        for (Expectation &expectation : expectations) {
            if (expectation.matches(type, category, text)) {
                ++expectation.seen;
                byExpectation = true;
                break;
            }
        }
        taken = taken || byExpectation;
        if (byExpectation)
            expectedAt.append(captured.size());
        captured.append(Message {type, text, category, QString::fromUtf8(context.file),
                                 context.line, QString::fromUtf8(context.function),
                                 QThread::currentThreadId()});
    });
    return taken;
}

void KUVMessageCapturePrivate::handle(QtMsgType type, const QMessageLogContext &context,
                                      const QString &text)
{
    // Qt aborts right after such a message: its reason must be seen, whoever takes it.
    if (endsTheProgram(type))
        toStandardError(text);
    if (capturing) { // logged while this thread hands a message on: straight out
        toStandardError(text);
        return;
    }
    capturing = true;
    // Offered to each capture from the innermost outwards, until one takes it; what none takes
    // goes to the handler that was in force before them.
    QtMessageHandler passOn = nullptr;
    bool taken = false;
    {
        const std::scoped_lock lock(chainMutex());
        for (KUVMessageCapturePrivate *capture = innermost; capture && !taken && !passOn;
             capture = capture->outer) {
            if (capture->take(type, context, text))
                taken = true;
            else if (capture->previousHandler != &KUVMessageCapturePrivate::handle)
                passOn = capture->previousHandler;
        }
    }
    capturing = false;
    // Outside the chain's lock: that handler may log, or end the program.
    if (passOn)
        passOn(type, context, text);
    else if (!taken) // no handler before the captures, or in flight while the last one went
        toStandardError(qFormatLogMessage(type, context, text));
}

void KUVMessageCapture::expect(QtMsgType type, const QString &text, int times)
{
    d->addExpectation({type, QString(), false, text, QRegularExpression(), times});
}

void KUVMessageCapture::expect(QtMsgType type, const QRegularExpression &pattern, int times)
{
    d->addExpectation({type, QString(), true, QString(), pattern, times});
}

void KUVMessageCapture::expect(QtMsgType type, const char *category, const QString &text, int times)
{
    d->addExpectation({type, categoryName(category), false, text, QRegularExpression(), times});
}

void KUVMessageCapture::expect(QtMsgType type, const char *category,
                               const QRegularExpression &pattern, int times)
{
    d->addExpectation({type, categoryName(category), true, QString(), pattern, times});
}

QStringList KUVMessageCapture::unmetExpectations() const
{
    QList<KUVMessageCapturePrivate::Expectation> expectations;
    QList<Message> unexpected;
    QList<Message> all;
    qsizetype cleared = 0;
    QStringList unmet;
    {
        const std::scoped_lock lock(d->engine.lock());
        // Copies that share no buffer with the capture's lists: a message taken meanwhile
        // (++seen) would otherwise detach them under the reads below.
        expectations = QList<KUVMessageCapturePrivate::Expectation>(d->expectations.cbegin(),
                                                                    d->expectations.cend());
        all = QList<Message>(d->captured.cbegin(), d->captured.cend());
        cleared = d->cleared;
        unmet = QStringList(d->ignored.cbegin(), d->ignored.cend());
        qsizetype next = 0; // in expectedAt, which is in ascending order
        for (qsizetype i = 0; i < d->captured.size(); ++i) {
            if (next < d->expectedAt.size() && d->expectedAt.at(next) == i)
                ++next;
            else
                unexpected.append(d->captured.at(i));
        }
    }
    using KUVUtBaseTests::Detail::listMessages;
    for (const auto &expectation : std::as_const(expectations)) {
        if (expectation.times < 0 ? expectation.seen > 0 : expectation.seen == expectation.times)
            continue;
        // Never met: what matched before it was made, if anything did; met a wrong number of
        // times: what matched since.
        const qsizetype madeAt = std::clamp<qsizetype>(expectation.madeAt - cleared, 0, all.size());
        const qsizetype from = expectation.seen == 0 ? 0 : madeAt;
        const qsizetype to = expectation.seen == 0 ? madeAt : all.size();
        QList<Message> matching;
        for (qsizetype i = from; i < to; ++i) {
            if (expectation.matches(all.at(i)))
                matching.append(all.at(i));
        }
        if (expectation.seen == 0 && !matching.isEmpty()) {
            unmet.append(QStringLiteral("expected %1 was not logged after the expectation was "
                                        "made; logged before it: %2")
                             .arg(expectation.describe(), listMessages(matching)));
        } else if (expectation.seen == 0) {
            unmet.append(QStringLiteral("expected %1 was not logged; logged instead: %2")
                             .arg(expectation.describe(), listMessages(unexpected)));
        } else {
            unmet.append(QStringLiteral("expected %1 %2, logged %3: %4")
                             .arg(expectation.describe(), times(expectation.times),
                                  times(expectation.seen), listMessages(matching)));
        }
    }
    return unmet;
}

QList<KUVMessageCapture::Message> KUVMessageCapture::messages() const
{
    return d->copy();
}

QStringList KUVMessageCapture::texts() const
{
    QStringList result;
    for (const Message &message : messages())
        result.append(message.text);
    return result;
}

qsizetype KUVMessageCapture::count(QtMsgType type) const
{
    const QList<Message> all = messages();
    return std::count_if(all.cbegin(), all.cend(),
                         [type](const Message &message) { return message.type == type; });
}

bool KUVMessageCapture::contains(const QRegularExpression &pattern) const
{
    if (!pattern.isValid()) {
        WaitEngine::warnRefused(captureOwner, "contains()", invalidPattern(pattern));
        return false;
    }
    const QList<Message> all = messages();
    return std::any_of(all.cbegin(), all.cend(), [&pattern](const Message &message) {
        return pattern.match(message.text).hasMatch();
    });
}

bool KUVMessageCapture::contains(const QString &text) const
{
    const QList<Message> all = messages();
    return std::any_of(all.cbegin(), all.cend(),
                       [&text](const Message &message) { return message.text == text; });
}

void KUVMessageCapture::clear()
{
    const std::scoped_lock lock(d->engine.lock());
    d->cleared += d->captured.size();
    d->captured.clear();
    d->expectedAt.clear();
}

bool KUVMessageCapture::waitForMessage(const QRegularExpression &pattern, int ms)
{
    return d->waitForMessage(pattern, ms);
}

bool KUVMessageCapture::waitForMessage(const QRegularExpression &pattern,
                                       std::chrono::milliseconds limit)
{
    return d->waitForMessage(pattern, limit.count());
}

bool KUVMessageCapturePrivate::waitForMessage(const QRegularExpression &pattern, qint64 ms)
{
    if (engine.refuses({"waitForMessage()", thread, ms}) != WaitEngine::Refusal::None)
        return false;
    // Matching with an invalid pattern makes Qt warn, and the capture records that warning,
    // which wakes the wait that matches again.
    if (!pattern.isValid()) {
        WaitEngine::refuse(captureOwner, "waitForMessage()", invalidPattern(pattern));
        return false;
    }
    KUVMessageCapturePrivate *const data = this;
    // Counted over every message since construction, those that clear() dropped included.
    qsizetype checked = 0;
    const auto matchArrived = [&] {
        QList<KUVMessageCapture::Message> arrived;
        {
            // Copied out: matching may log (an invalid pattern warns), which takes the lock.
            const std::scoped_lock lock(data->engine.lock());
            const qsizetype first = std::max<qsizetype>(checked - data->cleared, 0);
            arrived = QList<KUVMessageCapture::Message>(data->captured.cbegin() + first,
                                                        data->captured.cend());
            checked = data->cleared + data->captured.size();
        }
        return std::any_of(arrived.cbegin(), arrived.cend(), [&pattern](const auto &message) {
            return pattern.match(message.text).hasMatch();
        });
    };
    return engine.wait("waitForMessage()", clampedMSecs(ms), matchArrived) == WaitEnd::Reached;
}
