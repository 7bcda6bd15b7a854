// SPDX-License-Identifier: MIT
#include "KUVUtUtility.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <algorithm>

QString KUVUtUtility::GetFileNameWithPlatform(const QString &fileName)
{
    const QFileInfo info(fileName);
    const QString candidate
        = info.dir().path() + QDir::separator() + info.baseName() + QStringLiteral("_Win.svg");
    return QFileInfo::exists(candidate) ? candidate : fileName;
}

QString KUVUtUtility::ReplaceWhiteSpaceFromCarriageReturn(const QString &text)
{
    const qsizetype firstPair = text.indexOf(QLatin1String("\r\n"));
    if (firstPair < 0)
        return text; // shares the buffer: nothing to copy
    // One pass, left to right, into a buffer of the most the result can need; the tail is cut
    // off once the pass knows how many pairs it joined.
    QString result(text.size() - 1, Qt::Uninitialized);
    const QChar *in = text.constData();
    const QChar *const end = in + text.size();
    QChar *const begin = result.data();
    QChar *out = std::copy(in, in + firstPair, begin);
    in += firstPair;
    while (in != end) {
        if (*in == u'\r' && in + 1 != end && in[1] == u'\n') {
            *out++ = u'\n';
            in += 2;
        } else {
            *out++ = *in++;
        }
    }
    result.truncate(out - begin);
    return result;
}
