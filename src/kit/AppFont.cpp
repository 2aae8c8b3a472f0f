/*
 * Builds the app's font, looking up the installed families on the first call only and reusing that
 * answer.
 */
#include "kit/AppFont.h"

#include <QFontDatabase>
#include <QGuiApplication>

QFont appFont(int pixelSize, QFont::Weight weight)
{
    static const bool hasAvenir = QFontDatabase::families().contains(QStringLiteral("Avenir"));
    QFont font = hasAvenir ? QFont(QStringLiteral("Avenir")) : QGuiApplication::font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}
