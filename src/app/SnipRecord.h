#pragma once

#include <QByteArray>
#include <QString>

// The snip record: one JSON file per recognised snip in the snips folder, named
// "screenshot_<seconds>.json", holding "timestamp" (seconds since 1970, the same number as in
// the name), "image" (the PNG in Base64, no line breaks) and "latex" (the result text).
namespace SnipRecord {

// The shortest decimal text that reads back as the same double, always with a fraction
// ("1734439200.0", "1734439200.125").
QString timestampText(double seconds);
QString fileName(double seconds);
// Pretty-printed JSON.
QByteArray encode(double seconds, const QByteArray& png, const QString& latex);
// Writes the record whole into `folder`; returns the file's path, or empty on failure (with
// the reason in `error` when given). A failed write leaves no file behind.
QString write(const QString& folder, double seconds, const QByteArray& png, const QString& latex,
              QString* error = nullptr);

}  // namespace SnipRecord

// A recogniser's reply as it is copied, stored and shown: trimmed, then stripped of Markdown
// code fences ("```latex\n", "\n```", then any "```").
QString cleanedRecognitionText(const QString& text);
