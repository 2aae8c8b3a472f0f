#include "settings/OllamaModelText.h"

#include <QRegularExpression>

namespace OllamaModelText {

QString displayName(const QString& name)
{
    QString shown = name;
    return shown.remove(QStringLiteral(":latest"));
}

bool isModelName(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._:/-]*$"));
    return pattern.match(name).hasMatch();
}

QString shellQuoted(const QString& text)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9@%+=:,./_-]+$"));
    if (plain.match(text).hasMatch())
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\"'\"'"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

std::optional<QString> removeCommand(const QString& name)
{
    const QString shown = displayName(name);
    if (!isModelName(shown))
        return std::nullopt;
    return QStringLiteral("ollama rm ") + shellQuoted(shown);
}

}  // namespace OllamaModelText
