#include "platform/ScreenGrab.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>

#include <cmath>

ScreenGrab ScreenGrab::grabAllScreens()
{
    ScreenGrab grab;
    for (QScreen* screen : QGuiApplication::screens()) {
        ScreenImage shot;
        shot.screen = screen;
        shot.geometry = screen->geometry();
        shot.devicePixelRatio = screen->devicePixelRatio();
        shot.image = screen->grabWindow(0).toImage();
        shot.image.setDevicePixelRatio(1);
        grab.screens.append(std::move(shot));
    }
    return grab;
}

QImage ScreenGrab::crop(const QRectF& rect) const
{
    const QRect area = rect.toAlignedRect();
    qreal ratio = 0;
    QList<const ScreenImage*> touched;
    for (const ScreenImage& shot : screens) {
        if (shot.geometry.intersects(area) && !shot.image.isNull()) {
            touched.append(&shot);
            ratio = std::max(ratio, shot.devicePixelRatio);
        }
    }
    if (touched.isEmpty() || area.isEmpty())
        return {};

    auto toDevice = [](const QRect& r, qreal dpr) {
        return QRect(qRound(r.x() * dpr), qRound(r.y() * dpr), qRound(r.width() * dpr), qRound(r.height() * dpr));
    };
    // The common case, one screen: a plain copy of its pixels.
    if (touched.size() == 1 && touched.first()->geometry.contains(area)) {
        const ScreenImage& shot = *touched.first();
        return shot.image.copy(toDevice(area.translated(-shot.geometry.topLeft()), shot.devicePixelRatio));
    }

    QImage result(toDevice(QRect(QPoint(), area.size()), ratio).size(), QImage::Format_RGB32);
    result.fill(Qt::black);
    QPainter painter(&result);
    for (const ScreenImage* shot : touched) {
        const QRect part = shot->geometry.intersected(area);
        const QRect source = toDevice(part.translated(-shot->geometry.topLeft()), shot->devicePixelRatio);
        const QRect target = toDevice(part.translated(-area.topLeft()), ratio);
        painter.drawImage(target, shot->image, source);
    }
    painter.end();
    return result;
}
