/*
 * Turns a recognised snip into a JSON file and cleans recognised text. write() joins the folder
 * with fileName() and stores what encode() returns; both take the time from timestampText(), so
 * name and content carry the same digits.
 */
#include "app/SnipRecord.h"

#include "platform/WholeFile.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

namespace SnipRecord {

QString timestampText(double seconds)
{
    // The 'f' format avoids an exponent; a whole number such as 1734439200 comes without a point
    // and gets ".0" below.
    QString text = QString::number(seconds, 'f', QLocale::FloatingPointShortest);
    if (!text.contains(QLatin1Char('.')))
        text += QStringLiteral(".0");
    return text;
}

QString fileName(double seconds)
{
    return QStringLiteral("screenshot_") + timestampText(seconds) + QStringLiteral(".json");
}

QByteArray encode(double seconds, const QByteArray& png, const QString& latex)
{
    const QJsonObject object{
        {QStringLiteral("image"), QString::fromLatin1(png.toBase64())},
        {QStringLiteral("latex"), latex},
        {QStringLiteral("timestamp"), seconds},
    };
    QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Indented);
    // Write the number exactly as the file name does. Keys are sorted, so "timestamp" is the
    // last member, and inside strings its quotes would be escaped.
    const QByteArray key = "\"timestamp\": ";
    const qsizetype at = json.lastIndexOf(key);
    if (at >= 0) {
        const qsizetype start = at + key.size();
        // Indented output ends the line right after the last member's value, so the text up to the
        // newline is just the number.
        const qsizetype end = json.indexOf('\n', start);
        json.replace(start, end - start, timestampText(seconds).toLatin1());
    }
    return json;
}

QString write(const QString& folder, double seconds, const QByteArray& png, const QString& latex, QString* error)
{
    const QString path = folder + QLatin1Char('/') + fileName(seconds);
    if (const auto failure = writeFileWhole(path, encode(seconds, png, latex))) {
        if (error)
            *error = failure->description;
        return {};
    }
    return path;
}

}  // namespace SnipRecord

QString cleanedRecognitionText(const QString& text)
{
    QString result = text.trimmed();
    // The longest fence goes first: removing the bare backticks earlier would leave "latex" in the
    // text. "```latex\nx^2\n```" ends as "x^2".
    result.replace(QStringLiteral("```latex\n"), QString());
    result.replace(QStringLiteral("\n```"), QString());
    result.replace(QStringLiteral("```"), QString());
    return result;
}
