#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>

// `image` as a PNG file, as Qt writes it.
inline QByteArray pngBytes(const QImage& image)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data;
}
