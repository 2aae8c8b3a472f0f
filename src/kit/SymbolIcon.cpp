/*
 * Draws an icon as a shape and then recolours it. Paths come from symbolPath, which registers the
 * resources first, and symbolIcon collects the pixmaps for pixel ratios 1 and 2 in one icon.
 */
#include "kit/SymbolIcon.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

static void initIconResources()
{
    // The icons are compiled into this static library; register them once before first use.
    static const bool done = [] {
        Q_INIT_RESOURCE(orbiquell_kit_icons);
        return true;
    }();
    (void)done;
}

static QString symbolPath(const QString& systemName)
{
    initIconResources();
    return QStringLiteral(":/icons/") + systemName + QStringLiteral(".svg");
}

// Looks at the built-in icons alone: a name found just in the desktop's theme gives false, though
// symbolPixmap can draw it.
bool hasSymbol(const QString& systemName)
{
    return QFile::exists(symbolPath(systemName));
}

QPixmap symbolPixmap(const QString& systemName, const QColor& colour, int logicalSize, qreal devicePixelRatio)
{
    // In device pixels, and at least 1: size 16 at ratio 1.5 gives 24.
    const int side = qMax(1, qRound(logicalSize * devicePixelRatio));
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    QSvgRenderer renderer(symbolPath(systemName));
    if (renderer.isValid()) {
        renderer.render(&painter, QRectF(0, 0, side, side));
    } else {
        const QIcon themed = QIcon::fromTheme(systemName);
        if (themed.isNull())
            return {};
        painter.drawPixmap(0, 0, themed.pixmap(side, side));
    }
    // Keeps the alpha drawn so far and replaces the colour, so smooth edges stay smooth.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), colour);
    painter.end();
    // Set after painting, since the drawing above counts in device pixels.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QIcon symbolIcon(const QString& systemName, const QColor& colour, int logicalSize)
{
    QIcon icon;
    for (qreal ratio : {1.0, 2.0}) {
        const QPixmap pixmap = symbolPixmap(systemName, colour, logicalSize, ratio);
        if (!pixmap.isNull())
            icon.addPixmap(pixmap);
    }
    return icon;
}
