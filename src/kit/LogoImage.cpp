#include "kit/LogoImage.h"

#include <QHash>
#include <QPainter>
#include <QSvgRenderer>
#include <QtMath>

// The images are compiled into this static library; register them once before first use (the
// resource's init function must be declared outside any namespace).
static void initLogoResources()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(orbiquell_kit_images);
        return true;
    }();
    (void)done;
}

QPixmap logoPixmap(const QString& name, qreal height, qreal devicePixelRatio)
{
    // Each logo is drawn once per size: a screen built again, or switched between light and
    // dark, shows the very pixels it showed before (the text in the images is laid out anew on
    // every drawing, not always to the same pixels).
    static QHash<QString, QPixmap> drawn;
    const QString key = QStringLiteral("%1/%2/%3").arg(name).arg(height).arg(devicePixelRatio);
    if (const auto found = drawn.constFind(key); found != drawn.constEnd())
        return *found;
    initLogoResources();
    QSvgRenderer svg(QStringLiteral(":/images/") + name + QStringLiteral(".svg"));
    const QSizeF box = svg.viewBoxF().size();
    if (!svg.isValid() || box.isEmpty())
        return {};
    const qreal width = height * box.width() / box.height();
    QPixmap pixmap(qCeil(width * devicePixelRatio), qCeil(height * devicePixelRatio));
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    svg.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixmap.size())));
    painter.end();
    pixmap.setDevicePixelRatio(devicePixelRatio);
    drawn.insert(key, pixmap);
    return pixmap;
}
