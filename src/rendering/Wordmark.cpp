#include "rendering/Wordmark.h"

#include <QPainter>
#include <QSvgRenderer>

static void initImageResources()
{
    // The images are compiled into this static library; register them once before first use.
    static const bool done = [] {
        Q_INIT_RESOURCE(orbiquell_rendering_images);
        return true;
    }();
    (void)done;
}

QPixmap wordmarkPixmap(ColorScheme scheme, qreal height, qreal devicePixelRatio)
{
    initImageResources();
    QSvgRenderer svg(scheme == ColorScheme::dark ? QStringLiteral(":/images/orbiquell_text_dark.svg")
                                                 : QStringLiteral(":/images/orbiquell_text.svg"));
    const QSizeF box = svg.viewBoxF().size();
    if (box.isEmpty())
        return {};
    const QSizeF logical(height * box.width() / box.height(), height);
    QPixmap pixmap((logical * devicePixelRatio).toSize());
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    svg.render(&painter);
    painter.end();
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}
