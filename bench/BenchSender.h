// SPDX-License-Identifier: MIT
#ifndef BENCHSENDER_H
#define BENCHSENDER_H

#include <QtCore/QObject>
#include <QtCore/QString>

class BenchSender : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void noParameters();
    void intString(int number, const QString &text);
    void fourParameters(int number, double ratio, const QString &text, bool flag);
};

// Fills a record: @p count emissions of intString(i, "sample text").
inline void emitIntStrings(BenchSender &sender, int count)
{
    const QString text = QStringLiteral("sample text");
    for (int i = 0; i < count; ++i)
        Q_EMIT sender.intString(i, text);
}

#endif // BENCHSENDER_H
