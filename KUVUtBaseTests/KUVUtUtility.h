// SPDX-License-Identifier: MIT
#ifndef KUVUTUTILITY_H
#define KUVUTUTILITY_H

/// \file KUVUtUtility.h
/// KUVUtUtility: string helpers for tests.

#include "KUVUtBaseTestsExport.h"

#include <QtCore/QString>

/// Stateless string helpers for tests. Both are reentrant and may be called from any thread.
class KUVUTBASETESTS_EXPORT KUVUtUtility
{
public:
    /// Returns the platform variant of @p fileName when that file exists, otherwise @p fileName.
    ///
    /// The variant lies in the same directory and is named after the base name of @p fileName
    /// (everything before the first '.') followed by "_Win.svg", whatever extension the input
    /// had. The same suffix is used on every platform, so one set of test resources serves all
    /// builds. The candidate is built as `QFileInfo(fileName).dir().path()`, then
    /// `QDir::separator()`, then the base name and the suffix, and is returned exactly as built:
    /// on Windows it mixes '/' in the directory part with one '\' before the file name. A name
    /// without a directory part is looked up relative to the current working directory ("./...").
    static QString GetFileNameWithPlatform(const QString &fileName);

    /// Returns a copy of @p text with every CR LF pair replaced by a single LF in one
    /// left-to-right pass. A CR not directly followed by LF is kept, and the result is not
    /// scanned again (so CR CR LF becomes CR LF). Linear in the length of @p text; a text
    /// without any CR LF pair is returned as it is, sharing its data.
    static QString ReplaceWhiteSpaceFromCarriageReturn(const QString &text);
};

#endif // KUVUTUTILITY_H
