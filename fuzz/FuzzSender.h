// SPDX-License-Identifier: MIT
#ifndef FUZZSENDER_H
#define FUZZSENDER_H

#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtCore/QVariant>

// Signals of several parameter shapes, plus a slot and an invokable method, for the spy to be
// pointed at by arbitrary text.
class FuzzSender : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE void invokable(int) { }

    void emitEverySignal()
    {
        Q_EMIT none();
        Q_EMIT number(1);
        Q_EMIT text(QStringLiteral("t"));
        Q_EMIT pair(2, QStringLiteral("p"));
        Q_EMIT variant(QVariant(3.5));
        Q_EMIT list(QStringList {QStringLiteral("a")});
        Q_EMIT pointer(this);
        Q_EMIT four(1, 2.0, QStringLiteral("f"), true);
    }

Q_SIGNALS:
    void none();
    void number(int value);
    void text(const QString &value);
    void pair(int first, const QString &second);
    void variant(const QVariant &value);
    void list(const QStringList &values);
    void pointer(QObject *object);
    void four(int a, double b, const QString &c, bool d);

public Q_SLOTS:
    void slot(double) { }
};

#endif // FUZZSENDER_H
