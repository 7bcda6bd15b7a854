// SPDX-License-Identifier: MIT
#ifndef TESTSENDERS_H
#define TESTSENDERS_H

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVariant>

#include <atomic>
#include <memory>
#include <stdexcept>

// A value whose copy throws while armed: a stand-in for any user type whose copy can fail.
struct ThrowingCopy
{
    ThrowingCopy() = default;
    ThrowingCopy(const ThrowingCopy &other)
        : armed(other.armed)
    {
        if (armed)
            throw std::runtime_error("copy failed");
    }
    ThrowingCopy &operator=(const ThrowingCopy &) = default;
    bool armed = false;
};
// Relocatable, so that QVariant keeps it inline: for a value on the heap, QVariant itself loses
// the block when the copy throws, which is Qt's to fix.
Q_DECLARE_TYPEINFO(ThrowingCopy, Q_RELOCATABLE_TYPE);

// A value that cannot be copied, which a QVariant therefore cannot hold.
struct NoCopy
{
    NoCopy() = default;
    NoCopy(const NoCopy &) = delete;
    NoCopy &operator=(const NoCopy &) = delete;
    int value = 0;
};

// Deliberately incomplete here, where moc sees it: the signal below then carries a parameter
// whose meta-type nobody can resolve. Tests that emit it define the type.
struct Opaque;

// A sender with one signal of each shape the tests need, plus a slot and an invokable method.
class Sender : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // An enum that Qt knows by name, recorded as its own type.
    enum class Status { Idle, Busy, Done };
    Q_ENUM(Status)
    // One whose underlying type is unsigned.
    enum class Mask : quint32 { None = 0, All = 0xFFFFFFFFu };
    Q_ENUM(Mask)

    Q_INVOKABLE void anInvokable() { }

Q_SIGNALS:
    void nothingHappened();
    void valuesChanged(int number, const QString &text);
    void variantChanged(const QVariant &value);
    void fourValues(int number, double ratio, const QString &text, bool flag);
    void opaqueChanged(const Opaque &value);
    void throwingChanged(int number, const ThrowingCopy &value);
    void noCopyChanged(const NoCopy &value);
    void uniqueChanged(const std::unique_ptr<int> &value);
    void statusChanged(Sender::Status status, qint64 bytes, unsigned short port);
    void widthsChanged(long count, uint size, qint64 offset);
    void maskChanged(Sender::Mask mask, uint raw, Sender::Status status);
    void variantBetween(int before, const QVariant &value, int after);

public Q_SLOTS:
    void aSlot() { }
};

// A class unrelated to Sender, whose signal sits at an index where Sender has another method.
class Unrelated : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void textChanged(const QString &text);
};

// A job that reports through the signals of a small protocol, with a property that notifies
// its changes and one that does not.
class Job : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int count READ count WRITE setCount NOTIFY countChanged)
    Q_PROPERTY(int quiet READ quiet WRITE setQuiet)
public:
    int count() const { return countValue; }
    void setCount(int count)
    {
        if (count == countValue)
            return;
        countValue = count;
        Q_EMIT countChanged(count);
    }
    int quiet() const { return quietValue; }
    void setQuiet(int quiet) { quietValue = quiet; }

Q_SIGNALS:
    void started();
    void progress(int percent);
    void finished();
    void failed(const QString &reason);
    void countChanged(int count);

private:
    // Atomic: a test sets them from a worker thread while the test's thread reads them.
    std::atomic<int> countValue {0};
    std::atomic<int> quietValue {0};
};

#endif // TESTSENDERS_H
