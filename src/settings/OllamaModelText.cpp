/*
 * Pure text and number helpers for the model rows; removeCommand chains the others, shortening the
 * name, checking it and then quoting it.
 */
#include "settings/OllamaModelText.h"

#include <QRegularExpression>

#include <limits>

namespace OllamaModelText {

QString displayName(const QString& name)
{
    QString shown = name;
    return shown.remove(QStringLiteral(":latest"));
}

bool isModelName(const QString& name)
{
    // Anchored on the whole text: "$" alone would also match before a final line feed, and a
    // pasted command ending in one runs at once.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9][A-Za-z0-9._:/-]*")));
    return pattern.match(name).hasMatch();
}

// A single quote cannot stand inside single quotes, so each one closes the quoting, adds a
// double-quoted ' and opens it again: it's becomes 'it'"'"'s'. Empty text becomes ''.
QString shellQuoted(const QString& text)
{
    static const QRegularExpression plain(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9@%+=:,./_-]+")));
    if (plain.match(text).hasMatch())
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\"'\"'"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

std::optional<QString> removeCommand(const QString& name)
{
    const QString shown = displayName(name);
    // The check runs on the shortened name, so ":latest" alone, which leaves nothing, gives no
    // command.
    if (!isModelName(shown))
        return std::nullopt;
    return QStringLiteral("ollama rm ") + shellQuoted(shown);
}

qint64 totalSize(const QList<qint64>& sizes)
{
    qint64 total = 0;
    for (const qint64 size : sizes) {
        // Only positive sizes are added, so an overflow can only be upward.
        if (size > 0 && __builtin_add_overflow(total, size, &total))
            return std::numeric_limits<qint64>::max();
    }
    return total;
}

}  // namespace OllamaModelText
