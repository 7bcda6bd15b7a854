// SPDX-License-Identifier: MIT
#include "KUVMessageCapture.h"

#include "WaitEngine_p.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QRegularExpression>
#include <QtCore/QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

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

// Whether Qt ends the program after this message: a fatal one always, a warning or critical
// one when QT_FATAL_WARNINGS or QT_FATAL_CRITICALS is set.
bool endsTheProgram(QtMsgType type)
{
    if (type == QtFatalMsg)
        return true;
    const auto isSet = [](const char *name) {
        const char *value = std::getenv(name);
        return value && *value && std::strcmp(value, "0") != 0;
    };
    if (type == QtCriticalMsg && isSet("QT_FATAL_CRITICALS"))
        return true;
    return (type == QtWarningMsg || type == QtCriticalMsg) && isSet("QT_FATAL_WARNINGS");
}

} // namespace

class KUVMessageCapturePrivate
{
public:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text);

    QList<KUVMessageCapture::Message> copy() const
    {
        const std::lock_guard<SpinLock> lock(engine.lock());
        // A new list, not one that shares the capture's buffer: a message appended meanwhile
        // would reallocate that buffer under the caller's reads.
        return QList<KUVMessageCapture::Message>(captured.cbegin(), captured.cend());
    }

    // The handler that was in force before this capture, restored by the destructor.
    QtMessageHandler previousHandler = nullptr;
    // The capture that was in force before this one.
    KUVMessageCapturePrivate *outer = nullptr;
    // Guarded by the engine's lock. `cleared` counts the messages clear() has dropped, so that
    // a wait can tell where it stands after a clear().
    QList<KUVMessageCapture::Message> captured;
    qsizetype cleared = 0;
    QThread *thread = QThread::currentThread();
    WaitEngine engine {captureOwner};
};

namespace {

KUVMessageCapturePrivate *innermost = nullptr;

} // namespace

KUVMessageCapture::KUVMessageCapture()
    : d(std::make_unique<KUVMessageCapturePrivate>())
{
    const std::lock_guard<std::mutex> lock(chainMutex());
    d->outer = innermost;
    innermost = d.get();
    d->previousHandler = qInstallMessageHandler(&KUVMessageCapturePrivate::handle);
}

KUVMessageCapture::~KUVMessageCapture()
{
    bool replaced = false;
    {
        const std::lock_guard<std::mutex> lock(chainMutex());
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

void KUVMessageCapturePrivate::handle(QtMsgType type, const QMessageLogContext &,
                                      const QString &text)
{
    // Qt aborts right after a fatal message: it must be seen, whoever captures it.
    if (endsTheProgram(type))
        toStandardError(text);
    if (capturing) {
        toStandardError(text);
        return;
    }
    capturing = true;
    {
        const std::lock_guard<std::mutex> lock(chainMutex());
        if (innermost)
            innermost->engine.produce([&] { innermost->captured.append({type, text}); });
        else // in flight while the last capture restored the previous handler
            toStandardError(text);
    }
    capturing = false;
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
    const QList<Message> all = messages();
    return std::any_of(all.cbegin(), all.cend(), [&pattern](const Message &message) {
        return pattern.match(message.text).hasMatch();
    });
}

void KUVMessageCapture::clear()
{
    const std::lock_guard<SpinLock> lock(d->engine.lock());
    d->cleared += d->captured.size();
    d->captured.clear();
}

bool KUVMessageCapture::waitForMessage(const QRegularExpression &pattern, int ms)
{
    if (d->engine.refuses({"waitForMessage()", d->thread, ms}))
        return false;
    KUVMessageCapturePrivate *const data = d.get();
    // Counted over every message since construction, those that clear() dropped included.
    qsizetype checked = 0;
    const auto matchArrived = [&] {
        QList<KUVMessageCapture::Message> arrived;
        {
            // Copied out: matching may log (an invalid pattern warns), which takes the lock.
            const std::lock_guard<SpinLock> lock(data->engine.lock());
            const qsizetype first = std::max<qsizetype>(checked - data->cleared, 0);
            arrived = QList<KUVMessageCapture::Message>(data->captured.cbegin() + first,
                                                        data->captured.cend());
            checked = data->cleared + data->captured.size();
        }
        return std::any_of(arrived.cbegin(), arrived.cend(), [&pattern](const auto &message) {
            return pattern.match(message.text).hasMatch();
        });
    };
    return data->engine.wait(ms, matchArrived) == WaitEnd::Reached;
}
