// SPDX-License-Identifier: MIT
#ifndef BENCHSENDER_H
#define BENCHSENDER_H

#include <QtCore/QObject>
#include <QtCore/QString>

// Offers signals with zero, two and four parameters, so that the benchmarks can compare costs by
// argument count.
class BenchSender : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void noParameters();
    void intString(int number, const QString &text);
    void fourParameters(int number, double ratio, const QString &text, bool flag);
};

#endif // BENCHSENDER_H
