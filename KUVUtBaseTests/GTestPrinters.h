// SPDX-License-Identifier: MIT
#ifndef KUVUTBASETESTS_GTESTPRINTERS_H
#define KUVUTBASETESTS_GTESTPRINTERS_H

// Readable GoogleTest output for Qt values: include this header in a test program (before the
// tests that compare such values) and failure messages show "abc" instead of a byte dump.
// Header-only; it adds nothing to the library.

#include <QtCore/QByteArray>
#include <QtCore/QDebug>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QVariant>

#include <ostream>

namespace KUVUtBaseTestsPrinters {

template <typename T> std::string debugText(const T &value)
{
    QString text;
    QDebug(&text).nospace() << value;
    return text.toStdString();
}

} // namespace KUVUtBaseTestsPrinters

// GoogleTest finds these by argument-dependent lookup, so they live beside the Qt types.

/// "text", quoted and escaped as QDebug does.
inline void PrintTo(const QString &value, std::ostream *os)
{
    *os << KUVUtBaseTestsPrinters::debugText(value);
}

/// "bytes", quoted, with non-printable bytes escaped as QDebug does.
inline void PrintTo(const QByteArray &value, std::ostream *os)
{
    *os << KUVUtBaseTestsPrinters::debugText(value);
}

/// QVariant(type, value), or QVariant(Invalid).
inline void PrintTo(const QVariant &value, std::ostream *os)
{
    *os << KUVUtBaseTestsPrinters::debugText(value);
}

/// One recorded emission: (value, value, ...).
inline void PrintTo(const QList<QVariant> &emission, std::ostream *os)
{
    *os << '(';
    for (qsizetype i = 0; i < emission.size(); ++i) {
        if (i > 0)
            *os << ", ";
        PrintTo(emission.at(i), os);
    }
    *os << ')';
}

/// A whole record: [(...), (...)].
inline void PrintTo(const QList<QList<QVariant>> &record, std::ostream *os)
{
    *os << '[';
    for (qsizetype i = 0; i < record.size(); ++i) {
        if (i > 0)
            *os << ", ";
        PrintTo(record.at(i), os);
    }
    *os << ']';
}

#endif // KUVUTBASETESTS_GTESTPRINTERS_H
