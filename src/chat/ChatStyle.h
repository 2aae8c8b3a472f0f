#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

class QLabel;
class QWidget;

// Colours and symbols shared by the chat's views.
namespace ChatStyle {

// The platform's plain grey (not a palette grey: the same in both appearances).
QColor grey();
// Label colours that follow the appearance.
QColor primaryText();
QColor secondaryText();

// A symbol of the app's own icon set in `colour`; empty when there is no such symbol.
QPixmap symbol(const QString& name, const QColor& colour, int logicalSize, qreal devicePixelRatio);

// The app's own symbol for an icon name given by the model catalogue, from a fixed table; the
// empty text for any name the table does not hold. The catalogue's text never names a file.
QString catalogueSymbol(const QString& iconName);

// A plain-text label in `font` and `colour`.
QLabel* label(const QString& text, const QFont& font, const QColor& colour, QWidget* parent);
// The same in a colour of the appearance, `colour()` read again after every palette change.
QLabel* label(const QString& text, const QFont& font, QColor (*colour)(), QWidget* parent);
void setLabelColour(QLabel* label, const QColor& colour);

}  // namespace ChatStyle
