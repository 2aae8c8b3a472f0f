#pragma once

#include "ImageBytes.h"
#include "ScreenTextImages.h"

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

// A photo of a page: a pale yellow ground, the text turned slightly, a little blur and the grain
// of a sensor. Read at twice its size, the grain became blobs the engine took for letters, and
// words that are not there came before and after the real ones.
inline ScreenTextImages::Sample grainyPhotoOfAPage()
{
    const QStringList lines{QStringLiteral("The lighthouse keeper climbed the stairs each night."),
                            QStringLiteral("He kept a lamp, a log and x = 2 spare wicks."),
                            QStringLiteral("We saw the light turn over the dark sea."),
                            QStringLiteral("Ships passed the rocks and went home.")};
    ScreenTextImages::Style style;
    style.pixelSize = 24;
    style.ink = QColor(0x22, 0x22, 0x22);
    style.paper = QColor(0xff, 0xf6, 0xc0);
    style.rotationDegrees = 0.8;
    style.blurSigma = 0.8;
    style.noiseSigma = 28;
    style.margin = 60;
    style.seed = 8;
    return ScreenTextImages::render(lines, style);
}

}  // namespace TextImages
