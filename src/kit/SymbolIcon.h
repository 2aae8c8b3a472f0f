#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

// The app's own line icons, named like the symbols the screens ask for ("plus", "chevron.left",
// "gearshape", ...), drawn from SVG in one colour. An unknown name falls back to the desktop's
// icon theme and then to an empty icon.
bool hasSymbol(const QString& systemName);
QPixmap symbolPixmap(const QString& systemName, const QColor& colour, int logicalSize, qreal devicePixelRatio = 1.0);
QIcon symbolIcon(const QString& systemName, const QColor& colour, int logicalSize);
