#pragma once

#include "ImageBytes.h"

#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <vector>

// Images of known text drawn with QPainter, for running the real text recogniser.
namespace TextImages {

struct Line {
    QString text;
    QPoint origin;  // left end of the baseline
};

inline QFont font(int pixelSize)
{
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(pixelSize);
    return f;
}

inline QImage render(QSize size, const std::vector<Line>& lines, int pixelSize = 28,
                     QColor ink = Qt::black, QColor paper = Qt::white)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(paper);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setFont(font(pixelSize));
    painter.setPen(ink);
    for (const auto& line : lines)
        painter.drawText(line.origin, line.text);
    return image;
}

// The box a line of text covers when drawn at `origin`.
inline QRect textBox(const QString& text, QPoint origin, int pixelSize = 28)
{
    QImage probe(1, 1, QImage::Format_RGB32);
    QPainter painter(&probe);
    painter.setFont(font(pixelSize));
    return painter.fontMetrics().boundingRect(text).translated(origin);
}

inline QByteArray png(const QImage& image) { return pngBytes(image); }

inline QStringList words(const QString& text)
{
    return text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
}

}  // namespace TextImages
