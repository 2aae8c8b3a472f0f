#include "chat/MessageMathRule.h"

#include <QRegularExpression>

bool containsMath(const QString& text)
{
    for (const QLatin1String marker : {QLatin1String("$$"), QLatin1String("\\["), QLatin1String("\\]"),
                                       QLatin1String("\\("), QLatin1String("\\)"), QLatin1String("\\begin{")}) {
        if (text.contains(marker))
            return true;
    }
    // A dollar not after a backslash, text without dollars or line feeds, and a dollar not followed
    // by another one.
    static const QRegularExpression inlineDollars(QStringLiteral("(?<!\\\\)\\$[^$\\n]+\\$(?!\\$)"));
    return inlineDollars.match(text).hasMatch();
}
