// SPDX-License-Identifier: MIT
#ifndef KUVMESSAGECAPTURE_H
#define KUVMESSAGECAPTURE_H

#include "KUVUtBaseTestsExport.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QtGlobal>

#include <memory>

class QRegularExpression;
class KUVMessageCapturePrivate;

/// Captures Qt's messages (qDebug, qWarning, ... of every thread) while it lives, in place of
/// the message handler installed before it, which is back when the capture is destroyed.
///
/// Captures nest: the one constructed last of those still alive gets the messages. Destroy
/// captures in the reverse order of their construction (as scopes do).
///
/// Threads: construct, wait and destroy a capture in one thread (its thread). Messages may come
/// from any thread, and every reading call may be made while other threads log: each returns a
/// copy taken under the capture's lock.
///
/// A fatal message (qFatal(), a failed Q_ASSERT, a warning under QT_FATAL_WARNINGS) is captured
/// and also written to standard error, since the program ends right after it.
class KUVUTBASETESTS_EXPORT KUVMessageCapture
{
public:
    /// One captured message.
    struct Message
    {
        QtMsgType type; ///< debug, info, warning, critical or fatal
        QString text; ///< the message as Qt formatted it, without file, line or function
    };

    /// Starts capturing: from now on the messages of every thread come here.
    KUVMessageCapture();
    /// Stops capturing and puts back the handler that was in force before. If another handler
    /// was installed after the capture and is still in force, it is left in place, with one
    /// warning.
    ~KUVMessageCapture();
    KUVMessageCapture(const KUVMessageCapture &) = delete;
    KUVMessageCapture &operator=(const KUVMessageCapture &) = delete;

    /// Every message captured so far (since construction or the last clear()), in order.
    QList<Message> messages() const;
    /// The texts of messages().
    QStringList texts() const;
    /// The number of captured messages of @p type.
    qsizetype count(QtMsgType type) const;
    /// True when a captured message's text matches @p pattern.
    bool contains(const QRegularExpression &pattern) const;
    /// Forgets the messages captured so far; a waitForMessage() that runs meanwhile goes on with
    /// the messages that come after.
    void clear();

    /// Returns true as soon as a captured message matches @p pattern, those captured before the
    /// call included; false when the limit of @p ms milliseconds passes first. Runs the
    /// capture's thread's events meanwhile. Refused with one warning (which this capture then
    /// holds) and false at once when called from another thread, without a QCoreApplication
    /// object, with a negative limit, or during another wait of this capture.
    bool waitForMessage(const QRegularExpression &pattern, int ms = 5000);

private:
    std::unique_ptr<KUVMessageCapturePrivate> d;
};

#endif // KUVMESSAGECAPTURE_H
