// SPDX-License-Identifier: MIT
#include "KUVUtUtility.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

QString KUVUtUtility::GetFileNameWithPlatform(const QString &fileName)
{
    const QFileInfo info(fileName);
    const QString candidate
        = info.dir().path() + QDir::separator() + info.baseName() + QStringLiteral("_Win.svg");
    return QFileInfo::exists(candidate) ? candidate : fileName;
}

QString KUVUtUtility::ReplaceWhiteSpaceFromCarriageReturn(const QString &text)
{
    QString result = text;
    result.replace(QStringLiteral("\r\n"), QStringLiteral("\n"), Qt::CaseSensitive);
    return result;
}
