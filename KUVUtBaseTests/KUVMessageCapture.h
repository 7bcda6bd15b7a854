// SPDX-License-Identifier: MIT
#ifndef KUVMESSAGECAPTURE_H
#define KUVMESSAGECAPTURE_H

/// \file KUVMessageCapture.h
/// KUVMessageCapture: Qt's messages in a test, taken where expected and passed on otherwise.

#include "KUVUtBaseTestsExport.h"
#include "WaitOutcome.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QtGlobal>

#include <chrono>
#include <memory>

class QRegularExpression;
class KUVMessageCapturePrivate;

/// Checks Qt's messages (qDebug, qWarning, ... of every thread) while it lives.
///
/// A test names the messages it expects with expect(): those are taken by the capture and go no
/// further. Every other message is recorded too (messages(), count(), waitForMessage() see it)
/// and passed on to the handler that was in force before the capture, so that a strict handler
/// still fails the test on it and debug output still reaches standard error. unmetExpectations()
/// tells what was expected and not logged, or logged a wrong number of times; the GoogleTest
/// helpers turn that into a failure at the end of the capture's scope
/// (KUVUtBaseTests::ExpectedMessages). A capture made with TakeAll takes every message instead,
/// as a handler of one's own would.
///
/// Captures nest: a message goes to the capture constructed last of those still alive; one that
/// no expectation of it takes goes on outwards, and from the outermost one to the handler that
/// was in force before. The handler in force before is back when the capture is destroyed.
/// Destroy captures in the reverse order of their construction (as scopes do).
///
/// Threads: construct, expect, wait and destroy a capture in one thread (its thread). Messages
/// may come from any thread, and every reading call may be made while other threads log: each
/// returns a copy taken under the capture's lock.
///
/// A fatal message (qFatal(), a failed Q_ASSERT, a warning under QT_FATAL_WARNINGS) is recorded
/// and also written to standard error, since the program ends right after it.
class KUVUTBASETESTS_EXPORT KUVMessageCapture
{
public:
    /// Which messages the capture takes, so that they go no further.
    enum Mode {
        TakeExpected, ///< only those that match an expectation (see expect())
        TakeAll, ///< every message: for code that logs a lot that the test does not check
    };

    /// One message the capture has seen.
    struct Message
    {
        QtMsgType type; ///< debug, info, warning, critical or fatal
        QString text; ///< the message as Qt formatted it, without file, line or function
        QString category; ///< the logging category, "default" for qWarning() and the like
        QString file; ///< the source file, where Qt provides it (debug builds), else empty
        int line; ///< the line in file, or 0
        QString function; ///< the function, where Qt provides it, else empty
        Qt::HANDLE thread; ///< the thread that logged it (QThread::currentThreadId())
    };

    /// Starts checking: from now on the messages of every thread come here first.
    explicit KUVMessageCapture(Mode mode = TakeExpected);
    /// Stops checking and puts back the handler that was in force before. If another handler
    /// was installed after the capture and is still in force, it is left in place, with one
    /// warning.
    ~KUVMessageCapture();
    KUVMessageCapture(const KUVMessageCapture &) = delete;
    KUVMessageCapture &operator=(const KUVMessageCapture &) = delete;

    /// Expects a message of @p type whose text is @p text exactly, in any logging category,
    /// @p times times (-1: at least once). Such messages are taken by the capture from now on;
    /// one logged before the call does not count.
    void expect(QtMsgType type, const QString &text, int times = -1);
    /// Expects a message of @p type whose text matches @p pattern, in any logging category,
    /// @p times times (-1: at least once). Such messages are taken by the capture from now on.
    /// An invalid pattern is ignored, with one warning ("KUVMessageCapture: expect() called
    /// with an invalid pattern "a (b" (missing closing parenthesis); the expectation is
    /// ignored"), and unmetExpectations() says so.
    void expect(QtMsgType type, const QRegularExpression &pattern, int times = -1);
    /// As expect(type, text, times), for messages of the logging category @p category only
    /// (its name, as QLoggingCategory::categoryName() gives it; "default" for qWarning() and
    /// the like): `capture.expect(QtWarningMsg, "app.network", QStringLiteral("timeout"))`.
    void expect(QtMsgType type, const char *category, const QString &text, int times = -1);
    /// As expect(type, pattern, times), for messages of the logging category @p category only.
    void expect(QtMsgType type, const char *category, const QRegularExpression &pattern,
                int times = -1);
    /// One line per expectation not met so far: never logged (or logged only before the
    /// expectation was made), logged a wrong number of times, or ignored for an invalid
    /// pattern, with what was logged instead; empty when every expectation is met.
    QStringList unmetExpectations() const;

    /// Every message seen so far (since construction or the last clear()), taken or passed on,
    /// in order.
    QList<Message> messages() const;
    /// The texts of messages().
    QStringList texts() const;
    /// The number of messages of @p type in messages().
    qsizetype count(QtMsgType type) const;
    /// True when the text of a message in messages() matches @p pattern. An invalid pattern
    /// gives one warning and false.
    bool contains(const QRegularExpression &pattern) const;
    /// True when the text of a message in messages() is @p text exactly.
    bool contains(const QString &text) const;
    /// Forgets the messages seen so far (not the expectations, nor how often they were met); a
    /// waitForMessage() that runs meanwhile goes on with the messages that come after.
    void clear();

    /// Returns true as soon as a message in messages() matches @p pattern, those seen before the
    /// call included; false when the limit of @p ms milliseconds passes first. Runs the
    /// capture's thread's events meanwhile. Refused with one warning and false at once when
    /// called from another thread, without a QCoreApplication object, with a negative limit,
    /// during another wait of this capture, or with an invalid @p pattern (the warning names
    /// the pattern and Qt's error). How it ended: KUVUtBaseTests::takeLastWaitOutcome().
    bool waitForMessage(const QRegularExpression &pattern, int ms = 5000);
    /// waitForMessage() with a std::chrono limit (clamped to the int range of milliseconds; a
    /// negative one is refused with the value given).
    bool waitForMessage(const QRegularExpression &pattern, std::chrono::milliseconds limit);
    /// waitForMessage() with any other std::chrono duration, clamped and rounded up to
    /// milliseconds (waitForMessage(pattern, 2min)).
    template <typename Rep, typename Period>
    bool waitForMessage(const QRegularExpression &pattern, std::chrono::duration<Rep, Period> limit)
    {
        return waitForMessage(pattern, KUVUtBaseTests::Detail::limitInMSecs(limit));
    }

private:
    std::unique_ptr<KUVMessageCapturePrivate> d;
};

/// \cond internal
namespace KUVUtBaseTests::Detail {

// "debug", "info", "warning", "critical" or "fatal".
KUVUTBASETESTS_EXPORT const char *messageTypeName(QtMsgType type);

// Messages for a failure text: warning "text", or warning [category] "text" outside the default
// category; "; " between them, or one a line when there are more than three, capped as every
// listing is (forEachListed()); "nothing" for none.
KUVUTBASETESTS_EXPORT QString listMessages(const QList<KUVMessageCapture::Message> &messages);

} // namespace KUVUtBaseTests::Detail
/// \endcond

#endif // KUVMESSAGECAPTURE_H
