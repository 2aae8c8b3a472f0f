/*
 * Joins reply bytes into lines and reads the chat text out of a line. The caller feeds append()
 * chunk by chunk, passes each line to chatContentFromLine(), and calls takeRemainder() when the
 * reply has ended.
 */
#include "services/NDJSONLineSplitter.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

QList<QByteArray> NDJSONLineSplitter::append(const QByteArray& chunk)
{
    QList<QByteArray> lines;
    qsizetype start = buffer_.size();
    buffer_.append(chunk);
    qsizetype lineStart = 0;
    // Only the new bytes can hold a line feed: earlier ones were consumed when they arrived.
    for (qsizetype i = start; i < buffer_.size(); ++i) {
        if (buffer_.at(i) == '\n') {
            // With "ab" waiting and "c\nd" arriving, the scan starts at 2, finds the line feed at
            // 3, cuts "abc" and leaves "d".
            lines.append(buffer_.mid(lineStart, i - lineStart));
            lineStart = i + 1;
        }
    }
    if (lineStart > 0)
        buffer_.remove(0, lineStart);
    return lines;
}

std::optional<QByteArray> NDJSONLineSplitter::takeRemainder()
{
    if (buffer_.isEmpty())
        return std::nullopt;
    QByteArray rest;
    rest.swap(buffer_);
    return rest;
}

std::optional<QString> chatContentFromLine(const QByteArray& line)
{
    if (line.isEmpty())
        return std::nullopt;
    // Stateless makes a character cut off at the line's end an error, instead of a wait for more
    // bytes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(line);
    if (decoder.hasError())
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue content = document.object().value(QLatin1String("content"));
    if (!content.isString())
        return std::nullopt;
    return content.toString();
}
