#include "chat/MessageMathRule.h"

#include <QRegularExpression>

#include <algorithm>

bool containsMath(const QString& text, qsizetype mathFreeLength)
{
    const qsizetype known = std::clamp<qsizetype>(mathFreeLength, 0, text.size());
    for (const QLatin1String marker : {QLatin1String("$$"), QLatin1String("\\["), QLatin1String("\\]"),
                                       QLatin1String("\\("), QLatin1String("\\)"), QLatin1String("\\begin{")}) {
        // A marker found now ends after the known part.
        if (text.indexOf(marker, std::max<qsizetype>(0, known - marker.size() + 1)) >= 0)
            return true;
    }
    // A dollar not after a backslash, text without dollars or line feeds, and a dollar not followed
    // by another one. A pair found now ends after the known part, so it starts on its last line.
    static const QRegularExpression inlineDollars(QStringLiteral("(?<!\\\\)\\$[^$\\n]+\\$(?!\\$)"));
    const qsizetype lineStart = known > 0 ? text.lastIndexOf(QLatin1Char('\n'), known - 1) + 1 : 0;
    return inlineDollars.match(text, lineStart).hasMatch();
}
