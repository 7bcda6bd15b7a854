// SPDX-License-Identifier: MIT
// ReplaceWhiteSpaceFromCarriageReturn() against a plain model: one left-to-right pass that
// turns each "\r\n" into "\n" and copies everything else.
#include <KUVUtUtility.h>

#include <QtCore/QString>

#include <cstdio>
#include <cstdlib>

namespace {

// Bytes become text with many CRs and LFs: two bits pick CR, LF, 'a', or the byte itself.
QString textFrom(const uint8_t *data, size_t size)
{
    QString text;
    text.reserve(qsizetype(size));
    for (size_t i = 0; i < size; ++i) {
        switch (data[i] & 3) {
        case 0:
            text.append(QLatin1Char('\r'));
            break;
        case 1:
            text.append(QLatin1Char('\n'));
            break;
        case 2:
            text.append(QLatin1Char('a'));
            break;
        default:
            text.append(QChar(char16_t(data[i] << 4)));
            break;
        }
    }
    return text;
}

QString model(const QString &text)
{
    QString result;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('\r') && i + 1 < text.size()
            && text.at(i + 1) == QLatin1Char('\n')) {
            result.append(QLatin1Char('\n'));
            ++i;
        } else {
            result.append(text.at(i));
        }
    }
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = textFrom(data, size);
    if (KUVUtUtility::ReplaceWhiteSpaceFromCarriageReturn(text) != model(text)) {
        std::fprintf(stderr, "result differs from the model for %lld characters\n",
                     static_cast<long long>(text.size()));
        std::abort();
    }
    return 0;
}
