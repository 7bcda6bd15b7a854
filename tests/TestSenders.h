// SPDX-License-Identifier: MIT
#ifndef TESTSENDERS_H
#define TESTSENDERS_H

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVariant>

// Deliberately incomplete here, where moc sees it: the signal below then carries a parameter
// whose meta-type nobody can resolve. Tests that emit it define the type.
struct Opaque;

// A sender with one signal of each shape the tests need, plus a slot and an invokable method.
class Sender : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    Q_INVOKABLE void anInvokable() { }

Q_SIGNALS:
    void nothingHappened();
    void valuesChanged(int number, const QString &text);
    void variantChanged(const QVariant &value);
    void fourValues(int number, double ratio, const QString &text, bool flag);
    void opaqueChanged(const Opaque &value);

public Q_SLOTS:
    void aSlot() { }
};

#endif // TESTSENDERS_H
