// SPDX-License-Identifier: MIT
#include "KUVMessageCapture.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QRegularExpression>
#include <QtCore/QThread>

#include <algorithm>
#include <cstdio>

namespace {

// The chain of live captures, innermost first through their `outer` links. Its lock is held
// while a message is handed to the innermost capture, so that no capture goes away meanwhile.
std::mutex &chainMutex()
{
    static std::mutex mutex;
    return mutex;
}

KUVMessageCapture *innermost = nullptr;

// A message logged while a message is being captured (by Qt, say, while it queues a wake-up)
// must not wait for the chain's lock that this thread already holds.
thread_local bool capturing = false;

QMessageLogger captureLog()
{
    return QMessageLogger(nullptr, 0, nullptr);
}

} // namespace

KUVMessageCapture::KUVMessageCapture()
{
    const std::lock_guard<std::mutex> lock(chainMutex());
    outer = innermost;
    innermost = this;
    previousHandler = qInstallMessageHandler(&KUVMessageCapture::handle);
}

KUVMessageCapture::~KUVMessageCapture()
{
    {
        const std::lock_guard<std::mutex> lock(chainMutex());
        if (innermost == this) {
            innermost = outer;
            qInstallMessageHandler(previousHandler);
        } else {
            // Destroyed out of order: the capture inside this one takes over what it restores.
            for (KUVMessageCapture *inner = innermost; inner; inner = inner->outer) {
                if (inner->outer == this) {
                    inner->outer = outer;
                    inner->previousHandler = previousHandler;
                    break;
                }
            }
        }
    }
    // A message handed over before the unlinking may still be waking this capture.
    const std::lock_guard<std::mutex> lock(mutex);
}

void KUVMessageCapture::handle(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (capturing) {
        std::fprintf(stderr, "%s\n", qPrintable(text));
        return;
    }
    capturing = true;
    {
        const std::lock_guard<std::mutex> lock(chainMutex());
        if (innermost)
            innermost->append(type, text);
        else // in flight while the last capture restored the previous handler
            std::fprintf(stderr, "%s\n", qPrintable(text));
    }
    capturing = false;
}

void KUVMessageCapture::append(QtMsgType type, const QString &text)
{
    const std::lock_guard<std::mutex> lock(mutex);
    captured.append({type, text});
    if (isWaiting && !wakeUpQueued) {
        wakeUpQueued = true;
        // Posted to the capture's thread when the message comes from another one.
        waitLoop.wakeUp();
    }
}

QList<KUVMessageCapture::Message> KUVMessageCapture::messages() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return captured;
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
    const std::lock_guard<std::mutex> lock(mutex);
    captured.clear();
}

bool KUVMessageCapture::refusesToWait(int ms) const
{
    const char *reason = nullptr;
    if (waitLoop.thread() != QThread::currentThread())
        reason = "from a thread other than the capture's own";
    else if (!QCoreApplication::instance())
        reason = "without a QCoreApplication object, so no event loop can run";
    else if (ms < 0)
        reason = "with a negative time limit";
    else if (isWaiting)
        reason = "while this capture is already waiting";
    if (reason)
        captureLog().warning("KUVMessageCapture: waitForMessage() called %s; refused", reason);
    return reason != nullptr;
}

bool KUVMessageCapture::waitForMessage(const QRegularExpression &pattern, int ms)
{
    if (refusesToWait(ms))
        return false;
    qsizetype checked = 0;
    const auto matchArrived = [&] {
        const std::lock_guard<std::mutex> lock(mutex);
        wakeUpQueued = false;
        checked = std::min(checked, captured.size()); // clear() may have run meanwhile
        for (; checked < captured.size(); ++checked) {
            if (pattern.match(captured.at(checked).text).hasMatch())
                return true;
        }
        return false;
    };
    waitLoop.prepareWait();
    {
        // Raised before the first check, so that no message slips in between it and the loop.
        const std::lock_guard<std::mutex> lock(mutex);
        isWaiting = true;
    }
    using WaitEnd = QTestEventLoop::WaitEnd;
    const WaitEnd end = matchArrived() ? WaitEnd::Reached : waitLoop.runUntil(ms, matchArrived);
    if (end == WaitEnd::ObjectDestroyed)
        return false; // `this` is gone
    const std::lock_guard<std::mutex> lock(mutex);
    isWaiting = false;
    return end == WaitEnd::Reached;
}
